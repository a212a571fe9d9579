// Lexical path helpers for slash-separated paths (no file-system access).
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace vt {

// The shortest equivalent path: repeated slashes folded, "." elements
// dropped, ".." resolved against earlier elements where possible. An empty
// result becomes ".".
std::string CleanPath(std::string_view path);

// Everything but the last element, cleaned: "./data/photos.db" gives "data",
// "photos.db" gives ".", "/photos.db" gives "/".
std::string DirName(std::string_view path);

// a and b joined with one slash and cleaned; an empty a gives b cleaned.
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace vt
