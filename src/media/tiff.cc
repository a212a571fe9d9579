/*
 * Reads TIFF byte structures such as EXIF blocks. Parse checks the byte-order mark and records the
 * byte order and the first directory offset. ReadIFD walks a directory's 12-byte entries, checks
 * each value's bytes against the data, and leaves out the entries that do not fit. Entry::Int and
 * Entry::Rat then decode the values with the Reader's byte order. U16 and U32 do no bounds checks
 * of their own, so they rely on Parse and ReadIFD having checked the positions. Entries hold
 * string_views into the reader's data, so that data must outlive every IFD read from it.
 */
#include "media/tiff.h"

namespace vt::media::tiff {

// For example, kRational is two 32-bit halves, so 8 bytes. A result of 0 makes ReadIFD mark the
// directory partial and skip the entry.
size_t TypeSize(uint16_t type) {
  switch (type) {
    case kByte:
    case kASCII:
    case kSByte:
    case kUndefined:
      return 1;
    case kShort:
    case kSShort:
      return 2;
    case kLong:
    case kSLong:
    case kFloat:
    case kIFD:
      return 4;
    case kRational:
    case kSRational:
    case kDouble:
      return 8;
    default:
      return 0;
  }
}

bool Entry::IsInteger() const {
  return type == kByte || type == kShort || type == kLong || type == kSByte || type == kSShort ||
         type == kSLong || type == kIFD;
}

bool Entry::IsRational() const { return type == kRational || type == kSRational; }

std::optional<std::string> Entry::Text() const {
  if (type != kASCII) return std::nullopt;
  std::string_view v = value;
  if (size_t nul = v.find('\0'); nul != std::string_view::npos) v = v.substr(0, nul);
  return std::string(v);
}

// The position is in bounds because ReadIFD accepted count × size bytes at value_pos. For example,
// a kShort entry with value_pos 100 and i = 2 reads at 104. kLong and kIFD fall to the default,
// which reads an unsigned 32-bit value.
std::optional<int64_t> Entry::Int(const Reader& r, size_t i) const {
  if (!IsInteger() || i >= count) return std::nullopt;
  size_t pos = value_pos + i * TypeSize(type);
  switch (type) {
    case kByte:
      return static_cast<uint8_t>(r.data()[pos]);
    case kSByte:
      return static_cast<int8_t>(r.data()[pos]);
    case kShort:
      return r.U16(pos);
    case kSShort:
      return static_cast<int16_t>(r.U16(pos));
    case kSLong:
      return static_cast<int32_t>(r.U32(pos));
    default:
      return r.U32(pos);
  }
}

// Each half of a kSRational is read as int32 before widening, so 0xFFFFFFFF is -1 there but
// 4294967295 as kRational. A zero denominator is returned as it is.
std::optional<Rational> Entry::Rat(const Reader& r, size_t i) const {
  if (!IsRational() || i >= count) return std::nullopt;
  size_t pos = value_pos + i * 8;
  if (type == kSRational) {
    return Rational{static_cast<int32_t>(r.U32(pos)), static_cast<int32_t>(r.U32(pos + 4))};
  }
  return Rational{r.U32(pos), r.U32(pos + 4)};
}

// Returns the first entry with the tag, so later duplicates are never found. The pointer stays
// valid only while entries is not changed.
const Entry* IFD::Find(uint16_t tag) const {
  for (const auto& e : entries) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

std::optional<Reader> Reader::Parse(std::string_view data) {
  // The header is 8 bytes: a 4-byte mark and a 4-byte offset. The size check keeps the U32(4) call
  // below inside the data.
  if (data.size() < 8) return std::nullopt;
  Reader r;
  r.data_ = data;
  if (data.substr(0, 4) == std::string_view("II*\0", 4)) {
    r.big_endian_ = false;
  } else if (data.substr(0, 4) == std::string_view("MM\0*", 4)) {
    r.big_endian_ = true;
  } else {
    return std::nullopt;
  }
  // The offset is not checked here; ReadIFD rejects offsets that do not work, including 0.
  r.first_ifd_ = r.U32(4);
  return r;
}

uint16_t Reader::U16(size_t pos) const {
  auto b = [&](size_t i) { return static_cast<uint16_t>(static_cast<uint8_t>(data_[pos + i])); };
  return big_endian_ ? static_cast<uint16_t>(b(0) << 8 | b(1))
                     : static_cast<uint16_t>(b(1) << 8 | b(0));
}

uint32_t Reader::U32(size_t pos) const {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(data_[pos + i])); };
  return big_endian_ ? (b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3))
                     : (b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0));
}

std::optional<IFD> Reader::ReadIFD(size_t offset) const {
  // An offset below 8 would point into the header, so 0 ("no directory") is rejected too. The
  // checks subtract rather than add, so they cannot overflow.
  if (offset < 8 || offset > data_.size() || data_.size() - offset < 2) return std::nullopt;
  const size_t n = U16(offset);
  // Dividing avoids overflow in n × 12. For example, 100 bytes of data with the directory at
  // offset 8 leaves (100-8-2)/12 = 7, so at most 7 entries fit.
  if ((data_.size() - offset - 2) / 12 < n) return std::nullopt;
  IFD ifd;
  ifd.pos = offset;
  ifd.entries.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t p = offset + 2 + i * 12;
    Entry e;
    e.tag = U16(p);
    e.type = U16(p + 2);
    e.count = U32(p + 4);
    e.entry_pos = p;
    const size_t size = TypeSize(e.type);
    // Checking count against size / type size keeps size × count from overflowing. For example,
    // 100 bytes of data and a kLong with count 30 gives 30 > 25, so the entry is rejected.
    if (size == 0 || e.count > (data_.size() / size)) {
      ifd.partial = true;
      continue;
    }
    const size_t bytes = size * e.count;
    // Values of at most 4 bytes sit inline in the entry's last field at p+8. Larger values have
    // their offset stored in that field instead.
    e.value_pos = bytes <= 4 ? p + 8 : U32(p + 8);
    if (e.value_pos > data_.size() || data_.size() - e.value_pos < bytes) {
      ifd.partial = true;
      continue;
    }
    e.value = data_.substr(e.value_pos, bytes);
    ifd.entries.push_back(e);
  }
  // next_pos cannot pass the end of the data because of the check on n above. If fewer than 4
  // bytes remain, next stays 0.
  const size_t next_pos = offset + 2 + n * 12;
  if (data_.size() - next_pos >= 4) ifd.next = U32(next_pos);
  return ifd;
}

}  // namespace vt::media::tiff
