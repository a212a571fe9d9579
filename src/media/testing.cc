/*
 * Builds test inputs: TIFF byte strings with IFD0 and optional Exif, maker-note and GPS
 * directories, assembled from Tag values, and encoded images as strings. The encoders use libjpeg,
 * libpng, giflib and libheif, each reading the source as four bytes per pixel at m.stride.
 * BuildTIFF writes IFD0 first with zero placeholders for the sub-directory pointers, then appends
 * each sub-directory and patches the placeholder with its offset. Offsets are counted from the
 * start of the TIFF header. The JPEG and HEIC encoders can embed that TIFF data as Exif.
 */
#include "media/testing.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace vt::media::testutil {
namespace {

// With be set the high byte goes first, otherwise the low byte.
void Put16(std::string& s, uint16_t v, bool be) {
  if (be) {
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v));
  } else {
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
  }
}
// For example, 0x01020304 is written as 01 02 03 04 big-endian and 04 03 02 01 little-endian.
void Put32(std::string& s, uint32_t v, bool be) {
  if (be) {
    Put16(s, static_cast<uint16_t>(v >> 16), true);
    Put16(s, static_cast<uint16_t>(v), true);
  } else {
    Put16(s, static_cast<uint16_t>(v), false);
    Put16(s, static_cast<uint16_t>(v >> 16), false);
  }
}
// Overwrites four bytes already written, used to fill in placeholders once their targets are
// known.
void Set32(std::string& s, size_t pos, uint32_t v, bool be) {
  std::string t;
  Put32(t, v, be);
  s.replace(pos, 4, t);
}

// Writes one directory at the end of out; returns its offset. Values larger
// than four bytes follow the directory.
size_t WriteIFD(std::string& out, const std::vector<Tag>& tags, bool be,
                std::vector<std::pair<uint16_t, size_t>>* entry_positions = nullptr) {
  // An IFD is a 2-byte count, 12 bytes per entry and a 4-byte next-directory offset (always 0
  // here). For three tags at offset 8, values start at 8 + 2 + 36 + 4 = 50.
  size_t start = out.size();
  Put16(out, static_cast<uint16_t>(tags.size()), be);
  size_t data = start + 2 + tags.size() * 12 + 4;
  std::string values;
  for (const Tag& t : tags) {
    // Each entry's start is recorded so callers can patch its count at +4 or its value field at
    // +8.
    if (entry_positions) entry_positions->push_back({t.tag, out.size()});
    Put16(out, t.tag, be);
    Put16(out, t.type, be);
    Put32(out, t.count, be);
    // Values of up to four bytes sit in the entry itself, zero-padded.
    if (t.value.size() <= 4) {
      std::string v = t.value;
      v.resize(4, '\0');
      out += v;
    } else {
      Put32(out, static_cast<uint32_t>(data + values.size()), be);
      values += t.value;
      // Each out-of-line value is padded to even length, so the next one starts at an even offset.
      if (values.size() % 2) values.push_back('\0');
    }
  }
  Put32(out, 0, be);
  out += values;
  return start;
}

}  // namespace

// Type 2 (ASCII): the count includes the terminating NUL.
Tag Ascii(uint16_t tag, const std::string& text) {
  return {tag, 2, static_cast<uint32_t>(text.size() + 1), text + '\0'};
}
Tag Short(uint16_t tag, uint16_t v, bool be) {
  std::string s;
  Put16(s, v, be);
  return {tag, 3, 1, s};
}
// Type 4 (LONG) or, with is_signed, type 9 (SLONG).
Tag Long(uint16_t tag, std::vector<int32_t> v, bool be, bool is_signed) {
  std::string s;
  for (int32_t x : v) Put32(s, static_cast<uint32_t>(x), be);
  return {tag, static_cast<uint16_t>(is_signed ? 9 : 4), static_cast<uint32_t>(v.size()), s};
}
// Type 5 (RATIONAL): each pair is a numerator and denominator of four bytes each.
Tag Rationals(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> v, bool be) {
  std::string s;
  for (auto [n, d] : v) {
    Put32(s, n, be);
    Put32(s, d, be);
  }
  return {tag, 5, static_cast<uint32_t>(v.size()), s};
}

