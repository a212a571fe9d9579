// Small text helpers shared across libraries.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// Without leading and trailing ASCII white space.
std::string_view TrimSpace(std::string_view s);

// s split at every ",", each piece trimmed, empty pieces dropped.
std::vector<std::string> SplitTrimmed(std::string_view s);

// A signed decimal integer with an optional leading sign and nothing else;
// false for anything else, including values out of range.
bool ParseInt64(std::string_view s, int64_t& out);

std::string ToLower(std::string_view s);

}  // namespace vt
