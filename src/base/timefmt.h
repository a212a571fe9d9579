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

inline const Error kErrBadTimestamp = Error::New("invalid timestamp");

std::string FormatDBTime(SysTime t);
std::string FormatAPITime(SysTime t);
// "YYYY-MM-DD" of the UTC calendar day.
std::string FormatUTCDate(SysTime t);

// Parses the database form. Fails with kErrBadTimestamp in the chain.
Result<SysTime> ParseDBTime(std::string_view text);
// Parses the API form. Fails with kErrBadTimestamp in the chain.
Result<SysTime> ParseAPITime(std::string_view text);

// Database form to API form.
Result<std::string> DBTimeToAPI(std::string_view db_text);

}  // namespace vt
