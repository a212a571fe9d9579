/*
 * Allocates pixel storage: small sizes come from new[], while sizes of 4 MiB or more are mapped
 * anonymously, aligned to 2 MiB and advised for huge pages. If mmap fails it falls back to new[].
 * The destructor chooses munmap or delete[] by whether mapped_ is set.
 */
#include "media/image.h"

#include <sys/mman.h>

#include <new>

namespace vt::media {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kMapThreshold = size_t{4} << 20;

}  // namespace

Buffer::Buffer(size_t size) : size_(size) {
  if (size == 0) return;
  if (size >= kMapThreshold) {
    // Rounded up to whole huge pages: 5 MiB gives 6 MiB, mapped as 8 MiB.
    size_t len = (size + kHugePage - 1) / kHugePage * kHugePage;
    // Over-allocate by one huge page so the start can be aligned to one.
    void* p =
        mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      auto base = reinterpret_cast<uintptr_t>(p);
      // Rounds the base up to a 2 MiB boundary, then unmaps the head and tail so that exactly len
      // aligned bytes stay mapped, the amount the destructor unmaps.
      uintptr_t aligned = (base + kHugePage - 1) & ~(kHugePage - 1);
      if (aligned > base) munmap(p, aligned - base);
      size_t tail = (base + len + kHugePage) - (aligned + len);
      if (tail > 0) munmap(reinterpret_cast<void*>(aligned + len), tail);
      madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);
      data_ = reinterpret_cast<uint8_t*>(aligned);
      mapped_ = len;
      return;
    }
  }
  // Used below the threshold, or when mmap fails.
  data_ = new uint8_t[size];
}

Buffer::~Buffer() {
  if (data_ == nullptr) return;
  if (mapped_ > 0) {
    munmap(data_, mapped_);
  } else {
    delete[] data_;
  }
}

}  // namespace vt::media