std::string BuildTIFF(const ExifLayout& layout) {
  const bool be = layout.big_endian;
  // The byte-order mark and 42, then offset 8, where IFD0 begins right after the header.
  std::string out = be ? std::string("MM\0*", 4) : std::string("II*\0", 4);
  Put32(out, 8, be);
  std::vector<Tag> ifd0 = layout.ifd0;
  // Pointers to the sub-directories, patched once they are written.
  if (!layout.exif.empty() || !layout.maker_note.empty()) ifd0.push_back(Long(0x8769, {0}, be));
  if (!layout.gps.empty()) ifd0.push_back(Long(0x8825, {0}, be));
  std::vector<std::pair<uint16_t, size_t>> pos0;
  WriteIFD(out, ifd0, be, &pos0);
  // Writes the sub-directory's offset into the value field of IFD0's pointer entry.
  auto patch = [&](uint16_t tag, size_t target) {
    for (auto [t, p] : pos0)
      if (t == tag) Set32(out, p + 8, static_cast<uint32_t>(target), be);
  };
  if (!layout.exif.empty() || !layout.maker_note.empty()) {
    std::vector<Tag> exif = layout.exif;
    size_t note_entry = 0;
    // The maker note starts as an 8-byte undefined value so that it is stored out of line. Its
    // count and offset are then patched to cover the maker-note directory written after the Exif
    // IFD.
    if (!layout.maker_note.empty()) exif.push_back({0x927C, 7, 0, std::string(8, 'x')});
    std::vector<std::pair<uint16_t, size_t>> pos;
    patch(0x8769, WriteIFD(out, exif, be, &pos));
    if (!layout.maker_note.empty()) {
      for (auto [t, p] : pos)
        if (t == 0x927C) note_entry = p;
      size_t note = WriteIFD(out, layout.maker_note, be);
      // The count becomes the maker-note directory's full size, including its out-of-line values.
      Set32(out, note_entry + 4, static_cast<uint32_t>(out.size() - note), be);
      Set32(out, note_entry + 8, static_cast<uint32_t>(note), be);
    }
  }
  if (!layout.gps.empty()) patch(0x8825, WriteIFD(out, layout.gps, be));
  return out;
}

namespace {

// A JPEG of m through libjpeg: convert turns one NRGBA row into the row of
// the given colour space; configure may change the settings after the
// defaults; exif (TIFF data) goes into an APP1 segment.
std::string WriteJPEG(const Image& m, J_COLOR_SPACE space, int components, int quality,
                      const std::function<void(jpeg_compress_struct&)>& configure,
                      const std::function<void(const uint8_t*, uint8_t*)>& convert,
                      const std::string& exif) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = m.width;
  c.image_height = m.height;
  c.input_components = components;
  c.in_color_space = space;
  // jpeg_set_defaults reads in_color_space, so the colour space must be set first. configure runs
  // after the defaults so its settings win.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (configure) configure(c);
  jpeg_start_compress(&c, TRUE);
  // libjpeg accepts markers only after jpeg_start_compress and before the first scanline.
  if (!exif.empty()) {
    std::string app1 = std::string("Exif\0\0", 6) + exif;
    jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                      static_cast<unsigned>(app1.size()));
  }
  // Each row is rebuilt with components bytes per pixel from the four-byte source pixels.
  std::vector<uint8_t> row(static_cast<size_t>(m.width) * components);
  while (c.next_scanline < c.image_height) {
    const uint8_t* p = m.pix.data() + c.next_scanline * m.stride;
    for (int x = 0; x < m.width; ++x) convert(p + x * 4, &row[static_cast<size_t>(x) * components]);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The output is copied out, and the buffer jpeg_mem_dest allocated is freed.
  std::string out(reinterpret_cast<char*>(buf), size);
  free(buf);
  return out;
}

}  // namespace

