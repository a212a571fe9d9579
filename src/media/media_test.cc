/*
 * Checks the orientation and rendition logic directly and Process end to end. Inputs are built in
 * memory by the testutil encoders, the WebP renditions are decoded back with libwebp, and the
 * colours at four quadrant centres show whether the result is upright. Further cases cover each
 * decoded format and pixel layout, transparency, inputs that must fail with kErrUnsupportedImage,
 * the size limit, the decode budget's queue order, and header reads that do not decode pixels.
 */
#include "media/media.h"

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "media/budget.h"
#include "media/decode.h"
#include "media/orient.h"
#include "media/resize.h"
#include "media/testing.h"

namespace vt::media {
namespace {

using testutil::MakeNRGBA;
using RGBA = std::array<uint8_t, 4>;

// Tightly packed RGBA, four bytes per pixel with no row padding.
struct WebPImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  RGBA At(int x, int y) const {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};
WebPImage DecodeWebP(std::string_view data) {
  WebPImage img;
  // libwebp allocates the pixels, which are copied out and then freed. A failed decode records a
  // test failure and leaves a 0x0 image.
  uint8_t* p = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                              &img.width, &img.height);
  EXPECT_NE(p, nullptr) << "not a WebP file";
  if (p != nullptr) {
    img.rgba.assign(p, p + static_cast<size_t>(img.width) * img.height * 4);
    WebPFree(p);
  }
  return img;
}

TEST(OrientationTest, CompositionTable) {
  // Row file-1 holds the expected codes for rotations 0, 90, 180 and 270, in that order.
  const int want[8][4] = {{1, 6, 3, 8}, {2, 7, 4, 5}, {3, 8, 1, 6}, {4, 5, 2, 7},
                          {5, 2, 7, 4}, {6, 3, 8, 1}, {7, 4, 5, 2}, {8, 1, 6, 3}};
  const int rotations[4] = {0, 90, 180, 270};
  for (int file = 1; file <= 8; ++file) {
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(composeOrientations(file, rotationCode(rotations[r])), want[file - 1][r])
          << file << " " << rotations[r];
    }
  }
  // A file code outside 1 to 8 behaves as 1, so the result is the rotation's own code. Only
  // exactly 90, 180 and 270 degrees rotate at all.
  for (int odd : {0, 9, -1}) EXPECT_EQ(composeOrientations(odd, 6), 6) << odd;
  for (int deg : {0, 45, -90, 360, 91}) EXPECT_EQ(rotationCode(deg), 1) << deg;
}

TEST(OrientationTest, AllEightOnAnAsymmetricImage) {
  // a b c
  // d e f
  const char* src = "abcdef";
  // Each pixel's red channel holds its letter, so the output reads back as text with rows joined
  // by '/'.
  Image img = MakeNRGBA(3, 2, [&](int x, int y) {
    return RGBA{static_cast<uint8_t>(src[y * 3 + x]), 0, 0, 255};
  });
  const std::pair<int, const char*> cases[] = {
      {1, "abc/def"},  {2, "cba/fed"},  {3, "fed/cba"},  {4, "def/abc"},
      {5, "ad/be/cf"}, {6, "da/eb/fc"}, {7, "fc/eb/da"}, {8, "cf/be/ad"},
  };
  for (auto [code, want] : cases) {
    Image out = orientNRGBA(img, code);
    std::string got;
    for (int y = 0; y < out.height; ++y) {
      if (y > 0) got += '/';
      for (int x = 0; x < out.width; ++x)
        got += static_cast<char>(out.pix.data()[y * out.stride + x * 4]);
    }
    EXPECT_EQ(got, want) << "code " << code;
  }
  // An empty 0x5 image under code 6 gives a 5x0 result without reading any pixel.
  Image empty = orientNRGBA(Image::NewNRGBA(0, 5), 6);
  EXPECT_EQ(empty.width, 5);
  EXPECT_EQ(empty.height, 0);
}

