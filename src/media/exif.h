// Camera metadata of an uploaded image, as display texts and values. Reading
// never fails: whatever cannot be read stays empty.
//
// Thread safety: pure functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::media {

// Microseconds: fine enough for sub-second EXIF times, and wide enough for
// every four-digit year (nanoseconds overflow past 2262).
using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

struct EXIFData {
  std::string CameraMake, CameraModel, Lens;
  std::string FocalLength;   // "50mm", "18.5mm"
  std::string Aperture;      // "f/2.8"
  std::string ShutterSpeed;  // "1/125s", "2.5s"
  int64_t ISO = 0;
  std::optional<double> Lat, Lon;
  std::optional<TimePoint> TakenAt;
  // EXIF orientation 1..8: 1 when absent on the general path, 0 on the HEIC
  // path (whose decoder turns the image itself).
  int orientation = 1;
};

// General path (JPEG Exif segment, bare Exif block or TIFF data), then the
// HEIC container's Exif item when the first finds nothing.
EXIFData extractEXIF(std::string_view data);
// The HEIC path alone; found says whether an Exif block was there.
EXIFData extractHEICEXIF(std::string_view data, bool& found);

// A whole number as an integer ("4"), anything else with one decimal,
// correctly rounded, ties to even ("2.8", "1.2" for 1.25).
std::string formatDecimal(double v);
// num/den as formatDecimal; empty when den is 0.
std::string formatFraction(int64_t num, int64_t den);
std::string formatShutterSpeed(int64_t num, int64_t den);
std::string formatShutterSpeedSeconds(double seconds);

// "YYYY:MM:DD HH:MM:SS" with an optional fraction of a second, as a wall
// clock time at the given offset east of UTC (minutes), or in the server's
// local zone when none is given.
std::optional<TimePoint> parseEXIFTime(std::string_view text, std::optional<int> offset_minutes);

}  // namespace vt::media
