// Byte-to-text encodings. Byte strings are std::string.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vt {

inline const Error kErrBadEncoding = Error::New("invalid encoding");

// Standard alphabet with "=" padding.
std::string Base64Encode(std::string_view bytes);
Result<std::string> Base64Decode(std::string_view text);

// URL-safe alphabet ("-", "_"), no padding.
std::string Base64URLEncode(std::string_view bytes);
Result<std::string> Base64URLDecode(std::string_view text);

// Lower-case hexadecimal.
std::string HexEncode(std::string_view bytes);
// Accepts either case.
Result<std::string> HexDecode(std::string_view text);

}  // namespace vt