TEST(RenditionTest, WorkedSizes) {
  struct Case {
    int w, h, code;
    int want[3][2];
  };
  // Code 6 swaps 6000x4000 to an upright 4000x6000, so the widths become 1365, 682 and 213.
  // 300x200 fits every bound unchanged, and 10000x1 keeps a height of 1 through the floor in
  // renditionSize.
  const Case cases[] = {
      {6000, 4000, 1, {{2048, 1365}, {1024, 682}, {320, 213}}},
      {3000, 4000, 1, {{1536, 2048}, {768, 1024}, {240, 320}}},
      {6000, 4000, 6, {{1365, 2048}, {682, 1024}, {213, 320}}},
      {300, 200, 1, {{300, 200}, {300, 200}, {300, 200}}},
      {10000, 1, 1, {{2048, 1}, {1024, 1}, {320, 1}}},
  };
  for (const Case& c : cases) {
    int uw = swapsAxes(c.code) ? c.h : c.w, uh = swapsAxes(c.code) ? c.w : c.h;
    for (int i = 0; i < 3; ++i) {
      int w = 0, h = 0;
      renditionSize(uw, uh, kRenditions[i].bound, w, h);
      EXPECT_EQ(w, c.want[i][0]) << c.w << "x" << c.h << " #" << i;
      EXPECT_EQ(h, c.want[i][1]) << c.w << "x" << c.h << " #" << i;
    }
  }
}

TEST(RenditionTest, EachSmallerRenditionComesFromThePreviousOne) {
  auto pattern = [](int x, int y) {
    return RGBA{static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 3),
                static_cast<uint8_t>(x ^ y), 255};
  };
  int uw = 0, uh = 0;
  // A width of 2048 fits the large bound exactly, so large is a copy and medium is resampled from
  // the original at 1024x500. Thumb is 1000*320/2048 = 156 rows, resampled from medium.
  Renditions r = generateRenditions(MakeNRGBA(2048, 1000, pattern), 1, uw, uh);
  ASSERT_EQ(r.images.size(), 3u);
  EXPECT_EQ(uw, 2048);
  EXPECT_EQ(uh, 1000);
  const Image& large = r.images[r.index[0]];
  const Image& medium = r.images[r.index[1]];
  const Image& thumb = r.images[r.index[2]];
  EXPECT_EQ(large.width, 2048);
  EXPECT_EQ(medium.width, 1024);
  EXPECT_EQ(medium.height, 500);
  EXPECT_EQ(thumb.width, 320);
  EXPECT_EQ(thumb.height, 156);
  Image original = MakeNRGBA(2048, 1000, pattern);
  // Rebuilds the expected chain, original to medium to thumb, and compares bytes.
  Image want_medium = resizeNRGBA(original, 1024, 500);
  Image want_thumb = resizeNRGBA(want_medium, 320, 156);
  EXPECT_EQ(0, std::memcmp(medium.pix.data(), want_medium.pix.data(), want_medium.pix.size()));
  EXPECT_EQ(0, std::memcmp(thumb.pix.data(), want_thumb.pix.data(), want_thumb.pix.size()));

  Renditions thin = generateRenditions(MakeNRGBA(10000, 1, pattern), 1, uw, uh);
  EXPECT_EQ(thin.images[thin.index[2]].width, 320);
  EXPECT_EQ(thin.images[thin.index[2]].height, 1);
}

// 300x200 is under every bound, so all three sizes share one image and one encoded file. The
// original size is a view of the input string itself.
TEST(ProcessTest, SmallPNGSharesOneRendition) {
  std::string png = testutil::EncodePNG(MakeNRGBA(300, 200, [](int x, int y) {
    return RGBA{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 50, 255};
  }));
  auto r = Process(png, 0);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Width, 300);
  EXPECT_EQ(r->Height, 200);
  EXPECT_EQ(r->MimeType, "image/png");
  EXPECT_EQ(r->encoded.size(), 1u) << "one image, encoded once";
  EXPECT_EQ(r->Renditions.at(storage::kLarge), r->Renditions.at(storage::kThumb));
  EXPECT_EQ(r->Renditions.at(storage::kMedium).data(), r->Renditions.at(storage::kLarge).data());
  EXPECT_EQ(r->Renditions.at(storage::kOriginal).data(), png.data()) << "the input itself";
  WebPImage webp = DecodeWebP(r->Renditions.at(storage::kLarge));
  EXPECT_EQ(webp.width, 300);
  EXPECT_EQ(webp.height, 200);
  EXPECT_EQ(r->EXIF.orientation, 1);
}

