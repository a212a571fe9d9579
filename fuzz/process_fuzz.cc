// The whole image pipeline on arbitrary bytes of one format: the input's
// first bytes are replaced by the format's signature (VT_FUZZ_FORMAT) so the
// fuzzer explores that decoder. Images whose header claims more than a few
// megapixels are skipped to keep runs fast; the limit check itself is
// covered by the tests.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "media/decode.h"
#include "media/media.h"

namespace {

std::string_view Signature() {
  std::string_view f = VT_FUZZ_FORMAT;
  if (f == "jpeg") return std::string_view("\xff\xd8\xff", 3);
  if (f == "png") return std::string_view("\x89PNG\r\n\x1a\n", 8);
  if (f == "gif") return "GIF89a";
  return std::string_view(
      "\0\0\0\x18"
      "ftypheic",
      12);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string_view sig = Signature();
  if (in.size() < sig.size()) in.resize(sig.size());
  // HEIF: keep the box length the input gives, force the type and brand.
  size_t from = std::string_view(VT_FUZZ_FORMAT) == "heic" ? 4 : 0;
  in.replace(from, sig.size() - from, sig.substr(from));
  auto header = vt::media::ReadHeader(in);
  if (!header || static_cast<int64_t>(header->width) * header->height > 4'000'000) return 0;
  auto r = vt::media::Process(in, static_cast<int>(size % 4) * 90);
  if (r) {
    // Every rendition exists and the original is the input.
    if (r->Renditions.size() != 4 || r->Renditions.at("o").size() != in.size()) __builtin_trap();
  }
  return 0;
}
