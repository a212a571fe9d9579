#include "media/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace vt::media {
namespace {

// Four doubles: one RGBA pixel. GCC turns the arithmetic on it into vector
// instructions (two SSE2 or one AVX operation per pixel).
typedef double V4 __attribute__((vector_size(32)));

double Kernel(double t) {
  if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
  return ((-0.5 * t + 2.5) * t - 4) * t + 2;
}

// Unaligned access to four doubles as one vector (rows are only 8-byte
// aligned). Plain lvalues rather than functions: a function returning a
// vector would have a different ABI in the clone built without AVX.
typedef double V4u __attribute__((vector_size(32), aligned(8), may_alias));
#define VT_V4(p) (*reinterpret_cast<V4u*>(p))
#define VT_CV4(p) (*reinterpret_cast<const V4u*>(p))

// One row of a Y'CbCr image whose chroma columns each cover H pixels. The
// chroma terms are worked out once per chroma sample.
template <int H>
[[gnu::always_inline]] inline void ReadYCbCrRow(const Image& src, int y, double* row) {
  const int w = src.width;
  const uint8_t* yp = src.y.data() + static_cast<size_t>(y) * src.y_stride;
  const size_t crow = src.ChromaRow(y) * src.c_stride;
  const uint8_t* cbp = src.cb.data() + crow;
  const uint8_t* crp = src.cr.data() + crow;
  for (int x0 = 0, j = 0; x0 < w; x0 += H, ++j) {
    const int32_t cb = cbp[j] - 128, cr = crp[j] - 128;
    const int32_t rc = 91881 * cr, gc = -22554 * cb - 46802 * cr, bc = 116130 * cb;
    for (int k = 0; k < H && x0 + k < w; ++k) {
      const int32_t yy = yp[x0 + k] * 65793;
      double* px = row + static_cast<size_t>(x0 + k) * 4;
      px[0] = std::clamp((yy + rc) >> 8, 0, 65535);
      px[1] = std::clamp((yy + gc) >> 8, 0, 65535);
      px[2] = std::clamp((yy + bc) >> 8, 0, 65535);
    }
  }
}

// The two common layouts, each built for both instruction sets.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void ReadYCbCrRow1(const Image& src,
                                                                               int y, double* row) {
  ReadYCbCrRow<1>(src, y, row);
}
__attribute__((target_clones("arch=x86-64-v3", "default"))) void ReadYCbCrRow2(const Image& src,
                                                                               int y, double* row) {
  ReadYCbCrRow<2>(src, y, row);
}

}  // namespace

