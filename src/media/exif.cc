/*
 * Extracts camera, lens, exposure, GPS, capture-time and orientation fields from EXIF metadata.
 * extractEXIF first locates TIFF data (bare, after an Exif prefix, or in a JPEG APP1 segment),
 * parses it into a Block holding the first, Exif and GPS directories (plus a maker-note directory
 * for Canon makes), and maps it through FromGeneral. If that fails, it tries a HEIC container's
 * Exif item through extractHEICEXIF, which maps the same tags by its own rules. The format helpers
 * turn rationals into display text, and parseEXIFTime turns the date text into a UTC time point.
 */
#include "media/exif.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "media/decode.h"
#include "media/heic.h"
#include "media/tiff.h"

namespace vt::media {
namespace {

using tiff::Entry;
using tiff::IFD;
using tiff::Reader;

// Tags of the first directory, the Exif directory and the GPS directory.
constexpr uint16_t kMake = 0x010F, kModel = 0x0110, kOrientation = 0x0112, kDateTime = 0x0132,
                   kExifIFD = 0x8769, kGPSIFD = 0x8825;
constexpr uint16_t kExposureTime = 0x829A, kFNumber = 0x829D, kISO = 0x8827,
                   kDateTimeOriginal = 0x9003, kFocalLength = 0x920A, kMakerNote = 0x927C,
                   kLensModel = 0xA434;
constexpr uint16_t kGPSLatRef = 1, kGPSLat = 2, kGPSLonRef = 3, kGPSLon = 4;
constexpr uint16_t kCanonTimeInfo = 0x0035;

// The TIFF data of the EXIF block in a JPEG's APP1 segment, a bare block
// starting with the Exif header, or bare TIFF data.
std::optional<std::string_view> FindTIFF(std::string_view d) {
  // The length is given explicitly because the two NUL bytes would otherwise end the literal
  // early.
  constexpr std::string_view kExifHeader("Exif\0\0", 6);
  // substr from position 0 never throws, so data shorter than the prefix just fails the
  // comparison.
  if (d.substr(0, 6) == kExifHeader) return d.substr(6);
  if (d.substr(0, 4) == std::string_view("II*\0", 4) ||
      d.substr(0, 4) == std::string_view("MM\0*", 4))
    return d;
  if (!IsJPEG(d)) return std::nullopt;
  // Walks the segments after the 2-byte start marker. Each segment is 0xFF, a marker byte, then a
  // 2-byte big-endian length that counts itself.
  size_t pos = 2;
  while (pos + 4 <= d.size()) {
    if (static_cast<uint8_t>(d[pos]) != 0xFF) return std::nullopt;
    uint8_t marker = static_cast<uint8_t>(d[pos + 1]);
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    // These markers stand alone and carry no length field.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      pos += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // image data: no more headers
    // The length includes its own two bytes. For example, a length of 16 gives a 14-byte body at
    // pos + 4, and the next segment starts at pos + 18.
    size_t len = static_cast<uint8_t>(d[pos + 2]) << 8 | static_cast<uint8_t>(d[pos + 3]);
    // A length below 2 or one that runs past the data ends the search.
    if (len < 2 || pos + 2 + len > d.size()) return std::nullopt;
    std::string_view body = d.substr(pos + 4, len - 2);
    if (marker == 0xE1 && body.substr(0, 6) == kExifHeader) return body.substr(6);
    pos += 2 + len;
  }
  return std::nullopt;
}

// The tags of one EXIF block, directory by directory.
struct Block {
  Reader reader;
  IFD ifd0;
  // Each sub-directory stays empty when its pointer tag is missing or its directory cannot be
  // read.
  std::optional<IFD> exif, gps, canon;

  const Entry* Find(uint16_t tag) const { return ifd0.Find(tag); }
  const Entry* FindExif(uint16_t tag) const { return exif ? exif->Find(tag) : nullptr; }
  const Entry* FindGPS(uint16_t tag) const { return gps ? gps->Find(tag) : nullptr; }

