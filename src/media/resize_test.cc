/*
 * Unit tests pin the resampler's arithmetic: the Catmull-Rom taps for a 4→2 reduction are checked
 * against hand-traced weights, and a one-row resize against the same weights applied by hand.
 * Further tests cover alpha: overshoot clamping, fully transparent sources, and un-premultiplying
 * a uniform tint. Other tests cover empty targets and sources, the Y'CbCr readers under every
 * subsampling compared with an equivalent 4:4:4 image, and whether splitting the work over threads
 * changes any byte.
 */
#include "media/resize.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "media/orient.h"
#include "media/testing.h"

namespace vt::media {
namespace {

using testutil::MakeNRGBA;

// For 2 from 4, scale is 2, support 4 and factor 0.5. Destination 0 has centre c = 0.5 and reads
// sources 0..3 at distances 0.25, 0.25, 0.75 and 1.25. Kernel gives 0.8671875, 0.8671875,
// 0.2265625 and -0.0703125, which sum to 1.890625. Destination 1 (c = 2.5) gets the mirror image.
TEST(TapsTest, WorkedWeightsAndIdentity) {
  Taps t = catmullRomTaps(2, 4);
  ASSERT_EQ(t.starts, (std::vector<int32_t>{0, 0}));
  ASSERT_EQ(t.offsets, (std::vector<int32_t>{0, 4, 8}));
  EXPECT_EQ(std::vector<double>(t.weights.begin(), t.weights.begin() + 4),
            (std::vector<double>{0.8671875, 0.8671875, 0.2265625, -0.0703125}));
  EXPECT_EQ(std::vector<double>(t.weights.begin() + 4, t.weights.end()),
            (std::vector<double>{-0.0703125, 0.2265625, 0.8671875, 0.8671875}));
  EXPECT_DOUBLE_EQ(1 / t.inverse_sums[0], 1.890625);
  EXPECT_DOUBLE_EQ(t.scaled_inverse[1], t.inverse_sums[1] / 65535);

  // At equal sizes c = i, so source i has distance 0 and weight 1. Neighbours at distance 1 get
  // Kernel(1) = 0 and are skipped, and distance 2 fails the d < 2 test, leaving one tap each.
  Taps same = catmullRomTaps(5, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(same.starts[i], i);
    ASSERT_EQ(same.offsets[i + 1] - same.offsets[i], 1);
    EXPECT_EQ(same.weights[same.offsets[i]], 1.0);
  }
}

// The height stays 1, so the vertical pass has a single weight of 1. The expected byte is the
// horizontal sum over 257-scaled grey divided by the weight sum, rounded and shifted down.
// Destination 1 uses the mirrored weights, hence 3 - k.
TEST(ResizeTest, FourToTwoUsesTheWorkedWeights) {
  const uint8_t g[4] = {10, 200, 40, 90};
  Image src = MakeNRGBA(4, 1, [&](int x, int) {
    return std::array<uint8_t, 4>{g[x], g[x], g[x], 255};
  });
  Image out = resizeNRGBA(src, 2, 1);
  const double w[4] = {0.8671875, 0.8671875, 0.2265625, -0.0703125};
  for (int i = 0; i < 2; ++i) {
    double sum = 0;
    for (int k = 0; k < 4; ++k) sum += w[k] * g[i == 0 ? k : 3 - k] * 257;
    double v = sum / 1.890625;  // on the 0..65535 scale
    uint8_t want =
        static_cast<uint8_t>(static_cast<uint32_t>(std::clamp(v + 0.5, 0.0, 65535.0)) >> 8);
    EXPECT_EQ(out.pix.data()[i * 4], want) << i;
    EXPECT_EQ(out.pix.data()[i * 4 + 3], 255);
  }
}

TEST(ResizeTest, AlphaCases) {
  std::mt19937 rng(7);
  // Hard black/white stripes: the negative lobes overshoot, and the sums
  // must be clamped instead of wrapping.
  Image stripes = MakeNRGBA(97, 61, [&](int x, int) {
    // The stripes are three columns wide, so every output pixel's footprint straddles a
    // black/white edge.
    uint8_t v = (x / 3) % 2 ? 255 : 0;
    return std::array<uint8_t, 4>{v, v, v, 255};
  });
  Image out = resizeNRGBA(stripes, 40, 25);
  int white_left = 0;
  // An opaque source must stay fully opaque after resizing.
  for (size_t i = 0; i < out.pix.size(); i += 4) EXPECT_EQ(out.pix.data()[i + 3], 255);
  Image wide = MakeNRGBA(40, 10, [](int x, int) {
    uint8_t v = x < 20 ? 0 : 255;
    return std::array<uint8_t, 4>{v, v, v, 255};
  });
  // The single edge at x = 20 maps to about x = 6.5 in 13 columns. Columns up to 4 lie in black,
  // and columns from 8 lie in white next to the negative lobe.
  Image half = resizeNRGBA(wide, 13, 4);
  for (int x = 0; x < 13; ++x) {
    uint8_t v = half.pix.data()[x * 4];
    if (x < 5) {
      EXPECT_LT(v, 20) << x;
    }
    if (x > 7) {
      EXPECT_GT(v, 235) << "overshoot above white must clamp to white, not wrap: " << x;
      ++white_left;
    }
  }
  // This ensures the white-side checks actually ran.
  EXPECT_GT(white_left, 0);

  // Alpha 0 makes the premultiplied colour 0 whatever the red byte is. The zero-alpha branch then
  // writes each channel as 0.
  Image clear = MakeNRGBA(30, 30, [&](int, int) {
    return std::array<uint8_t, 4>{static_cast<uint8_t>(rng()), 9, 9, 0};
  });
  Image cleared = resizeNRGBA(clear, 7, 11);
  for (size_t i = 0; i < cleared.pix.size(); ++i) ASSERT_EQ(cleared.pix.data()[i], 0) << i;

  // A uniform translucent colour must survive premultiplying and un-premultiplying to within one
  // step, with alpha exact.
  Image tint = MakeNRGBA(50, 40, [](int, int) {
    return std::array<uint8_t, 4>{200, 100, 30, 128};
  });
  Image tinted = resizeNRGBA(tint, 17, 9);
  for (size_t i = 0; i < tinted.pix.size(); i += 4) {
    EXPECT_NEAR(tinted.pix.data()[i], 200, 1);
    EXPECT_NEAR(tinted.pix.data()[i + 1], 100, 1);
    EXPECT_NEAR(tinted.pix.data()[i + 2], 30, 1);
    EXPECT_EQ(tinted.pix.data()[i + 3], 128);
  }
}

// resizeNRGBA returns before building a row reader when the target is empty. A plane-less Y'CbCr
// source would crash only if it were read.
TEST(ResizeTest, EmptyTargetsDoNotReadTheSource) {
  Image unreadable;  // a Y'CbCr image without planes: reading it would crash
  unreadable.format = PixelFormat::kYCbCr;
  unreadable.width = 100;
  unreadable.height = 100;
  for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-3, 4}}) {
    Image out = resizeNRGBA(unreadable, w, h);
    EXPECT_EQ(out.width, std::max(w, 0));
    EXPECT_EQ(out.height, std::max(h, 0));
    EXPECT_TRUE(out.empty());
  }
  // An empty source with a positive target yields zeroed pixels: 3 × 2 × 4 = 24 bytes.
  Image from_empty = resizeNRGBA(Image{}, 3, 2);
  ASSERT_EQ(from_empty.pix.size(), 24u);
  for (size_t i = 0; i < 24; ++i) EXPECT_EQ(from_empty.pix.data()[i], 0);
}

