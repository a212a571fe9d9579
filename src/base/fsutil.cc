/*
 * MakeDirs creates a path top-down by recursing on the parent before calling mkdir, and
 * TempDirectory makes a unique directory with mkdtemp and removes its tree on destruction; errors
 * carry strerror text wrapped with the failing step.
 */
#include "base/fsutil.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace vt {

Error ErrnoError(int err) { return Error::New(std::strerror(err)); }

Result<> MakeDirs(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Wrapf(ErrnoError(ENOTDIR), "mkdir {}", path);
  }
  // Create the parent first; a trailing slash or "." component is harmless.
  size_t end = path.find_last_not_of('/');
  // Trailing slashes are skipped before finding the parent, so "a/b/" gives "a"; slash > 0 avoids
  // an empty parent for "/x".
  size_t slash = end == std::string::npos ? std::string::npos : path.rfind('/', end);
  if (slash != std::string::npos && slash > 0) {
    VT_TRY(MakeDirs(path.substr(0, slash), mode));
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Lost a race with another creator, or the parent made it already.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Wrapf(ErrnoError(err), "mkdir {}", path);
  }
  return {};
}

}  // namespace vt

#include <cstdlib>
#include <filesystem>

namespace vt {

Result<TempDirectory> TempDirectory::Create(std::string_view prefix) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string templ = (base / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp rewrites the XXXXXX in templ in place, so templ then holds the created path.
  if (::mkdtemp(templ.data()) == nullptr) {
    return Wrapf(ErrnoError(errno), "mkdtemp {}", templ);
  }
  return TempDirectory(std::move(templ));
}

TempDirectory::~TempDirectory() {
  // A moved-from object has an empty path and removes nothing.
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace vt
