// Decoders for the formats we accept, recognised by their signatures:
// JPEG, PNG, GIF (first frame) and HEIC (through libheif, turned by the
// container's own rotation and mirroring).
//
// Errors: plain errors with the decoder's message; callers wrap them.
// Thread safety: pure functions over the caller's bytes.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "media/image.h"

namespace vt::media {

struct Header {
  int width = 0, height = 0;
  std::string format;  // "jpeg", "png", "gif", "heic"
};

// Width, height and format, from the headers alone: no pixel data is
// decoded and no pixel memory allocated.
vt::Result<Header> ReadHeader(std::string_view data);

struct Decoded {
  Image image;
  std::string format;
};
// The whole image. Refuses images whose header gives more than max_pixels
// before allocating any pixel memory.
vt::Result<Decoded> Decode(std::string_view data, int64_t max_pixels);

// Per-format entry points (used by Decode and by the tests).
bool IsJPEG(std::string_view data);
bool IsPNG(std::string_view data);
bool IsGIF(std::string_view data);
bool IsHEIC(std::string_view data);
vt::Result<Header> ReadJPEGHeader(std::string_view data);
vt::Result<Image> DecodeJPEG(std::string_view data, int64_t max_pixels);
vt::Result<Header> ReadPNGHeader(std::string_view data);
vt::Result<Image> DecodePNG(std::string_view data, int64_t max_pixels);
vt::Result<Header> ReadGIFHeader(std::string_view data);
vt::Result<Image> DecodeGIF(std::string_view data, int64_t max_pixels);
vt::Result<Header> ReadHEICHeader(std::string_view data);
vt::Result<Image> DecodeHEIC(std::string_view data, int64_t max_pixels);

}  // namespace vt::media
