// vantorioctl: the owner's administration tool.
#include <chrono>
#include <cstdio>
#include <string>

#include "base/log.h"
#include "base/version.h"
#include "config/config.h"
#include "storage/store.h"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  vantorioctl set-password <username>   set (or reset) the admin password\n"
    "  vantorioctl check                     test the storage configuration\n"
    "  vantorioctl version\n"
    "  vantorioctl apply-update [-preflight] (run by vantorio-update.service, as root)\n";

// Runs the storage self-test and prints one line per step.
int checkStorage() {
  using namespace vt;
  auto cfg = config::Load();
  if (!cfg) log::Fatal("config: {}", cfg.error());
  auto store = storage::Store::New(storage::FromAppConfig(*cfg));
  if (!store) log::Fatal("storage: {}", store.error());
  Context ctx = Context::WithTimeout(Context::Background(), std::chrono::seconds(120));
  int status = 0;
  for (const auto& step : (*store)->Check(ctx)) {
    if (step.Err) {
      std::printf("FAIL  %s: %s\n", step.Step.c_str(), step.Err->c_str());
      status = 1;
    } else {
      std::printf("ok    %s\n", step.Step.c_str());
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "version" || command == "-version" || command == "--version") {
    std::printf("vantorioctl %.*s\n", static_cast<int>(vt::kVersion.size()), vt::kVersion.data());
    return 0;
  }
  if (command == "check") return checkStorage();
  if (command == "set-password" || command == "apply-update") {
    std::fprintf(stderr, "vantorioctl: the %s command is not available in this build yet\n",
                 command.c_str());
    return 1;
  }
  std::fputs(kUsage, stderr);
  return 1;
}
