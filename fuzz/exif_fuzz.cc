// The camera metadata reader on arbitrary bytes: it must never crash, read
// outside the input or loop, whatever the input claims.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  vt::media::EXIFData x = vt::media::extractEXIF(in);
  // Bare TIFF data, whatever the first bytes said.
  if (size >= 4) {
    std::string tiff = (data[0] & 1) ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    tiff.append(in.substr(4));
    x = vt::media::extractEXIF(tiff);
  }
  return x.orientation >= 0 ? 0 : 0;
}
