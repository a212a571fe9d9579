// Small file-system helpers over POSIX calls, with errors as values.
//
// Thread safety: functions are safe to call concurrently (on different paths).
#pragma once

#include <sys/types.h>

#include <string>

#include "base/error.h"

namespace vt {

// Creates path and any missing parents with mode (before the umask);
// existing directories are fine. Errors read "mkdir <dir>: <reason>".
Result<> MakeDirs(const std::string& path, mode_t mode);

// The text of an errno value, as an error.
Error ErrnoError(int err);

}  // namespace vt