// Four coloured quadrants: red, green / blue, white.
Image Quadrants(int w, int h) {
  // The split is at w/2 and h/2, so with odd sizes the left and top quadrants get one column or
  // row less.
  return MakeNRGBA(w, h, [=](int x, int y) {
    bool right = x >= w / 2, bottom = y >= h / 2;
    if (!bottom) return right ? RGBA{0, 255, 0, 255} : RGBA{255, 0, 0, 255};
    return right ? RGBA{255, 255, 255, 255} : RGBA{0, 0, 255, 255};
  });
}
// The colour names of the four quadrants of a decoded rendition, read at
// their centres: "RG/BW" is upright.
std::string QuadrantNames(const WebPImage& img) {
  // A channel counts as on above 128. Red wins over green and green over blue unless all three are
  // on, and a dark pixel gives '?'.
  auto name = [](RGBA c) {
    bool r = c[0] > 128, g = c[1] > 128, b = c[2] > 128;
    if (r && g && b) return 'W';
    if (r) return 'R';
    if (g) return 'G';
    if (b) return 'B';
    return '?';
  };
  // Quadrant centres sit at a quarter and three quarters of each edge, after integer division.
  int qx = img.width / 4, qy = img.height / 4;
  std::string s;
  s += name(img.At(qx, qy));
  s += name(img.At(3 * qx, qy));
  s += '/';
  s += name(img.At(qx, 3 * qy));
  s += name(img.At(3 * qx, 3 * qy));
  return s;
}

std::string OrientationExif(int code) {
  testutil::ExifLayout layout;
  // Only IFD0's Orientation tag (0x0112) is written, holding the given code.
  layout.ifd0 = {testutil::Short(0x0112, static_cast<uint16_t>(code))};
  return testutil::BuildTIFF(layout);
}

TEST(ProcessTest, FileOrientationAndManualRotation) {
  // Stored sideways: the camera's code 6 says "turn 90° clockwise to view".
  Image sideways = orientNRGBA(Quadrants(96, 64), 8);
  // Code 8 turned the 96x64 quadrants counter-clockwise into a 64x96 image, and EXIF code 6 tells
  // Process to turn it back.
  std::string jpeg = testutil::EncodeJPEG(sideways, 95, testutil::Chroma::k444, OrientationExif(6));
  struct Case {
    int rotation;
    const char* want;
    int w, h;
  };
  // 45 is not a supported angle and behaves as 0. 90 and 270 swap the reported size, and 90 moves
  // blue to the top left.
  for (const Case& c :
       {Case{0, "RG/BW", 96, 64}, Case{45, "RG/BW", 96, 64}, Case{90, "BR/WG", 64, 96},
        Case{180, "WB/GR", 96, 64}, Case{270, "GW/RB", 64, 96}}) {
    auto r = Process(jpeg, c.rotation);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Width, c.w) << c.rotation;
    EXPECT_EQ(r->Height, c.h) << c.rotation;
    EXPECT_EQ(QuadrantNames(DecodeWebP(r->Renditions.at(storage::kThumb))), c.want) << c.rotation;
    EXPECT_EQ(r->MimeType, "image/jpeg");
  }
}

TEST(ProcessTest, HEICIsNotTurnedByItsExifOrientation) {
  // A 128x64 HEIC with EXIF code 6 stays 128 wide and upright; only the owner's 90° rotation turns
  // it to 64 wide.
  std::string heic = testutil::EncodeHEIC(Quadrants(128, 64), OrientationExif(6));
  auto r = Process(heic, 0);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->MimeType, "image/heic");
  EXPECT_EQ(r->Width, 128);
  EXPECT_EQ(QuadrantNames(DecodeWebP(r->Renditions.at(storage::kLarge))), "RG/BW");
  auto turned = Process(heic, 90);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->Width, 64);
  EXPECT_EQ(QuadrantNames(DecodeWebP(turned->Renditions.at(storage::kLarge))), "BR/WG");
}

