/*
 * Helpers over string_view: isspace trimming, comma splitting built on TrimSpace, strict int64
 * parsing via from_chars, and byte-wise lower-casing.
 */
#include "base/strings.h"

#include <cctype>
#include <charconv>

namespace vt {

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::vector<std::string> SplitTrimmed(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  // Using <= lets the piece after the last comma be checked: " a , ,b," yields "a" and "b", and an
  // empty s yields one empty piece that is dropped.
  while (i <= s.size()) {
    size_t j = s.find(',', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view piece = TrimSpace(s.substr(i, j - i));
    if (!piece.empty()) out.emplace_back(piece);
    i = j + 1;
  }
  return out;
}

bool ParseInt64(std::string_view s, int64_t& out) {
  const char* b = s.data();
  const char* e = s.data() + s.size();
  if (b != e && *b == '+') ++b;
  // True only after a skipped '+', so "+-1" is refused while "-1" goes on to from_chars.
  if (b != e && *b == '-' && b != s.data()) return false;  // "+-1"
  auto [ptr, ec] = std::from_chars(b, e, out);
  return b != e && ec == std::errc() && ptr == e;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  // Passing through unsigned char keeps bytes above 127 from reaching tolower as negative values.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace vt
