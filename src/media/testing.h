// Fixture makers for tests and benchmarks: small real image files written
// with the same libraries that read them, and EXIF blocks built tag by tag.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "media/image.h"

namespace vt::media::testutil {

// An 8-bit NRGBA image filled by f(x, y) → {r, g, b, a}.
template <class F>
Image MakeNRGBA(int w, int h, F f) {
  Image m = Image::NewNRGBA(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      auto c = f(x, y);
      uint8_t* p = m.pix.data() + static_cast<size_t>(y) * m.stride + x * 4;
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[2];
      p[3] = c[3];
    }
  }
  return m;
}

// One EXIF tag: the value bytes are given already encoded in the block's
// byte order by the helpers below.
struct Tag {
  uint16_t tag, type;
  uint32_t count;
  std::string value;
};
struct ExifLayout {
  bool big_endian = false;
  std::vector<Tag> ifd0, exif, gps, maker_note;  // maker_note: an IFD inside MakerNote
};
Tag Ascii(uint16_t tag, const std::string& text);  // NUL added
Tag Short(uint16_t tag, uint16_t v, bool big_endian = false);
Tag Long(uint16_t tag, std::vector<int32_t> v, bool big_endian = false, bool is_signed = false);
Tag Rationals(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> v, bool big_endian = false);
// TIFF data (starting with the byte-order mark) holding the directories.
std::string BuildTIFF(const ExifLayout& layout);

enum class Chroma { k444, k422, k420, k440, k411 };
// A JPEG of the image's RGB (alpha ignored); grey when gray is set. exif, if
// not empty, is TIFF data stored in an APP1 "Exif" segment.
std::string EncodeJPEG(const Image& nrgba, int quality, Chroma chroma = Chroma::k420,
                       const std::string& exif = "", bool gray = false);
// A CMYK JPEG of the image's RGB, written the way Adobe's programs do
// (inverted values, with an Adobe marker).
std::string EncodeCMYKJPEG(const Image& nrgba);
// A PNG of an NRGBA image (8-bit RGBA), or its grey channel, or 16-bit RGBA.
std::string EncodePNG(const Image& nrgba, bool gray = false, bool sixteen = false);
// A GIF of the image quantised to a 6×6×6 colour cube; pixels with alpha 0
// become the transparent index. frames > 1 appends further (black) frames.
std::string EncodeGIF(const Image& nrgba, int frames = 1);
// A HEIC file through libheif's HEVC encoder, with the Exif item if given.
std::string EncodeHEIC(const Image& nrgba, const std::string& exif_tiff = "");

}  // namespace vt::media::testutil
