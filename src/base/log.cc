/*
 * Lines get the local-time prefix and are written under one process-wide mutex, either to a test
 * sink or to standard error with raw write calls.
 */
#include "base/log.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>

namespace vt::log {
namespace {

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

Sink& CurrentSink() {
  static Sink sink;
  return sink;
}

void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;  // nowhere left to report a logging failure
    s.remove_prefix(static_cast<size_t>(n));
  }
}

void Emit(std::string_view text) {
  // Formatting happens before the lock is taken; only delivery is serialized.
  std::string line = Prefix(std::time(nullptr));
  line.append(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(Mu());
  if (CurrentSink()) {
    // The sink runs under the lock, so a sink that logs would deadlock on this non-recursive
    // mutex.
    CurrentSink()(line);
  } else {
    WriteAll(STDERR_FILENO, line);
  }
}

}  // namespace

std::string Prefix(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void Line(std::string_view text) { Emit(text); }

void FatalLine(std::string_view text) {
  Emit(text);
  // _Exit runs no destructors or atexit handlers; with no sink set, Emit has already written the
  // line with unbuffered write calls.
  std::_Exit(1);
}

Sink SetSinkForTest(Sink sink) {
  std::lock_guard lock(Mu());
  Sink old = std::move(CurrentSink());
  CurrentSink() = std::move(sink);
  return old;
}

}  // namespace vt::log
