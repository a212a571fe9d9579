// vantoriod: the photo portfolio server.
#include <signal.h>

#include <cstdio>

#include "base/flags.h"
#include "base/log.h"
#include "base/version.h"
#include "config/config.h"
#include "db/db.h"
#include "storage/store.h"

namespace {

// Blocks the termination signals in this thread, and so in every thread
// started from here on, so that only the sigwait below receives them.
sigset_t BlockTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vt;

  bool show_version = false;
  FlagSet flags("vantoriod");
  flags.Bool("version", &show_version, "print the version and exit");
  ParseFlagsOrExit(flags, argc, argv);
  if (show_version) {
    std::printf("vantoriod %.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
    return 0;
  }

  sigset_t signals = BlockTerminationSignals();

  auto cfg = config::Load();
  if (!cfg) log::Fatal("config: {}", cfg.error());
  if (auto r = config::CheckWebOrigin(cfg->WebOrigin); !r) log::Fatal("config: {}", r.error());

  auto db = db::DB::Open(cfg->DBPath);
  if (!db) log::Fatal("db: {}", db.error());

  auto store = storage::Store::New(storage::FromAppConfig(*cfg));
  if (!store) log::Fatal("storage: {}", store.error());

  log::Info("vantoriod {} running (db: {})", kVersion, cfg->DBPath);

  int sig = 0;
  sigwait(&signals, &sig);
  log::Info("vantoriod shutting down");

  if (auto r = (*db)->Close(); !r) log::Info("db: close: {}", r.error());
  return 0;
}
