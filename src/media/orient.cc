/*
 * Orientation codes 1 to 8 map to 2x2 matrices of 0 and ±1, and codes outside that range count as
 * 1 everywhere. Composing two codes multiplies their matrices and looks the product up in the
 * table. orientNRGBA applies a matrix by walking the source with fixed byte steps per output
 * column and row. toNRGBA brings any decoded layout to 8-bit straight-alpha RGBA so it can be
 * copied, resized or oriented.
 */
#include "media/orient.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/resize.h"

namespace vt::media {
namespace {

// Read as {m0, m1, m2, m3}: one output step right moves m0 source pixels across and m2 rows down,
// and one output step down moves m1 across and m3 down.
constexpr std::array<Matrix, 9> kMatrices = {{
    {1, 0, 0, 1},    // (unused: 0 counts as 1)
    {1, 0, 0, 1},    // 1
    {-1, 0, 0, 1},   // 2 mirror left-right
    {-1, 0, 0, -1},  // 3 turn 180°
    {1, 0, 0, -1},   // 4 mirror top-bottom
    {0, 1, 1, 0},    // 5 transpose
    {0, 1, -1, 0},   // 6 turn 90° clockwise
    {0, -1, -1, 0},  // 7 transverse
    {0, -1, 1, 0},   // 8 turn 90° counter-clockwise
}};

int Clamp(int code) { return code >= 1 && code <= 8 ? code : 1; }

}  // namespace

const Matrix& orientationMatrix(int code) { return kMatrices[Clamp(code)]; }

bool swapsAxes(int code) { return orientationMatrix(code)[0] == 0; }

int rotationCode(int degrees) {
  switch (degrees) {
    case 90:
      return 6;
    case 180:
      return 3;
    case 270:
      return 8;
    default:
      return 1;
  }
}

// Example: file 6 with a 90° rotation, also 6, gives {0*0+1*-1, 0, 0, -1*1} = {-1, 0, 0, -1},
// which is code 3. The eight matrices are closed under multiplication, so the abort is reached
// only if the table changes.
int composeOrientations(int file, int rotation) {
  const Matrix& a = orientationMatrix(file);
  const Matrix& b = orientationMatrix(rotation);
  Matrix p = {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
              a[2] * b[1] + a[3] * b[3]};
  for (int code = 1; code <= 8; ++code) {
    if (kMatrices[code] == p) return code;
  }
  std::fputs("media: orientations do not compose to an orientation\n", stderr);
  std::abort();
}

Image toNRGBA(const Image& img) {
  Image out = Image::NewNRGBA(img.width, img.height);
  // Through the 16-bit premultiplied reader, then back: exact for every
  // format we decode (8-bit values survive the round trip).
  bool opaque = false;
  RowReader read = rowReader(img, opaque);
  std::vector<double> row(static_cast<size_t>(img.width) * 4, 0.0);
  for (int y = 0; y < img.height; ++y) {
    read(y, row.data());
    uint8_t* dst = out.pix.data() + static_cast<size_t>(y) * out.stride;
    for (int x = 0; x < img.width; ++x) {
      uint32_t r = static_cast<uint32_t>(row[x * 4]), g = static_cast<uint32_t>(row[x * 4 + 1]),
               b = static_cast<uint32_t>(row[x * 4 + 2]);
      uint32_t a = opaque ? 65535 : static_cast<uint32_t>(row[x * 4 + 3]);
      // Values arrive premultiplied, so partly transparent pixels are divided back by alpha.
      // r*65535 stays below 2^32 because r is at most 65535.
      if (a != 0 && a != 65535) {
        r = r * 65535 / a;
        g = g * 65535 / a;
        b = b * 65535 / a;
      }
      dst[x * 4] = static_cast<uint8_t>(r >> 8);
      dst[x * 4 + 1] = static_cast<uint8_t>(g >> 8);
      dst[x * 4 + 2] = static_cast<uint8_t>(b >> 8);
      dst[x * 4 + 3] = static_cast<uint8_t>(a >> 8);
    }
  }
  return out;
}

Image orientNRGBA(const Image& img, int code) {
  const Matrix& m = orientationMatrix(code);
  const bool swap = m[0] == 0;
  Image out = Image::NewNRGBA(swap ? img.height : img.width, swap ? img.width : img.height);
  if (out.empty()) return out;
  // Starts at the source pixel that lands at output (0,0). For code 6 on abc/def that is d (x0 0,
  // y0 1); step_x is one row up and step_y one pixel right, giving da/eb/fc.
  const int x0 = (m[0] < 0 || m[1] < 0) ? img.width - 1 : 0;
  const int y0 = (m[2] < 0 || m[3] < 0) ? img.height - 1 : 0;
  // Source offsets in bytes per output step along x and along y.
  const ptrdiff_t step_x = m[0] * 4 + m[2] * static_cast<ptrdiff_t>(img.stride);
  const ptrdiff_t step_y = m[1] * 4 + m[3] * static_cast<ptrdiff_t>(img.stride);
  const uint8_t* origin = img.pix.data() + static_cast<size_t>(y0) * img.stride + x0 * 4;
  for (int y = 0; y < out.height; ++y) {
    const uint8_t* s = origin + step_y * y;
    uint8_t* d = out.pix.data() + static_cast<size_t>(y) * out.stride;
    for (int x = 0; x < out.width; ++x, s += step_x, d += 4) std::memcpy(d, s, 4);
  }
  return out;
}

}  // namespace vt::media
