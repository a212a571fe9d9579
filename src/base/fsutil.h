// Small file-system helpers over POSIX calls, with errors as values.
//
// Thread safety: functions are safe to call concurrently (on different paths).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace vt {

// Creates path and any missing parents with mode (before the umask);
// existing directories are fine. Errors read "mkdir <dir>: <reason>".
Result<> MakeDirs(const std::string& path, mode_t mode);

// The text of an errno value, as an error.
Error ErrnoError(int err);

}  // namespace vt

namespace vt {

// A new directory "<system temp dir>/<prefix><random suffix>", removed with
// everything in it when the object goes away.
class TempDirectory {
 public:
  static Result<TempDirectory> Create(std::string_view prefix);
  TempDirectory(TempDirectory&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  TempDirectory& operator=(TempDirectory&&) = delete;
  ~TempDirectory();
  const std::string& path() const { return path_; }

 private:
  explicit TempDirectory(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace vt