TEST(ProcessTest, FormatsAndPixelLayouts) {
  Image q = Quadrants(64, 48);
  struct Case {
    const char* name;
    std::string data;
    const char* mime;
    const char* want;
  };
  const Case cases[] = {
      {"jpeg 4:2:0", testutil::EncodeJPEG(q, 95, testutil::Chroma::k420), "image/jpeg", "RG/BW"},
      {"jpeg 4:2:2", testutil::EncodeJPEG(q, 95, testutil::Chroma::k422), "image/jpeg", "RG/BW"},
      {"jpeg 4:4:0", testutil::EncodeJPEG(q, 95, testutil::Chroma::k440), "image/jpeg", "RG/BW"},
      {"jpeg 4:1:1", testutil::EncodeJPEG(q, 95, testutil::Chroma::k411), "image/jpeg", "RG/BW"},
      {"jpeg grey", testutil::EncodeJPEG(q, 95, testutil::Chroma::k444, "", true), "image/jpeg",
       "RR/?W"},
      {"jpeg cmyk", testutil::EncodeCMYKJPEG(q), "image/jpeg", "RG/BW"},
      {"png", testutil::EncodePNG(q), "image/png", "RG/BW"},
      {"png 16-bit", testutil::EncodePNG(q, false, true), "image/png", "RG/BW"},
      {"png grey", testutil::EncodePNG(q, true), "image/png", "WW/?W"},
      {"gif animated", testutil::EncodeGIF(q, 3), "image/gif", "RG/BW"},
      {"heic", testutil::EncodeHEIC(q), "image/heic", "RG/BW"},
  };
  for (const Case& c : cases) {
    auto r = Process(c.data, 0);
    ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
    EXPECT_EQ(r->MimeType, c.mime) << c.name;
    EXPECT_EQ(r->Width, 64) << c.name;
    EXPECT_EQ(r->Height, 48) << c.name;
    WebPImage img = DecodeWebP(r->Renditions.at(storage::kThumb));
    std::string names = QuadrantNames(img);
    // For grey inputs the want strings go unused. On the 64x48 thumb, (48,36) lies in the white
    // quadrant and (16,36) in the blue one.
    if (std::string(c.name).find("grey") != std::string::npos) {
      // Grey keeps brightness only: compare the quadrants' levels instead.
      EXPECT_EQ(img.At(48, 36)[0] > 200, true) << c.name;
      EXPECT_EQ(img.At(16, 36)[0] < 120, true) << c.name;
    } else {
      EXPECT_EQ(names, c.want) << c.name;
    }
  }
}

TEST(ProcessTest, TransparencyIsKept) {
  Image img = MakeNRGBA(40, 40, [](int x, int) {
    return x < 20 ? RGBA{0, 0, 0, 0} : RGBA{10, 200, 30, 255};
  });
  // The transparent left half must keep alpha 0, and the opaque right half 255, after conversion
  // and WebP encoding.
  auto r = Process(testutil::EncodePNG(img), 0);
  ASSERT_TRUE(r);
  WebPImage webp = DecodeWebP(r->Renditions.at(storage::kLarge));
  EXPECT_EQ(webp.At(5, 5)[3], 0);
  EXPECT_EQ(webp.At(35, 5)[3], 255);
}

TEST(ProcessTest, BadInput) {
  Image q = Quadrants(64, 48);
  std::string jpeg = testutil::EncodeJPEG(q, 90);
  std::string png = testutil::EncodePNG(q);
  // The loop below overwrites from the middle up to, but not including, the final two bytes with
  // 0xFF.
  std::string corrupt = jpeg;
  for (size_t i = corrupt.size() / 2; i < corrupt.size() - 2; ++i) corrupt[i] = '\xff';
  // A PNG header claiming a size, with no image data after it.
  auto png_header = [](uint32_t w, uint32_t h) {
    // An eight-byte signature, then the IHDR chunk's length 13 and its type. Width and height
    // follow big-endian, then depth 8, colour type 6 and three zero bytes.
    std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (uint32_t v : {w, h})
      for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>(v >> sh));
    s += std::string("\x08\x06\0\0\0", 5);
    // The chunk's CRC-32 over type and data.
    uint32_t crc = 0xffffffff;
    // The CRC starts at offset 12, after the signature and the length field.
    for (size_t i = 12; i < s.size(); ++i) {
      crc ^= static_cast<uint8_t>(s[i]);
      // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
      // applied without a branch.
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
    }
    crc ^= 0xffffffff;
    for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>(crc >> sh));
    return s;
  };
  // 12500x20000 is exactly 250,000,000 pixels, which is not over kMaxPixels. It passes the size
  // check and must fail in decoding without a megapixel message.
  const std::pair<const char*, std::string> cases[] = {
      {"text", "hello, this is not an image"},
      {"empty", ""},
      {"truncated jpeg", jpeg.substr(0, jpeg.size() / 2)},
      {"jpeg header only", jpeg.substr(0, 200)},
      {"corrupt jpeg", corrupt},
      {"truncated png", png.substr(0, png.size() - 30)},
      {"truncated gif", testutil::EncodeGIF(q).substr(0, 40)},
      {"truncated heic", testutil::EncodeHEIC(q).substr(0, 300)},
      {"exactly at the limit but no data", png_header(12500, 20000)},
      {"gif with an empty screen",
       [&] {
         std::string g = testutil::EncodeGIF(q);
         // Bytes 6 to 9 are the logical screen's width and height; zeroing them describes an empty
         // screen.
         g[6] = g[7] = g[8] = g[9] = '\0';
         return g;
       }()},
  };
  for (const auto& [name, data] : cases) {
    auto r = Process(data, 0);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().Is(kErrUnsupportedImage)) << name;
    EXPECT_TRUE(r.error().Message().starts_with("unsupported or unreadable image: "))
        << name << ": " << r.error().Message();
    EXPECT_EQ(r.error().Message().find("megapixel"), std::string::npos)
        << name << ": " << r.error().Message();
  }
  // 15000x16667 is 250,005,000 pixels, just over the limit, and gets the exact size message.
  auto big = Process(png_header(15000, 16667), 0);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().Is(kErrUnsupportedImage));
  EXPECT_EQ(big.error().Message(),
            "unsupported or unreadable image: 15000x16667 exceeds the 250-megapixel limit");
}