  std::optional<std::string> Text(const Entry* e) const {
    return e != nullptr ? e->Text() : std::nullopt;
  }
  std::optional<int64_t> Int(const Entry* e) const {
    return e != nullptr ? e->Int(reader, 0) : std::nullopt;
  }
  std::optional<tiff::Rational> Rat(const Entry* e, size_t i = 0) const {
    return e != nullptr ? e->Rat(reader, i) : std::nullopt;
  }

  // Degrees + minutes/60 + seconds/3600, negated for "S"/"W".
  std::optional<double> Coordinate(uint16_t value_tag, uint16_t ref_tag, char negative) const {
    const Entry* v = FindGPS(value_tag);
    auto ref = Text(FindGPS(ref_tag));
    // This needs three rationals and a reference letter, and a zero denominator in any part
    // rejects the value. For example, 40/1, 30/1, 36/1 gives 40 + 0.5 + 0.01 = 40.51, and a ref of
    // "S" makes it −40.51.
    if (v == nullptr || !ref || v->count < 3) return std::nullopt;
    double parts[3];
    for (size_t i = 0; i < 3; ++i) {
      auto r = Rat(v, i);
      if (!r || r->den == 0) return std::nullopt;
      parts[i] = static_cast<double>(r->num) / static_cast<double>(r->den);
    }
    double deg = parts[0] + parts[1] / 60 + parts[2] / 3600;
    if (!ref->empty() && (*ref)[0] == negative) deg = -deg;
    return deg;
  }

  // Minutes east of UTC from a Canon camera's time-zone note.
  std::optional<int> CanonOffset() const {
    if (!canon) return std::nullopt;
    const Entry* e = canon->Find(kCanonTimeInfo);
    if (e == nullptr || e->count < 2) return std::nullopt;
    auto v = e->Int(reader, 1);
    if (!v) return std::nullopt;
    // A kLong value is read as signed 32-bit, so 4,294,966,756 becomes −540 minutes (UTC−9).
    int64_t m = e->type == tiff::kLong ? static_cast<int32_t>(*v) : *v;
    // Offsets beyond ±24 hours are discarded.
    if (m < -24 * 60 || m > 24 * 60) return std::nullopt;
    return static_cast<int>(m);
  }

  std::optional<std::string> DateText() const {
    if (auto t = Text(FindExif(kDateTimeOriginal))) return t;
    // A DateTimeOriginal that is present but not text does not fall back to DateTime.
    if (FindExif(kDateTimeOriginal) != nullptr) return std::nullopt;  // present but not text
    return Text(Find(kDateTime));
  }
};

std::optional<Block> ReadBlock(std::string_view tiff_data) {
  auto reader = Reader::Parse(tiff_data);
  if (!reader) return std::nullopt;
  auto ifd0 = reader->ReadIFD(reader->first_ifd());
  if (!ifd0) return std::nullopt;
  Block b{*reader, std::move(*ifd0), {}, {}, {}};
  // Sub-directories that cannot be read only leave their tags out.
  if (auto off = b.Int(b.Find(kExifIFD))) b.exif = b.reader.ReadIFD(static_cast<size_t>(*off));
  if (auto off = b.Int(b.Find(kGPSIFD))) b.gps = b.reader.ReadIFD(static_cast<size_t>(*off));
  auto make = b.Text(b.Find(kMake));
  // The maker note is read as a directory at the entry's value position, but only when Make starts
  // with "Canon".
  if (const Entry* note = b.FindExif(kMakerNote);
      note != nullptr && make && make->starts_with("Canon")) {
    b.canon = b.reader.ReadIFD(note->value_pos);
  }
  return b;
}

EXIFData FromGeneral(const Block& b) {
  EXIFData x;
  x.CameraMake = b.Text(b.Find(kMake)).value_or("");
  x.CameraModel = b.Text(b.Find(kModel)).value_or("");
  x.Lens = b.Text(b.FindExif(kLensModel)).value_or("");
  if (auto r = b.Rat(b.FindExif(kFocalLength)); r && r->den != 0)
    x.FocalLength = formatFraction(r->num, r->den) + "mm";
  if (auto r = b.Rat(b.FindExif(kFNumber)); r && r->den != 0)
    x.Aperture = "f/" + formatFraction(r->num, r->den);
  if (auto r = b.Rat(b.FindExif(kExposureTime)); r && r->den != 0)
    x.ShutterSpeed = formatShutterSpeed(r->num, r->den);
  if (auto iso = b.Int(b.FindExif(kISO))) x.ISO = *iso;
  auto lat = b.Coordinate(kGPSLat, kGPSLatRef, 'S');
  auto lon = b.Coordinate(kGPSLon, kGPSLonRef, 'W');
  // Both coordinates must be present, and a position of exactly 0,0 counts as having no location.
  if (lat && lon && !(*lat == 0 && *lon == 0)) {
    x.Lat = lat;
    x.Lon = lon;
  }
  // With a Canon offset the time is exact UTC; without one, it is taken as local time in the
  // process's time zone.
  if (auto text = b.DateText()) x.TakenAt = parseEXIFTime(*text, b.CanonOffset());
  // Only orientations 1 to 8 are kept.
  if (auto o = b.Int(b.Find(kOrientation)); o && *o >= 1 && *o <= 8)
    x.orientation = static_cast<int>(*o);
  return x;
}

// Returns 0 for a missing rational or a zero denominator, and the callers' "> 0" tests treat that
// as absent.
double RatValue(const std::optional<tiff::Rational>& r) {
  if (!r || r->den == 0) return 0;
  return static_cast<double>(r->num) / static_cast<double>(r->den);
}

int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // For example, 2000 is a leap year and 1900 is not. month must be 1 to 12, which the caller's
  // check guarantees before calling.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::string formatDecimal(double v) {
  // A whole number prints without decimals (50.0 gives "50"); anything else prints with one
  // decimal (2.8 gives "2.8").
  if (std::isfinite(v) && v == std::floor(v)) return fmt::format("{:.0f}", v);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);  // glibc rounds exact halves to even
  return buf;
}

