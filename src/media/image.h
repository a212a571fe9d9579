// In-memory images as the decoders deliver them and the resampler reads
// them. Pixel memory is owned by the image; images move, never copy
// implicitly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace vt::media {

// Uninitialised byte storage: large pixel buffers are written completely
// by their producer, so zero-filling them first would only cost time.
// Buffers of several megabytes are mapped with transparent huge pages where
// the kernel offers them: touching fresh memory page by page costs more than
// decoding into it.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(size_t size);
  ~Buffer();
  Buffer(Buffer&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        mapped_(std::exchange(o.mapped_, 0)) {}
  Buffer& operator=(Buffer&& o) noexcept {
    if (this != &o) {
      this->~Buffer();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      mapped_ = std::exchange(o.mapped_, 0);
    }
    return *this;
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // bytes mapped with mmap, 0 when from new[]
};

enum class PixelFormat {
  kNRGBA,    // 8-bit R, G, B, A, colour not multiplied by alpha
  kRGBA,     // 8-bit R, G, B, A, colour multiplied by alpha
  kGray,     // 8-bit grey, opaque
  kYCbCr,    // 8-bit Y', Cb, Cr planes (JFIF full range), opaque
  kNRGBA64,  // 16-bit big-endian R, G, B, A, not multiplied by alpha
};

// Chroma subsampling of a Y'CbCr image: chroma columns per luma column and
// rows per luma row.
enum class Subsample { k444, k422, k420, k440, k411, k410 };

struct Image {
  PixelFormat format = PixelFormat::kNRGBA;
  int width = 0, height = 0;

  // kNRGBA, kRGBA, kGray, kNRGBA64: one plane.
  Buffer pix;
  size_t stride = 0;

  // kYCbCr: three planes.
  Subsample subsample = Subsample::k444;
  Buffer y, cb, cr;
  size_t y_stride = 0, c_stride = 0;

  bool empty() const { return width <= 0 || height <= 0; }

  // A new kNRGBA image with rows packed (stride = 4 × width); pixels are
  // not initialised.
  static Image NewNRGBA(int width, int height) {
    Image m;
    m.format = PixelFormat::kNRGBA;
    m.width = width > 0 ? width : 0;
    m.height = height > 0 ? height : 0;
    m.stride = static_cast<size_t>(m.width) * 4;
    m.pix = Buffer(m.stride * static_cast<size_t>(m.height));
    return m;
  }

  // The chroma sample that covers pixel (x, y) of a kYCbCr image.
  size_t ChromaColumn(int x) const {
    switch (subsample) {
      case Subsample::k422:
      case Subsample::k420:
        return static_cast<size_t>(x) / 2;
      case Subsample::k411:
      case Subsample::k410:
        return static_cast<size_t>(x) / 4;
      default:
        return static_cast<size_t>(x);
    }
  }
  size_t ChromaRow(int y) const {
    switch (subsample) {
      case Subsample::k420:
      case Subsample::k440:
      case Subsample::k410:
        return static_cast<size_t>(y) / 2;
      default:
        return static_cast<size_t>(y);
    }
  }
};

}  // namespace vt::media
