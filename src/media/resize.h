// Separable Catmull-Rom resampling in double precision on premultiplied
// 16-bit-scaled values. The only resampler of the system: every downscaled
// rendition comes from here.
//
// Thread safety: pure functions over values owned by the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "media/image.h"

namespace vt::media {

// Filter taps of one axis for a destination length D and source length S.
struct Taps {
  std::vector<int32_t> starts;         // D entries: first source index of each destination
  std::vector<int32_t> offsets;        // D + 1 entries into weights
  std::vector<double> weights;         // flat list, destination after destination
  std::vector<double> inverse_sums;    // 1 / sum of each destination's weights
  std::vector<double> scaled_inverse;  // inverse sum / 65535
};

Taps catmullRomTaps(int dst, int src);

// Filters one source row (four doubles per pixel, premultiplied, 0..65535)
// into out (four doubles per destination pixel, 0..1 scale). With opaque
// set the alpha of the input is ignored and 1 is written.
void filterRow(const Taps& taps, double* out, const double* in, bool opaque);

// Fills row (four doubles per pixel) with source row y of the image as
// premultiplied values on the 0..65535 scale. Opaque readers leave the
// alpha slots alone.
using RowReader = std::function<void(int y, double* row)>;
RowReader rowReader(const Image& src, bool& opaque);

// src scaled to exactly width × height as a new kNRGBA image. A target that
// is not positive, or an empty source, gives a transparent black image of
// the target size (0 for negative sizes) without reading the source.
// Large targets use up to `threads` threads (the result does not depend on
// the number).
Image resizeNRGBA(const Image& src, int width, int height, int threads = 1);

}  // namespace vt::media