Taps catmullRomTaps(int dst, int src) {
  Taps t;
  if (dst <= 0) {
    t.offsets.push_back(0);
    return t;
  }
  t.starts.resize(dst);
  t.offsets.resize(static_cast<size_t>(dst) + 1);
  t.inverse_sums.resize(dst);
  t.scaled_inverse.resize(dst);
  const double scale = static_cast<double>(src) / dst;
  double support = 2, factor = 1;
  if (scale > 1) {
    support = 2 * scale;
    factor = 1 / scale;
  }
  for (int i = 0; i < dst; ++i) {
    const double c = (i + 0.5) * scale - 0.5;
    int first = static_cast<int>(std::floor(c - support));
    if (first < 0) first = 0;
    int end = static_cast<int>(std::ceil(c + support));
    if (end > src) end = src;
    if (end < first) end = first;
    t.offsets[i] = static_cast<int32_t>(t.weights.size());
    t.starts[i] = first;
    double sum = 0;
    int last = -1;  // source index of the previous non-zero weight
    for (int k = first; k < end; ++k) {
      double d = std::fabs((c - k) * factor);
      if (d >= 2) continue;
      double w = Kernel(d);
      if (w == 0) continue;
      if (last < 0) {
        t.starts[i] = k;
      } else {
        for (int z = last + 1; z < k; ++z) t.weights.push_back(0);
      }
      t.weights.push_back(w);
      sum += w;
      last = k;
    }
    t.inverse_sums[i] = 1 / sum;
    t.scaled_inverse[i] = t.inverse_sums[i] / 65535;
  }
  t.offsets[dst] = static_cast<int32_t>(t.weights.size());
  return t;
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void filterRow(const Taps& taps,
                                                                           double* out,
                                                                           const double* in,
                                                                           bool opaque) {
  const size_t n = taps.starts.size();
  const int32_t* offsets = taps.offsets.data();
  const double* weights = taps.weights.data();
  for (size_t i = 0; i < n; ++i) {
    const double* w = weights + offsets[i];
    const int count = offsets[i + 1] - offsets[i];
    const double* px = in + static_cast<size_t>(taps.starts[i]) * 4;
    V4 acc = {0, 0, 0, 0};
    for (int k = 0; k < count; ++k) acc += w[k] * VT_CV4(px + k * 4);
    V4 v = acc * taps.scaled_inverse[i];
    if (opaque) v[3] = 1;
    VT_V4(out + i * 4) = v;
  }
}

RowReader rowReader(const Image& src, bool& opaque) {
  const int w = src.width;
  switch (src.format) {
    case PixelFormat::kRGBA:
      opaque = false;
      return [&src, w](int y, double* row) {
        const uint8_t* p = src.pix.data() + static_cast<size_t>(y) * src.stride;
        for (int i = 0; i < w * 4; ++i) row[i] = p[i] * 257.0;
      };
    case PixelFormat::kNRGBA:
      opaque = false;
      return [&src, w](int y, double* row) {
        const uint8_t* p = src.pix.data() + static_cast<size_t>(y) * src.stride;
        for (int x = 0; x < w; ++x, p += 4, row += 4) {
          uint32_t a = p[3];
          row[0] = (p[0] * a * 257 / 255);
          row[1] = (p[1] * a * 257 / 255);
          row[2] = (p[2] * a * 257 / 255);
          row[3] = a * 257;
        }
      };
    case PixelFormat::kGray:
      opaque = true;
      return [&src, w](int y, double* row) {
        const uint8_t* p = src.pix.data() + static_cast<size_t>(y) * src.stride;
        for (int x = 0; x < w; ++x, row += 4) {
          double g = p[x] * 257.0;
          row[0] = g;
          row[1] = g;
          row[2] = g;
        }
      };
    case PixelFormat::kYCbCr:
      if (src.subsample != Subsample::k411 && src.subsample != Subsample::k410) {
        opaque = true;
        if (src.ChromaColumn(1) == 1) {
          return [&src](int y, double* row) { ReadYCbCrRow1(src, y, row); };
        }
        return [&src](int y, double* row) { ReadYCbCrRow2(src, y, row); };
      }
      [[fallthrough]];
    default:
      // The generic path: each pixel's colour as 16-bit premultiplied RGBA.
      opaque = false;
      return [&src, w](int y, double* row) {
        for (int x = 0; x < w; ++x, row += 4) {
          uint32_t r = 0, g = 0, b = 0, a = 0;
          if (src.format == PixelFormat::kYCbCr) {
            // A Y'CbCr colour's 16-bit RGBA: the same conversion as the
            // direct path, with alpha.
            int32_t yy = src.y.data()[static_cast<size_t>(y) * src.y_stride + x] * 65793;
            size_t ci = src.ChromaRow(y) * src.c_stride + src.ChromaColumn(x);
            int32_t cb = src.cb.data()[ci] - 128, cr = src.cr.data()[ci] - 128;
            auto widen = [](int32_t v) {
              return static_cast<uint32_t>(std::clamp(v >> 8, 0, 65535));
            };
            r = widen(yy + 91881 * cr);
            g = widen(yy - 22554 * cb - 46802 * cr);
            b = widen(yy + 116130 * cb);
            a = 0xffff;
          } else {  // kNRGBA64
            const uint8_t* p = src.pix.data() + static_cast<size_t>(y) * src.stride + x * 8;
            uint32_t nr = p[0] << 8 | p[1], ng = p[2] << 8 | p[3], nb = p[4] << 8 | p[5];
            a = p[6] << 8 | p[7];
            r = nr * a / 0xffff;
            g = ng * a / 0xffff;
            b = nb * a / 0xffff;
          }
          row[0] = r;
          row[1] = g;
          row[2] = b;
          row[3] = a;
        }
      };
  }
}

namespace {

// Destination rows [y0, y1) of the resize, each source row they need read
// and filtered once into a ring of filtered rows.
// One destination row: the weighted sum of the ring's filtered rows, capped,
// rounded to 16 bits, un-premultiplied and narrowed to 8 bits. Raw pointers
// only: this is built once per instruction set.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void VerticalRow(
    const double* const* rows, const double* w, int n, double inv, double* acc, uint8_t* dst,
    int tw) {
  const size_t row_len = static_cast<size_t>(tw) * 4;
  double* a = acc;
  {
    const double* r0 = rows[0];
    const V4 w0 = {w[0], w[0], w[0], w[0]};
    for (size_t i = 0; i < row_len; i += 4) VT_V4(a + i) = w0 * VT_CV4(r0 + i);
  }
  for (int t = 1; t < n; ++t) {
    const double* rt = rows[t];
    const V4 wt = {w[t], w[t], w[t], w[t]};
    for (size_t i = 0; i < row_len; i += 4) VT_V4(a + i) = VT_CV4(a + i) + wt * VT_CV4(rt + i);
  }
  for (int x = 0; x < tw; ++x, a += 4, dst += 4) {
    double as = a[3];
    double rs = std::min(a[0], as), gs = std::min(a[1], as), bs = std::min(a[2], as);
    auto to16 = [inv](double s) -> uint32_t {
      double f = s * inv * 65535 + 0.5;
      if (!(f > 0)) return 0;
      if (f >= 65535) return 65535;
      return static_cast<uint32_t>(static_cast<int64_t>(f));
    };
    uint32_t r = to16(rs), g = to16(gs), b = to16(bs), al = to16(as);
    if (al == 0 || al == 65535) {
      dst[0] = static_cast<uint8_t>(r >> 8);
      dst[1] = static_cast<uint8_t>(g >> 8);
      dst[2] = static_cast<uint8_t>(b >> 8);
    } else {
      dst[0] = static_cast<uint8_t>((r * 65535 / al) >> 8);
      dst[1] = static_cast<uint8_t>((g * 65535 / al) >> 8);
      dst[2] = static_cast<uint8_t>((b * 65535 / al) >> 8);
    }
    dst[3] = static_cast<uint8_t>(al >> 8);
  }
}

// Destination rows [y0, y1) of the resize, each source row they need read
// and filtered once into a ring of filtered rows.
void ResizeRows(const Taps& h, const Taps& v, const RowReader& read, bool opaque, int src_width,
                Image& out, int y0, int y1) {
  const int tw = out.width;
  // The ring size: the most source rows any destination row needs while
  // rows are produced top to bottom.
  int ring = 1, max_end = 0;
  for (int y = y0; y < y1; ++y) {
    int start = v.starts[y], n = v.offsets[y + 1] - v.offsets[y];
    max_end = std::max(max_end, start + n);
    ring = std::max(ring, max_end - start);
  }
  const size_t row_len = static_cast<size_t>(tw) * 4;
  std::vector<double> rows(row_len * ring);
  std::vector<double> src_row(static_cast<size_t>(src_width) * 4, 0.0);
  std::vector<double> acc(row_len);
  std::vector<const double*> slots(ring);
  int next = y0 < y1 ? v.starts[y0] : 0;
  for (int y = y0; y < y1; ++y) {
    const int start = v.starts[y];
    const int n = v.offsets[y + 1] - v.offsets[y];
    for (; next < start + n; ++next) {
      read(next, src_row.data());
      filterRow(h, rows.data() + static_cast<size_t>(next % ring) * row_len, src_row.data(),
                opaque);
    }
    for (int t = 0; t < n; ++t)
      slots[t] = rows.data() + static_cast<size_t>((start + t) % ring) * row_len;
    VerticalRow(slots.data(), v.weights.data() + v.offsets[y], n, v.inverse_sums[y], acc.data(),
                out.pix.data() + static_cast<size_t>(y) * out.stride, tw);
  }
}

}  // namespace

