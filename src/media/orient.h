// EXIF orientation codes (1..8) as 2×2 matrices, their composition with the
// owner's manual rotation, and turning an image upright.
#pragma once

#include <array>

#include "media/image.h"

namespace vt::media {

// [m0 m1; m2 m3]: output pixel (x, y) comes from source
// (x0 + m0·x + m1·y, y0 + m2·x + m3·y).
using Matrix = std::array<int, 4>;

// The matrix of a code; codes outside 1..8 count as 1.
const Matrix& orientationMatrix(int code);
// Whether the code swaps width and height.
bool swapsAxes(int code);
// The code of a manual clockwise rotation: 90 → 6, 180 → 3, 270 → 8,
// anything else → 1.
int rotationCode(int degrees);
// The code of applying file first, then rotation.
int composeOrientations(int file, int rotation);

// A kNRGBA copy of img, converted from its format (no blending).
Image toNRGBA(const Image& img);
// A kNRGBA image turned by the code (a copy for every code but 1).
Image orientNRGBA(const Image& img, int code);

}  // namespace vt::media