std::string EncodeJPEG(const Image& m, int quality, Chroma chroma, const std::string& exif,
                       bool gray) {
  // Only the luma factors vary, and chroma stays at 1 × 1. For example, k420 gives Y 2 × 2, so one
  // chroma sample covers each 2 × 2 luma block, and k411 gives 4 × 1.
  auto sampling = [chroma](jpeg_compress_struct& c) {
    int h = 2, v = 2;
    switch (chroma) {
      case Chroma::k444:
        h = 1, v = 1;
        break;
      case Chroma::k422:
        h = 2, v = 1;
        break;
      case Chroma::k420:
        h = 2, v = 2;
        break;
      case Chroma::k440:
        h = 1, v = 2;
        break;
      case Chroma::k411:
        h = 4, v = 1;
        break;
    }
    c.comp_info[0].h_samp_factor = h;
    c.comp_info[0].v_samp_factor = v;
    c.comp_info[1].h_samp_factor = c.comp_info[1].v_samp_factor = 1;
    c.comp_info[2].h_samp_factor = c.comp_info[2].v_samp_factor = 1;
  };
  // The grey JPEG takes each pixel's red byte and keeps the default sampling.
  if (gray) {
    return WriteJPEG(
        m, JCS_GRAYSCALE, 1, quality, nullptr,
        [](const uint8_t* p, uint8_t* out) { out[0] = p[0]; }, exif);
  }
  return WriteJPEG(
      m, JCS_RGB, 3, quality, sampling,
      [](const uint8_t* p, uint8_t* out) { std::memcpy(out, p, 3); }, exif);
}

// k is 255 minus the largest channel, and each ink is what remains after k, scaled by 255 / (255 -
// k). Pure red gives k 0 and inks 0, 255, 255, stored as 255, 0, 0, 255. Black gives k 255, where
// ink is 0 to avoid dividing by zero.
std::string EncodeCMYKJPEG(const Image& m) {
  return WriteJPEG(
      m, JCS_CMYK, 4, 95, nullptr,
      [](const uint8_t* p, uint8_t* out) {
        int r = p[0], g = p[1], b = p[2];
        int k = 255 - std::max({r, g, b});
        auto ink = [&](int v) { return k == 255 ? 0 : (255 - v - k) * 255 / (255 - k); };
        // Inverted, as Adobe stores CMYK.
        out[0] = static_cast<uint8_t>(255 - ink(r));
        out[1] = static_cast<uint8_t>(255 - ink(g));
        out[2] = static_cast<uint8_t>(255 - ink(b));
        out[3] = static_cast<uint8_t>(255 - k);
      },
      "");
}

