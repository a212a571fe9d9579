// vaultctl: writes a database snapshot to the private bucket and prunes old ones.
#include <cstdint>
#include <cstdio>

#include "backup/backup.h"
#include "base/flags.h"
#include "base/log.h"
#include "base/version.h"

int main(int argc, char** argv) {
  using namespace vt;

  // Defaults to keeping 14 backups; the value is passed to RunVault without any range check.
  int64_t keep = 14;
  bool show_version = false;
  FlagSet flags("vaultctl");
  flags.Int("keep", &keep, "number of most recent backups to retain in B2; older ones are deleted");
  flags.Bool("version", &show_version, "print the version and exit");
  ParseFlagsOrExit(flags, argc, argv);
  if (show_version) {
    std::printf("vaultctl %.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
    return 0;
  }
  // Any failure is logged through log::Info and turns into exit status 1.
  if (auto r = backup::RunVault(keep); !r) {
    log::Info("{}", r.error());
    return 1;
  }
  log::Info("backup complete");
  return 0;
}
