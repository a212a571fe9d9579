/*
 * Chooses a format by matching the data's leading bytes, in the order JPEG, PNG, GIF, HEIC, and
 * passes the data to that format's header reader or decoder. Data that matches none of them gets
 * "image: unknown format". Decode also stores the matched format's name next to the image.
 */
#include "media/decode.h"

namespace vt::media {

bool IsJPEG(std::string_view d) { return d.size() >= 3 && d.substr(0, 3) == "\xff\xd8\xff"; }
bool IsPNG(std::string_view d) {
  return d.size() >= 8 && d.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8);
}
bool IsGIF(std::string_view d) {
  return d.size() >= 6 && (d.substr(0, 6) == "GIF87a" || d.substr(0, 6) == "GIF89a");
}
bool IsHEIC(std::string_view d) {
  // HEIC needs at least 12 bytes, with "ftyp" at bytes 4–7 and one of the five listed brands at
  // bytes 8–11.
  if (d.size() < 12 || d.substr(4, 4) != "ftyp") return false;
  std::string_view brand = d.substr(8, 4);
  return brand == "heic" || brand == "heix" || brand == "hevc" || brand == "hevx" ||
         brand == "msf1";
}

vt::Result<Header> ReadHeader(std::string_view data) {
  if (IsJPEG(data)) return ReadJPEGHeader(data);
  if (IsPNG(data)) return ReadPNGHeader(data);
  if (IsGIF(data)) return ReadGIFHeader(data);
  if (IsHEIC(data)) return ReadHEICHeader(data);
  return Error::New("image: unknown format");
}

// The format name is set only after the decoder succeeds.
vt::Result<Decoded> Decode(std::string_view data, int64_t max_pixels) {
  Decoded d;
  if (IsJPEG(data)) {
    VT_ASSIGN_OR_RETURN(d.image, DecodeJPEG(data, max_pixels));
    d.format = "jpeg";
  } else if (IsPNG(data)) {
    VT_ASSIGN_OR_RETURN(d.image, DecodePNG(data, max_pixels));
    d.format = "png";
  } else if (IsGIF(data)) {
    VT_ASSIGN_OR_RETURN(d.image, DecodeGIF(data, max_pixels));
    d.format = "gif";
  } else if (IsHEIC(data)) {
    VT_ASSIGN_OR_RETURN(d.image, DecodeHEIC(data, max_pixels));
    d.format = "heic";
  } else {
    return Error::New("image: unknown format");
  }
  return d;
}

}  // namespace vt::media
