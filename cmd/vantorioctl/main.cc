// vantorioctl: the owner's administration tool.
#include <cstdio>
#include <string>

#include "base/version.h"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  vantorioctl set-password <username>   set (or reset) the admin password\n"
    "  vantorioctl check                     test the storage configuration\n"
    "  vantorioctl version\n"
    "  vantorioctl apply-update [-preflight] (run by vantorio-update.service, as root)\n";

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "version" || command == "-version" || command == "--version") {
    std::printf("vantorioctl %.*s\n", static_cast<int>(vt::kVersion.size()), vt::kVersion.data());
    return 0;
  }
  if (command == "set-password" || command == "check" || command == "apply-update") {
    std::fprintf(stderr, "vantorioctl: the %s command is not available in this build yet\n",
                 command.c_str());
    return 1;
  }
  std::fputs(kUsage, stderr);
  return 1;
}
