// The process logger: one line per call on standard error, prefixed by the
// local date and time as "YYYY/MM/DD HH:MM:SS ". Fatal() writes its line and
// ends the process with status 1 at once, running no clean-up.
//
// Thread safety: lines from concurrent callers never interleave.
#pragma once

#include <fmt/format.h>

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace vt::log {

// Writes one line (a trailing newline is added unless present).
void Line(std::string_view text);

template <class... Args>
void Info(fmt::format_string<Args...> format, Args&&... args) {
  Line(fmt::format(format, std::forward<Args>(args)...));
}

[[noreturn]] void FatalLine(std::string_view text);

template <class... Args>
[[noreturn]] void Fatal(fmt::format_string<Args...> format, Args&&... args) {
  FatalLine(fmt::format(format, std::forward<Args>(args)...));
}

// The prefix for a moment, exposed for tests: "YYYY/MM/DD HH:MM:SS ".
std::string Prefix(std::time_t when);

// Replaces the destination of whole, prefixed lines (tests only); an empty
// function restores standard error. Returns the previous sink.
using Sink = std::function<void(std::string_view line)>;
Sink SetSinkForTest(Sink sink);

}  // namespace vt::log