std::string formatFraction(int64_t num, int64_t den) {
  if (den == 0) return "";
  return formatDecimal(static_cast<double>(num) / static_cast<double>(den));
}

std::string formatShutterSpeed(int64_t num, int64_t den) {
  if (num == 0 || den == 0) return "";
  // Exposures of one second or longer print in seconds, for example 2/1 gives "2s" and 13/10 gives
  // "1.3s".
  if (num >= den) return formatFraction(num, den) + "s";
  // Shorter exposures print as 1/N with den/num rounded half up. For example, 10/1250 gives 125,
  // so "1/125s", and 3/1000 gives 333.33, so "1/333s".
  double d = std::floor(static_cast<double>(den) / static_cast<double>(num) + 0.5);
  return fmt::format("1/{:.0f}s", d);
}

std::string formatShutterSpeedSeconds(double t) {
  if (t >= 1) return formatDecimal(t) + "s";
  // Same rounding as above: 0.004 gives 250.0, so "1/250s".
  return fmt::format("1/{:.0f}s", std::floor(1 / t + 0.5));
}

std::optional<TimePoint> parseEXIFTime(std::string_view s, std::optional<int> offset_minutes) {
  // YYYY:MM:DD HH:MM:SS[.fraction]
  if (s.size() < 19) return std::nullopt;
  auto num = [&](size_t pos, size_t len, int& out) {
    out = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int year, month, day, hour, minute, second;
  if (!num(0, 4, year) || s[4] != ':' || !num(5, 2, month) || s[7] != ':' || !num(8, 2, day) ||
      s[10] != ' ' || !num(11, 2, hour) || s[13] != ':' || !num(14, 2, minute) || s[16] != ':' ||
      !num(17, 2, second))
    return std::nullopt;
  int64_t micros = 0;
  if (s.size() > 19) {
    // The dot must be followed by at least one digit.
    if (s[19] != '.' || s.size() == 20) return std::nullopt;
    // Fraction digits are weighted from 100,000 µs down, so ".5" gives 500,000 µs and ".123" gives
    // 123,000 µs.
    int64_t scale = 100'000;
    for (size_t i = 20; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      micros += (s[i] - '0') * scale;  // digits beyond microseconds add 0
      scale /= 10;
    }
  }
  // Because || short-circuits, DaysIn is only reached once month is known to be between 1 and 12.
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(year, month) || hour > 23 || minute > 59 ||
      second > 59)
    return std::nullopt;
  using namespace std::chrono;
  const sys_days date =
      year_month_day{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  const seconds wall = hours(hour) + minutes(minute) + seconds(second);
  seconds utc;
  if (offset_minutes) {
    // Subtracts the offset from the wall time, so 12:00 at +540 minutes becomes 03:00 UTC.
    utc = date.time_since_epoch() + wall - minutes(*offset_minutes);
  } else {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A value of −1 lets mktime decide whether daylight saving applies to that local time.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    // mktime returns −1 both on failure and for one valid instant near the epoch, so a −1 is
    // accepted when the year is 1969 or 1970.
    if (t == static_cast<std::time_t>(-1) && !(year == 1969 || year == 1970)) return std::nullopt;
    utc = seconds(t);
  }
  return TimePoint(duration_cast<microseconds>(utc) + microseconds(micros));
}

EXIFData extractHEICEXIF(std::string_view data, bool& found) {
  found = false;
  EXIFData x;
  // Orientation is set to 0 here and is never filled from the HEIC block.
  x.orientation = 0;
  if (!IsHEIC(data)) return x;
  auto file = HeifFile::Open(data);
  if (!file) return x;
  auto exif = file->Exif();
  // A 4-byte offset to the TIFF header, then the block.
  if (!exif || exif->size() < 4) return x;
  // A 4-byte big-endian offset to the TIFF header.
  uint32_t skip = static_cast<uint8_t>((*exif)[0]) << 24 | static_cast<uint8_t>((*exif)[1]) << 16 |
                  static_cast<uint8_t>((*exif)[2]) << 8 | static_cast<uint8_t>((*exif)[3]);
  // Bounding skip keeps substr(4 + skip) inside the item.
  if (skip > exif->size() - 4) return x;
  auto block = ReadBlock(std::string_view(*exif).substr(4 + skip));
  if (!block) return x;
  // found becomes true once the block parses, even if it yields no fields.
  found = true;
  const Block& b = *block;
  x.CameraMake = b.Text(b.Find(kMake)).value_or("");
  x.CameraModel = b.Text(b.Find(kModel)).value_or("");
  if (double f = RatValue(b.Rat(b.FindExif(kFocalLength))); f > 0)
    x.FocalLength = formatDecimal(f) + "mm";
  if (double f = RatValue(b.Rat(b.FindExif(kFNumber))); f > 0) x.Aperture = "f/" + formatDecimal(f);
  if (double t = RatValue(b.Rat(b.FindExif(kExposureTime))); t > 0)
    x.ShutterSpeed = formatShutterSpeedSeconds(t);
  if (auto iso = b.Int(b.FindExif(kISO)); iso && *iso > 0) x.ISO = *iso;
  double lat = b.Coordinate(kGPSLat, kGPSLatRef, 'S').value_or(0);
  double lon = b.Coordinate(kGPSLon, kGPSLonRef, 'W').value_or(0);
  // If either coordinate is non-zero, both are set, and a missing one becomes 0.
  if (lat != 0 || lon != 0) {
    x.Lat = lat;
    x.Lon = lon;
  }
  std::string text = b.Text(b.FindExif(kDateTimeOriginal)).value_or("");
  // An empty or missing DateTimeOriginal falls back to DateTime.
  if (text.empty()) text = b.Text(b.Find(kDateTime)).value_or("");
  // An offset of 0 makes the wall time read as UTC.
  if (!text.empty()) x.TakenAt = parseEXIFTime(text, 0);
  return x;
}

// Tries TIFF, Exif-prefixed or JPEG data first, then HEIC, and otherwise returns a default
// EXIFData.
EXIFData extractEXIF(std::string_view data) {
  if (auto tiff_data = FindTIFF(data)) {
    if (auto block = ReadBlock(*tiff_data)) return FromGeneral(*block);
  }
  bool found = false;
  EXIFData heic = extractHEICEXIF(data, found);
  if (found) return heic;
  return EXIFData{};
}

}  // namespace vt::media