// A Y'CbCr image with random planes under the given subsampling.
Image RandomYCbCr(int w, int h, Subsample s, uint32_t seed) {
  std::mt19937 rng(seed);
  Image m;
  m.format = PixelFormat::kYCbCr;
  m.subsample = s;
  m.width = w;
  m.height = h;
  m.y_stride = w;
  m.y = Buffer(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < m.y.size(); ++i) m.y.data()[i] = static_cast<uint8_t>(rng());
  // The chroma planes are sized from the chroma indices of the last column and row, so the stride
  // exactly covers the subsampled width.
  m.c_stride = m.ChromaColumn(w - 1) + 1;
  size_t rows = m.ChromaRow(h - 1) + 1;
  m.cb = Buffer(m.c_stride * rows);
  m.cr = Buffer(m.c_stride * rows);
  for (size_t i = 0; i < m.cb.size(); ++i) {
    m.cb.data()[i] = static_cast<uint8_t>(rng());
    m.cr.data()[i] = static_cast<uint8_t>(rng());
  }
  return m;
}

// The same pixels as 4:4:4: each pixel's covering chroma sample copied out.
Image Expand444(const Image& m) {
  Image e;
  e.format = PixelFormat::kYCbCr;
  e.subsample = Subsample::k444;
  e.width = m.width;
  e.height = m.height;
  e.y_stride = e.c_stride = m.width;
  e.y = Buffer(static_cast<size_t>(m.width) * m.height);
  e.cb = Buffer(e.y.size());
  e.cr = Buffer(e.y.size());
  for (int y = 0; y < m.height; ++y) {
    for (int x = 0; x < m.width; ++x) {
      size_t i = static_cast<size_t>(y) * m.width + x;
      size_t ci = m.ChromaRow(y) * m.c_stride + m.ChromaColumn(x);
      e.y.data()[i] = m.y.data()[y * m.y_stride + x];
      e.cb.data()[i] = m.cb.data()[ci];
      e.cr.data()[i] = m.cr.data()[ci];
    }
  }
  return e;
}

