// PNG through libpng: grey stays grey, everything else becomes RGBA at its
// own depth (8 or 16 bits), palettes and transparency chunks expanded.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "media/decode.h"

namespace vt::media {
namespace {

// Job holds the state shared between Run and the libpng callbacks, which reach it through the
// error and I/O pointers: the input view, the read position, the pixel limit, the header and image
// being built, and the row pointers. OnError fills message before it jumps, so DecodePNG can
// report libpng's text.
struct Job {
  std::string_view data;
  size_t pos = 0;
  int64_t max_pixels = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  Header header;
  Image image;
  std::vector<png_bytep> rows;
  char message[256] = {};
};

// Copies libpng's message (cut to 255 characters) and jumps back to the setjmp in Run, which frees
// both structs and returns false. libpng requires an error handler not to return.
void OnError(png_structp png, png_const_charp msg) {
  auto* j = static_cast<Job*>(png_get_error_ptr(png));
  std::snprintf(j->message, sizeof j->message, "%s", msg);
  png_longjmp(png, 1);
}
// Warnings are dropped, so only fatal errors reach message.
void OnWarning(png_structp, png_const_charp) {}

// Serves bytes from the view in the sizes libpng asks for. pos never passes data.size(), so the
// subtraction cannot underflow. A short read raises a PNG error instead of copying a partial
// block.
void Read(png_structp png, png_bytep out, png_size_t n) {
  auto* j = static_cast<Job*>(png_get_io_ptr(png));
  if (j->data.size() - j->pos < n) png_error(png, "unexpected end of data");
  std::memcpy(out, j->data.data() + j->pos, n);
  j->pos += n;
}

bool Run(Job& j) {
  j.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &j, OnError, OnWarning);
  if (j.png == nullptr) {
    std::snprintf(j.message, sizeof j.message, "out of memory");
    return false;
  }
  j.info = png_create_info_struct(j.png);
  // setjmp returns non-zero when OnError jumps back, so a failure anywhere later in Run lands
  // here. Only transformations requested before png_read_update_info take effect.
  if (j.info == nullptr || setjmp(png_jmpbuf(j.png))) {
    png_destroy_read_struct(&j.png, &j.info, nullptr);
    return false;
  }
  png_set_read_fn(j.png, &j, Read);
  // Our own limit applies; libpng's default one (1,000,000 per side) is
  // larger than anything that passes it.
  png_set_user_limits(j.png, 0x7fffffff, 0x7fffffff);
  png_read_info(j.png, j.info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(j.png, j.info, &w, &h, &depth, &color, &interlace, nullptr, nullptr);
  j.header = {static_cast<int>(w), static_cast<int>(h), "png"};
  // The product is taken in 64 bits: 70000 × 70000 is 4.9e9, which would overflow 32 bits.
  if (static_cast<int64_t>(w) * h > j.max_pixels) png_error(j.png, "image is too large");

  const bool trns = png_get_valid(j.png, j.info, PNG_INFO_tRNS) != 0;
  // Only grey of at most 8 bits without tRNS stays one byte per pixel. 16-bit grey and grey with
  // transparency become RGBA.
  const bool gray = (color == PNG_COLOR_TYPE_GRAY) && !trns && depth <= 8;
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(j.png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(j.png);
  if (trns) png_set_tRNS_to_alpha(j.png);
  Image& m = j.image;
  m.width = static_cast<int>(w);
  m.height = static_cast<int>(h);
  if (gray) {
    m.format = PixelFormat::kGray;
    m.stride = w;
  } else {
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA)
      png_set_gray_to_rgb(j.png);
    const bool wide = depth == 16;
    if (!(color & PNG_COLOR_MASK_ALPHA) && !trns)
      png_set_add_alpha(j.png, wide ? 0xffff : 0xff, PNG_FILLER_AFTER);
    m.format = wide ? PixelFormat::kNRGBA64 : PixelFormat::kNRGBA;
    m.stride = static_cast<size_t>(w) * (wide ? 8 : 4);
  }
  png_set_interlace_handling(j.png);
  png_read_update_info(j.png, j.info);
  // This confirms the transformations gave the row size the buffer was laid out for. For example,
  // 8-bit RGB of width 100 must now be 400 bytes per row.
  if (png_get_rowbytes(j.png, j.info) != m.stride) png_error(j.png, "unexpected row layout");
  m.pix = Buffer(m.stride * h);
  j.rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) j.rows[y] = m.pix.data() + y * m.stride;
  png_read_image(j.png, j.rows.data());
  png_destroy_read_struct(&j.png, &j.info, nullptr);
  return true;
}

}  // namespace

// This reads only the first chunk without checking the signature or CRC. Bytes 12..15 hold the
// chunk type, and bytes 16..23 hold the big-endian width and height.
vt::Result<Header> ReadPNGHeader(std::string_view data) {
  // The first chunk must be IHDR: its width and height are all we need.
  if (data.size() < 24) return Error::New("png: unexpected end of data");
  if (data.substr(12, 4) != "IHDR") return Error::New("png: missing IHDR");
  auto u32 = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(data[i + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(data[i + 2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(data[i + 3]));
  };
  uint32_t w = u32(16), h = u32(20);
  if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff)
    return Error::New("png: invalid image size");
  return Header{static_cast<int>(w), static_cast<int>(h), "png"};
}

// Job lives on the heap and is released on both paths. The image is moved out on success.
vt::Result<Image> DecodePNG(std::string_view data, int64_t max_pixels) {
  auto j = std::make_unique<Job>();
  j->data = data;
  j->max_pixels = max_pixels;
  if (!Run(*j)) return Error::New(std::string("png: ") + j->message);
  return std::move(j->image);
}

}  // namespace vt::media
