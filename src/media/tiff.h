// A strict reader of TIFF structures (the layout of EXIF blocks): header,
// image file directories and their values. Every offset and count is
// checked against the data; nothing is read outside it.
//
// Thread safety: immutable after Parse; the data must outlive the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::media::tiff {

enum Type : uint16_t {
  kByte = 1,
  kASCII = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kSByte = 6,
  kUndefined = 7,
  kSShort = 8,
  kSLong = 9,
  kSRational = 10,
  kFloat = 11,
  kDouble = 12,
  kIFD = 13,
};

// Size in bytes of one value of the type; 0 for unknown types.
size_t TypeSize(uint16_t type);

struct Rational {
  int64_t num = 0, den = 0;
};

class Reader;

struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  size_t entry_pos = 0;    // position of the 12-byte entry
  size_t value_pos = 0;    // position of the value bytes (inline or at the offset)
  std::string_view value;  // count × TypeSize(type) bytes

  bool IsInteger() const;
  bool IsRational() const;
  // ASCII text up to the first NUL; nullopt for other types.
  std::optional<std::string> Text() const;
  // The i-th value of an integer type, or nullopt.
  std::optional<int64_t> Int(const Reader& r, size_t i) const;
  // The i-th value of a (signed) rational type, or nullopt.
  std::optional<Rational> Rat(const Reader& r, size_t i) const;
};

struct IFD {
  size_t pos = 0;  // offset of the directory
  std::vector<Entry> entries;
  uint32_t next = 0;  // offset of the next directory, 0 for none
  // True when some entries were left out because their values lie outside
  // the data or their type is unknown.
  bool partial = false;

  const Entry* Find(uint16_t tag) const;
};

class Reader {
 public:
  // A reader over TIFF data starting with "II*\0" or "MM\0*".
  static std::optional<Reader> Parse(std::string_view data);

  std::string_view data() const { return data_; }
  bool big_endian() const { return big_endian_; }
  uint32_t first_ifd() const { return first_ifd_; }

  uint16_t U16(size_t pos) const;
  uint32_t U32(size_t pos) const;

  // The directory at offset; nullopt when its entry table does not fit.
  std::optional<IFD> ReadIFD(size_t offset) const;

 private:
  std::string_view data_;
  bool big_endian_ = false;
  uint32_t first_ifd_ = 0;
};

}  // namespace vt::media::tiff
