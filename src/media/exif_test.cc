/*
 * Tests the metadata reader and its text helpers: the formatting rules, the general path from a
 * JPEG, a bare block and a block behind an Exif header in both byte orders, one edit at a time on
 * a base layout, inputs with nothing readable, and the HEIC path. LocalZone fixes the process's
 * local zone, so wall times without an offset convert predictably. At builds the expected UTC
 * instants. FullLayout is the base block that every case copies, edits and rebuilds with BuildTIFF
 * before reading.
 */
#include "media/exif.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "media/testing.h"

namespace vt::media {
namespace {

using namespace testutil;
using std::chrono::sys_days;

// 3.99 is not whole, so it keeps one decimal as "4.0". 1.25 is an exact tie and goes to the even
// 1.2, while 1.35 comes out as 1.4.
TEST(ExifFormatTest, NumbersAndShutterSpeeds) {
  const std::pair<double, const char*> decimals[] = {{4, "4"},       {50, "50"},    {2.8, "2.8"},
                                                     {18.5, "18.5"}, {3.99, "4.0"}, {1.25, "1.2"},
                                                     {1.35, "1.4"},  {0, "0"}};
  for (auto [v, want] : decimals) EXPECT_EQ(formatDecimal(v), want) << v;
  EXPECT_EQ(formatFraction(28, 10), "2.8");
  EXPECT_EQ(formatFraction(4, 1), "4");
  EXPECT_EQ(formatFraction(399, 100), "4.0");
  EXPECT_EQ(formatFraction(1, 0), "");
  // As these cases show, a fraction is reduced first (10/2500 gives 1/250). Below one second the
  // text is 1 over the rounded reciprocal, so 3/10 gives 1/3s. From one second up it is the
  // decimal plus "s", so 5/2 gives 2.5s. A zero numerator or denominator gives an empty text.
  const std::tuple<int64_t, int64_t, const char*> shutters[] = {
      {1, 250, "1/250s"}, {10, 2500, "1/250s"}, {30, 1, "30s"}, {0, 1, ""},      {1, 1, "1s"},
      {5, 2, "2.5s"},     {10, 1250, "1/125s"}, {1, 3, "1/3s"}, {3, 10, "1/3s"}, {1, 0, ""}};
  for (auto [n, d, want] : shutters) EXPECT_EQ(formatShutterSpeed(n, d), want) << n << "/" << d;
  // 0.008 s is 1/125 of a second, the same text the fraction form gives for 10/1250.
  EXPECT_EQ(formatShutterSpeedSeconds(0.008), "1/125s");
  EXPECT_EQ(formatShutterSpeedSeconds(2.5), "2.5s");
  EXPECT_EQ(formatShutterSpeedSeconds(1), "1s");
}

// The server's local zone for one test, restored afterwards.
class LocalZone {
 public:
  // TZ is process-wide, so the zone holds for the whole process until the destructor runs. tzset
  // makes the C library reread it before any local-time conversion.
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Putting back the earlier value, or removing TZ when there was none, leaves later tests in the
  // environment they started with.
  ~LocalZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was unset at construction. The destructor tells this apart from a TZ that was
  // set to an empty text.
  std::optional<std::string> old_;
};

// A UTC instant built from civil fields, with no zone applied.
TimePoint At(int y, int mo, int d, int h, int mi, int s) {
  using namespace std::chrono;
  return TimePoint(sys_days(year_month_day{year(y), month(mo), day(d)}) + hours(h) + minutes(mi) +
                   seconds(s));
}

// The cases below edit these lists by position (ifd0[2], exif[3], gps[3] and so on), so reordering
// them changes which tag each edit hits. The flag writes the numeric values big-endian.
ExifLayout FullLayout(bool big_endian = false) {
  ExifLayout s;
  s.big_endian = big_endian;
  const bool be = big_endian;
  s.ifd0 = {Ascii(0x010F, "Canon"), Ascii(0x0110, "EOS R5 "), Short(0x0112, 6, be),
            Ascii(0x0132, "2020:01:01 00:00:00")};
  s.exif = {Rationals(0x829A, {{10, 2500}}, be),
            Rationals(0x829D, {{28, 10}}, be),
            Short(0x8827, 400, be),
            Ascii(0x9003, "2023:06:01 12:00:00"),
            Rationals(0x920A, {{399, 100}}, be),
            Ascii(0xA434, "RF24-105mm F4 L IS USM")};
  // Latitude 0/1, 0/1, 0/1 with N, and longitude 10, 30 and 36/10 with W.
  s.gps = {Ascii(1, "N"), Rationals(2, {{0, 1}, {0, 1}, {0, 1}}, be), Ascii(3, "W"),
           Rationals(4, {{10, 1}, {30, 1}, {36, 10}}, be)};
  return s;
}

TEST(ExifTest, GeneralPathFromAJPEG) {
  LocalZone zone("Europe/Berlin");  // UTC+2 in June
  // Every check runs once for each byte order of the numeric values.
  for (bool be : {false, true}) {
    Image img = MakeNRGBA(16, 16, [](int, int) { return std::array<uint8_t, 4>{1, 2, 3, 255}; });
    std::string jpeg = EncodeJPEG(img, 80, Chroma::k420, BuildTIFF(FullLayout(be)));
    EXIFData x = extractEXIF(jpeg);
    EXPECT_EQ(x.CameraMake, "Canon");
    EXPECT_EQ(x.CameraModel, "EOS R5 ") << "not trimmed";
    EXPECT_EQ(x.Lens, "RF24-105mm F4 L IS USM");
    // 399/100 is 3.99, not whole, so the decimal is "4.0" and the path appends mm.
    EXPECT_EQ(x.FocalLength, "4.0mm");
    EXPECT_EQ(x.Aperture, "f/2.8");
    EXPECT_EQ(x.ShutterSpeed, "1/250s");
    EXPECT_EQ(x.ISO, 400);
    EXPECT_EQ(x.orientation, 6);
    ASSERT_TRUE(x.Lat && x.Lon) << "0° N, 10° W is a real place";
    EXPECT_EQ(*x.Lat, 0);
    // 10 + 30/60 + 3.6/3600 = 10.501, negated because the reference is W.
    EXPECT_DOUBLE_EQ(*x.Lon, -(10 + 30.0 / 60 + 3.6 / 3600));
    ASSERT_TRUE(x.TakenAt);
    // The block says 12:00, and Berlin's summer offset of two hours brings it to 10:00 UTC.
    EXPECT_EQ(*x.TakenAt, At(2023, 6, 1, 10, 0, 0)) << "12:00 in the server's zone";
    // The same block bare, and with its Exif header.
    EXIFData bare = extractEXIF(BuildTIFF(FullLayout(be)));
    EXPECT_EQ(bare.Aperture, "f/2.8");
    // The six-byte header "Exif\0\0" in front of the same TIFF data.
    EXPECT_EQ(extractEXIF(std::string("Exif\0\0", 6) + BuildTIFF(FullLayout(be))).ISO, 400);
  }
}

// Each case edits a fresh copy of FullLayout and checks only the fields it concerns. With the zone
// at UTC, a wall time equals its UTC instant unless the block carries an offset.
TEST(ExifTest, FieldEdgeCases) {
  LocalZone zone("UTC");
  struct Case {
    const char* name;
    std::function<void(ExifLayout&)> edit;
    std::function<void(const EXIFData&)> check;
  };
  const Case cases[] = {
      {"zero GPS position",
       [](ExifLayout& s) {
         // Zeroing the longitude too makes the position 0, 0, which leaves both Lat and Lon empty.
         s.gps[3] = Rationals(4, {{0, 1}, {0, 1}, {0, 1}});
       },
       [](const EXIFData& x) { EXPECT_FALSE(x.Lat || x.Lon); }},
      {"GPS without a reference", [](ExifLayout& s) { s.gps.erase(s.gps.begin()); },
       [](const EXIFData& x) {
         EXPECT_FALSE(x.Lat);
         EXPECT_EQ(x.Aperture, "f/2.8") << "other fields unaffected";
       }},
      {"zero denominators",
       [](ExifLayout& s) {
         // exif[0], [1] and [4] are the shutter, aperture and focal values. 0/1 shutter and 28/0
         // aperture give empty texts, yet 0/1 focal gives "0mm" on this path, while the HEIC path
         // leaves it empty.
         s.exif[0] = Rationals(0x829A, {{0, 1}});
         s.exif[1] = Rationals(0x829D, {{28, 0}});
         s.exif[4] = Rationals(0x920A, {{0, 1}});
       },
       [](const EXIFData& x) {
         EXPECT_EQ(x.ShutterSpeed, "");
         EXPECT_EQ(x.Aperture, "");
         EXPECT_EQ(x.FocalLength, "0mm");
       }},
      {"orientation 9", [](ExifLayout& s) { s.ifd0[2] = Short(0x0112, 9); },
       [](const EXIFData& x) { EXPECT_EQ(x.orientation, 1); }},
      {"date with a zone",
       [](ExifLayout& s) { s.exif[3] = Ascii(0x9003, "2023:06:01 12:00:00+02:00"); },
       [](const EXIFData& x) { EXPECT_FALSE(x.TakenAt); }},
      {"date with a fraction",
       [](ExifLayout& s) { s.exif[3] = Ascii(0x9003, "2023:06:01 12:00:00.25"); },
       [](const EXIFData& x) {
         ASSERT_TRUE(x.TakenAt);
         // The .25 fraction survives as 250 ms, which the microsecond TimePoint holds exactly.
         EXPECT_EQ(*x.TakenAt, At(2023, 6, 1, 12, 0, 0) + std::chrono::milliseconds(250));
       }},
      {"far future date", [](ExifLayout& s) { s.exif[3] = Ascii(0x9003, "9999:12:31 23:59:59.5"); },
       [](const EXIFData& x) {
         // The last second of year 9999 plus half a second still fits the microsecond TimePoint.
         EXPECT_EQ(x.TakenAt, At(9999, 12, 31, 23, 59, 59) + std::chrono::milliseconds(500));
       }},
      {"impossible date", [](ExifLayout& s) { s.exif[3] = Ascii(0x9003, "2023:02:30 12:00:00"); },
       [](const EXIFData& x) { EXPECT_FALSE(x.TakenAt); }},
      {"DateTime when no DateTimeOriginal", [](ExifLayout& s) { s.exif.erase(s.exif.begin() + 3); },
       [](const EXIFData& x) { EXPECT_EQ(x.TakenAt, At(2020, 1, 1, 0, 0, 0)); }},
      {"make of the wrong type", [](ExifLayout& s) { s.ifd0[0] = Short(0x010F, 7); },
       [](const EXIFData& x) {
         EXPECT_EQ(x.CameraMake, "");
         EXPECT_EQ(x.CameraModel, "EOS R5 ");
       }},
      {"ISO with no values",
       [](ExifLayout& s) {
         // A tag with no values leaves ISO at its default 0.
         s.exif[2] = Tag{0x8827, 3, 0, ""};
       },
       [](const EXIFData& x) { EXPECT_EQ(x.ISO, 0); }},
      {"Canon time zone",
       [](ExifLayout& s) {
         // The 120 in the maker note acts as minutes east of UTC: 12:00 minus 120 minutes is 10:00
         // UTC, even with the zone at UTC.
         s.maker_note = {Long(0x0035, {0, 120, 0, 0}, false, true)};
       },
       [](const EXIFData& x) { EXPECT_EQ(x.TakenAt, At(2023, 6, 1, 10, 0, 0)); }},
      {"value outside the block",
       [](ExifLayout& s) {
         // This value's offset points far past the end of the block. Only that tag is lost.
         s.ifd0.push_back(Tag{0x0131, 2, 1000000, std::string(8, 'x')});
       },
       [](const EXIFData& x) {
         EXPECT_EQ(x.CameraMake, "Canon") << "the readable tags stay";
         EXPECT_EQ(x.ISO, 400);
       }},
  };
  // SCOPED_TRACE labels any failure with the case's name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExifLayout layout = FullLayout();
    c.edit(layout);
    c.check(extractEXIF(BuildTIFF(layout)));
  }
}

// None of these inputs has readable metadata: encodings without Exif, text, an empty string, a
// header cut to 12 bytes and a bad first directory pointer. Each must give the defaults.
TEST(ExifTest, NothingToReadGivesAnEmptyRecord) {
  Image img = MakeNRGBA(8, 8, [](int, int) { return std::array<uint8_t, 4>{1, 2, 3, 255}; });
  std::string tiff = BuildTIFF(FullLayout());
  std::string cut_pointer = tiff;
  cut_pointer[4] = '\x7f';  // first directory far outside the block
  for (const std::string& data :
       {EncodeJPEG(img, 80), EncodePNG(img), EncodeGIF(img), std::string("plain text"),
        std::string(), tiff.substr(0, 12), cut_pointer}) {
    EXIFData x = extractEXIF(data);
    // 1 is the general path's default, not the HEIC path's 0.
    EXPECT_EQ(x.orientation, 1);
    EXPECT_EQ(x.CameraMake, "");
    EXPECT_FALSE(x.TakenAt);
  }
}

TEST(ExifTest, HEICPath) {
  LocalZone zone("Europe/Berlin");
  Image img = MakeNRGBA(64, 64, [](int, int) { return std::array<uint8_t, 4>{9, 9, 9, 255}; });
  ExifLayout layout = FullLayout();
  layout.exif[4] = Rationals(0x920A, {{0, 1}});  // focal length 0
  // 399/100 as aperture gives "f/4.0".
  layout.exif[1] = Rationals(0x829D, {{399, 100}});
  std::string heic = EncodeHEIC(img, BuildTIFF(layout));
  EXIFData x = extractEXIF(heic);
  EXPECT_EQ(x.orientation, 0) << "the HEIC path leaves orientation to the decoder";
  EXPECT_EQ(x.CameraMake, "Canon");
  EXPECT_EQ(x.Lens, "") << "lens only on the general path";
  EXPECT_EQ(x.FocalLength, "") << "0 leaves it empty on this path";
  EXPECT_EQ(x.Aperture, "f/4.0");
  EXPECT_EQ(x.ShutterSpeed, "1/250s");
  EXPECT_EQ(x.ISO, 400);
  ASSERT_TRUE(x.Lon);
  EXPECT_LT(*x.Lon, -10);
  // Berlin would give 10:00 UTC. The HEIC path ignores the local zone.
  EXPECT_EQ(x.TakenAt, At(2023, 6, 1, 12, 0, 0)) << "taken as UTC";

  layout.exif[3] = Ascii(0x9003, "2023:06:01 12:00:00 UTC");
  EXPECT_FALSE(extractEXIF(EncodeHEIC(img, BuildTIFF(layout))).TakenAt);
  // Preset to true so the check shows the call sets it to false.
  bool found = true;
  EXIFData none = extractHEICEXIF(EncodeHEIC(img), found);
  EXPECT_FALSE(found);
  // With no Exif item, the result carries the general path's default orientation 1.
  EXPECT_EQ(extractEXIF(EncodeHEIC(img)).orientation, 1);
}

}  // namespace
}  // namespace vt::media
