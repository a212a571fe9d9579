// The two text forms of UTC timestamps used across the system:
//   database: "YYYY-MM-DD HH:MM:SS"   (what SQLite's datetime('now') writes)
//   API:      "YYYY-MM-DDTHH:MM:SSZ"
// Both have whole seconds; finer parts of a time point are truncated.
//
// Thread safety: pure functions.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vt {

using SysTime = std::chrono::system_clock::time_point;
// Whole seconds; unlike SysTime it reaches back to year 1 (the zero time of
// records whose time is unknown).
using SysSeconds = std::chrono::sys_seconds;

inline const Error kErrBadTimestamp = Error::New("invalid timestamp");

std::string FormatDBTime(SysSeconds t);
std::string FormatAPITime(SysSeconds t);
// "YYYY-MM-DD" of the UTC calendar day.
std::string FormatUTCDate(SysSeconds t);
inline std::string FormatDBTime(SysTime t) {
  return FormatDBTime(std::chrono::floor<std::chrono::seconds>(t));
}
inline std::string FormatAPITime(SysTime t) {
  return FormatAPITime(std::chrono::floor<std::chrono::seconds>(t));
}
inline std::string FormatUTCDate(SysTime t) {
  return FormatUTCDate(std::chrono::floor<std::chrono::seconds>(t));
}

// The zero time: 0001-01-01 00:00:00 UTC.
inline constexpr SysSeconds kZeroTime =
    std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1};

// Parses the database form. Fails with kErrBadTimestamp in the chain.
Result<SysSeconds> ParseDBTime(std::string_view text);
// Parses the API form. Fails with kErrBadTimestamp in the chain.
Result<SysSeconds> ParseAPITime(std::string_view text);

// Database form to API form.
Result<std::string> DBTimeToAPI(std::string_view db_text);

}  // namespace vt