TEST(ProcessTest, GIFFrameLargerThanTheLimitIsRefusedBeforeReading) {
  std::string gif = testutil::EncodeGIF(Quadrants(8, 8));
  // Rewrite the first frame's size (image descriptor after the screen
  // descriptor, colour table and control extension) to 65535×65535.
  size_t desc = gif.find('\x2c', 13 + 768);
  ASSERT_NE(desc, std::string::npos);
  // Bytes 5 to 8 after the 0x2C separator are the frame's width and height, little-endian. Setting
  // all of them to 0xFF makes each dimension 65535.
  gif[desc + 5] = gif[desc + 6] = gif[desc + 7] = gif[desc + 8] = '\xff';
  auto r = Process(gif, 0);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrUnsupportedImage));
}

TEST(DecodeBudgetTest, UnitsAndArrivalOrder) {
  DecodeBudget two(2);
  // With capacity 2, up to 50,000,000 pixels take one unit and one pixel more takes two.
  // 250,000,000 is capped at the capacity.
  EXPECT_EQ(two.UnitsFor(1), 1);
  EXPECT_EQ(two.UnitsFor(50'000'000), 1);
  EXPECT_EQ(two.UnitsFor(50'000'001), 2);
  EXPECT_EQ(two.UnitsFor(250'000'000), 2) << "never more than the whole capacity";
  EXPECT_GE(DecodeBudget::Process().capacity(), 2);

  // Capacity 3: A holds 2; B (2) must wait; C (1) arrives later and, though
  // one unit is free, waits behind B.
  DecodeBudget budget(3);
  std::atomic<int> order{0};
  int b_at = 0, c_at = 0;
  budget.Acquire(2);
  std::thread b([&] {
    budget.Acquire(2);
    b_at = ++order;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    budget.Release(2);
  });
  // This sleep lets B start waiting before C exists. The next sleep gives C time to overtake, if
  // the budget allowed that.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::thread c([&] {
    budget.Acquire(1);
    c_at = ++order;
    budget.Release(1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(order.load(), 0) << "C must not overtake the waiting B";
  // Releasing A's two units lets B in first. C gets its unit only after B releases, so B and C
  // record 1 and 2.
  budget.Release(2);
  b.join();
  c.join();
  EXPECT_EQ(b_at, 1);
  EXPECT_EQ(c_at, 2);
}

TEST(DecodeTest, HeadersDoNotDecode) {
  Image q = Quadrants(30, 20);
  for (const std::string& data : {testutil::EncodeJPEG(q, 80), testutil::EncodePNG(q),
                                  testutil::EncodeGIF(q), testutil::EncodeHEIC(q)}) {
    auto h = ReadHeader(data);
    ASSERT_TRUE(h) << h.error().Message();
    EXPECT_EQ(h->width, 30);
    EXPECT_EQ(h->height, 20);
  }
  // The JPEG header is readable even when the pixel data is cut off.
  std::string jpeg = testutil::EncodeJPEG(q, 80);
  // A JPEG missing its last 100 bytes still has a full header, yet decoding fails because running
  // out of data is an error.
  EXPECT_TRUE(ReadHeader(jpeg.substr(0, jpeg.size() - 100)));
  EXPECT_FALSE(Decode(jpeg.substr(0, jpeg.size() - 100), kMaxPixels));
}

}  // namespace
}  // namespace vt::media