std::string EncodePNG(const Image& m, bool gray, bool sixteen) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::string out;
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  // Grey output writes each pixel's red byte. Otherwise all four bytes are written as RGBA.
  png_set_IHDR(png, info, m.width, m.height, sixteen ? 16 : 8,
               gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const int channels = gray ? 1 : 4;
  std::vector<uint8_t> row(static_cast<size_t>(m.width) * channels * (sixteen ? 2 : 1));
  for (int y = 0; y < m.height; ++y) {
    const uint8_t* p = m.pix.data() + static_cast<size_t>(y) * m.stride;
    size_t k = 0;
    for (int x = 0; x < m.width; ++x) {
      for (int c = 0; c < channels; ++c) {
        uint8_t v = p[x * 4 + c];
        row[k++] = v;
        // For example, 200 becomes 0xC8C8, or 51400.
        if (sixteen) row[k++] = v;  // v × 257
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string EncodeGIF(const Image& m, int frames) {
  std::string out;
  int err = 0;
  GifFileType* g = EGifOpen(
      &out,
      [](GifFileType* f, const GifByteType* data, int n) {
        static_cast<std::string*>(f->UserData)->append(reinterpret_cast<const char*>(data), n);
        return n;
      },
      &err);
  if (g == nullptr) throw std::runtime_error("EGifOpen");
  GifColorType colors[256] = {};
  // Entries 0..215 form a 6 × 6 × 6 colour cube with levels 0, 51, …, 255. Index 255 stays black
  // and serves as the transparent index.
  for (int i = 0; i < 216; ++i) {
    colors[i].Red = static_cast<GifByteType>((i / 36) * 51);
    colors[i].Green = static_cast<GifByteType>((i / 6 % 6) * 51);
    colors[i].Blue = static_cast<GifByteType>((i % 6) * 51);
  }
  ColorMapObject* map = GifMakeMapObject(256, colors);
  // Version 89a is needed for the graphics control extensions written per frame.
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, m.width, m.height, 8, 0, map);
  const int transparent = 255;
  // Only the first frame carries the image. Every later frame is entirely index 0, so there is a
  // visible change between frames.
  for (int f = 0; f < frames; ++f) {
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = transparent;
    gcb.DelayTime = 10;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(g, 0, 0, m.width, m.height, false, nullptr);
    std::vector<GifPixelType> line(m.width);
    for (int y = 0; y < m.height; ++y) {
      const uint8_t* p = m.pix.data() + static_cast<size_t>(y) * m.stride;
      for (int x = 0; x < m.width; ++x, p += 4) {
        if (f > 0) {
          line[x] = 0;
        } else if (p[3] == 0) {
          line[x] = transparent;
        } else {
          // q rounds to the nearest cube level: 200 gives (225) / 51 = 4, meaning 204.
          auto q = [](uint8_t v) { return (v + 25) / 51; };
          line[x] = static_cast<GifPixelType>(q(p[0]) * 36 + q(p[1]) * 6 + q(p[2]));
        }
      }
      EGifPutLine(g, line.data(), m.width);
    }
  }
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return out;
}

// The HEIC is encoded as 8-bit interleaved RGB at quality 90, so alpha is dropped. libheif errors
// are thrown as std::runtime_error.
std::string EncodeHEIC(const Image& m, const std::string& exif_tiff) {
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  heif_error e = heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc);
  if (e.code != heif_error_Ok) throw std::runtime_error(e.message);
  heif_encoder_set_lossy_quality(enc, 90);
  heif_image* img = nullptr;
  heif_image_create(m.width, m.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
  heif_image_add_plane(img, heif_channel_interleaved, m.width, m.height, 8);
  int stride = 0;
  uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
  for (int y = 0; y < m.height; ++y) {
    for (int x = 0; x < m.width; ++x) {
      // The first three bytes of each source pixel are copied into the plane at libheif's own
      // stride.
      std::memcpy(p + y * stride + x * 3, m.pix.data() + y * m.stride + x * 4, 3);
    }
  }
  heif_image_handle* handle = nullptr;
  e = heif_context_encode_image(ctx, img, enc, nullptr, &handle);
  if (e.code != heif_error_Ok) throw std::runtime_error(e.message);
  if (!exif_tiff.empty()) {
    // libheif adds the 4-byte offset in front of the block itself.
    e = heif_context_add_exif_metadata(ctx, handle, exif_tiff.data(),
                                       static_cast<int>(exif_tiff.size()));
    if (e.code != heif_error_Ok) throw std::runtime_error(e.message);
  }
  std::string out;
  heif_writer writer{};
  writer.writer_api_version = 1;
  // The writer appends each block libheif emits to the string passed as userdata and reports
  // success.
  writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
  };
  heif_context_write(ctx, &writer, &out);
  // The handle, image, encoder and context are released after writing.
  heif_image_handle_release(handle);
  heif_image_release(img);
  heif_encoder_release(enc);
  heif_context_free(ctx);
  return out;
}

}  // namespace vt::media::testutil