// Under 4:4:4, 4:2:2, 4:2:0 and 4:4:0 both images go through the direct readers with the same
// per-pixel chroma, so the bytes must match exactly.
TEST(ResizeTest, YCbCrSubsamplingsReadTheCoveringChromaSample) {
  for (Subsample s : {Subsample::k444, Subsample::k422, Subsample::k420, Subsample::k440,
                      Subsample::k411, Subsample::k410}) {
    Image src = RandomYCbCr(45, 31, s, 3);
    Image expanded = Expand444(src);
    Image a = resizeNRGBA(src, 20, 13);
    Image b = resizeNRGBA(expanded, 20, 13);
    int max_diff = 0;
    for (size_t i = 0; i < a.pix.size(); ++i)
      max_diff = std::max(max_diff, std::abs(a.pix.data()[i] - b.pix.data()[i]));
    // 4:1:1 and 4:1:0 go through the generic path (alpha summed rather than
    // taken as 1), which may differ by rounding only.
    EXPECT_LE(max_diff, (s == Subsample::k411 || s == Subsample::k410) ? 1 : 0)
        << static_cast<int>(s);
  }
  // The conversion itself: one grey pixel and one saturated red.
  Image px = RandomYCbCr(1, 1, Subsample::k444, 1);
  // Cb = Cr = 128 removes all chroma, so red is (128 × 65793) >> 8 = 32896.
  px.y.data()[0] = 128, px.cb.data()[0] = 128, px.cr.data()[0] = 128;
  bool opaque = false;
  // The -1 in the alpha slot shows whether the reader wrote alpha.
  double row[4] = {0, 0, 0, -1};
  rowReader(px, opaque)(0, row);
  EXPECT_TRUE(opaque);
  EXPECT_EQ(row[0], (128 * 65793) >> 8);
  EXPECT_EQ(row[3], -1) << "opaque readers leave alpha alone";
  // With Cr = 255, cr is 127, so red is (91881 × 127) >> 8 = 45581. Green, -46802 × 127 shifted,
  // is negative and clamps to 0.
  px.y.data()[0] = 0, px.cb.data()[0] = 128, px.cr.data()[0] = 255;
  rowReader(px, opaque)(0, row);
  EXPECT_EQ(row[0], (91881 * 127) >> 8);
  EXPECT_EQ(row[1], 0) << "negative green clamped to 0";
  // Y 255 gives 255 × 65793 = 16777215. Adding the red term pushes the value past 65535 after the
  // shift.
  px.y.data()[0] = 255;
  rowReader(px, opaque)(0, row);
  EXPECT_EQ(row[0], 65535) << "clamped at the top";
}

TEST(ResizeTest, ToNRGBAAndRowReadersAgree) {
  Image gray;
  gray.format = PixelFormat::kGray;
  gray.width = 3;
  gray.height = 1;
  gray.stride = 3;
  gray.pix = Buffer(3);
  gray.pix.data()[0] = 0, gray.pix.data()[1] = 100, gray.pix.data()[2] = 255;
  Image n = toNRGBA(gray);
  // Byte 4 is the red of pixel 1 in the converted NRGBA image.
  EXPECT_EQ(n.pix.data()[4], 100);
  EXPECT_EQ(n.pix.data()[7], 255);

  Image translucent = MakeNRGBA(1, 1, [](int, int) {
    return std::array<uint8_t, 4>{200, 10, 0, 51};
  });
  bool opaque = true;
  double row[4];
  rowReader(translucent, opaque)(0, row);
  EXPECT_FALSE(opaque);
  // The NRGBA reader premultiplies in integers: 200 × 51 × 257 / 255 = 10280.
  EXPECT_EQ(row[0], 200 * 51 * 257 / 255);
  EXPECT_EQ(row[3], 51 * 257);
}

TEST(ResizeTest, ThreadsDoNotChangeTheResult) {
  std::mt19937 rng(11);
  Image src = MakeNRGBA(3001, 2003, [&](int, int) {
    uint32_t v = rng();
    return std::array<uint8_t, 4>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                  static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24 | 1)};
  });
  // A 1500 × 1001 target is 1,501,500 pixels, over the one-million threshold, so two threads
  // really split the rows.
  Image one = resizeNRGBA(src, 1500, 1001, 1);
  Image two = resizeNRGBA(src, 1500, 1001, 2);
  ASSERT_EQ(one.pix.size(), two.pix.size());
  EXPECT_EQ(std::memcmp(one.pix.data(), two.pix.data(), one.pix.size()), 0);
}

}  // namespace
}  // namespace vt::media