Image resizeNRGBA(const Image& src, int width, int height, int threads) {
  Image out = Image::NewNRGBA(width, height);
  if (out.empty() || src.empty()) {
    if (!out.pix.empty()) std::memset(out.pix.data(), 0, out.pix.size());
    return out;
  }
  Taps h = catmullRomTaps(width, src.width);
  Taps v = catmullRomTaps(height, src.height);
  bool opaque = false;
  RowReader read = rowReader(src, opaque);
  // Splitting pays off only for large outputs; each part reads the few
  // source rows at its edge again, the results are identical.
  const int64_t work = static_cast<int64_t>(width) * height;
  int parts = std::clamp(threads, 1, std::max(1, height / 64));
  if (work < 1'000'000) parts = 1;
  if (parts == 1) {
    ResizeRows(h, v, read, opaque, src.width, out, 0, height);
    return out;
  }
  std::vector<std::thread> pool;
  for (int p = 1; p < parts; ++p) {
    int y0 = static_cast<int>(static_cast<int64_t>(height) * p / parts);
    int y1 = static_cast<int>(static_cast<int64_t>(height) * (p + 1) / parts);
    pool.emplace_back([&, y0, y1] { ResizeRows(h, v, read, opaque, src.width, out, y0, y1); });
  }
  ResizeRows(h, v, read, opaque, src.width, out, 0, static_cast<int>(height / parts));
  for (auto& t : pool) t.join();
  return out;
}

}  // namespace vt::media
