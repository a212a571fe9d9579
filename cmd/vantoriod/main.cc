// vantoriod: the photo portfolio server.
#include <signal.h>

#include <cstdio>
#include <thread>

#include "albums/albums.h"
#include "alerts/notifier.h"
#include "auth/auth.h"
#include "backup/backup.h"
#include "base/flags.h"
#include "base/log.h"
#include "base/version.h"
#include "config/config.h"
#include "db/db.h"
#include "http/app.h"
#include "http/server.h"
#include "people/people.h"
#include "photos/photos.h"
#include "settings/settings.h"
#include "storage/store.h"
#include "tags/tags.h"
#include "views/views.h"

namespace {

// Blocks the termination signals in this thread, and so in every thread
// started from here on, so that only the signal thread receives them.
sigset_t BlockTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // pthread_sigmask changes only the calling thread's mask; threads inherit it when they are
  // created.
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

  // Called first, before the configuration, database or server can start threads; a thread left
  // unblocked could take SIGINT or SIGTERM with the default action and end the process without a
  // graceful shutdown.
  sigset_t signals = BlockTerminationSignals();

  auto cfg = config::Load();
  if (!cfg) log::Fatal("config: {}", cfg.error());
  // The web origin gets a further check beyond what Load does.
  if (auto r = config::CheckWebOrigin(cfg->WebOrigin); !r) log::Fatal("config: {}", r.error());

  auto db = db::DB::Open(cfg->DBPath);
  if (!db) log::Fatal("db: {}", db.error());

  auto store = storage::Store::New(storage::FromAppConfig(*cfg));
  if (!store) log::Fatal("storage: {}", store.error());

  // Every service is built from the same opened database, and all of them live in main until the
  // process exits.
  auth::Service auth(cfg->SessionSecret, **db);
  photos::StoreStorer storer(**store);
  photos::Service photo_service(**db, storer);
  // The viewer hash key is derived from the session secret instead of being configured separately.
  views::Service view_service(**db, views::deriveViewerHashKey(cfg->SessionSecret));
  settings::Service settings_service(**db);
  tags::Service tag_service(**db);
  people::Service people_service(**db);
  albums::Service album_service(**db);
  backup::Service backup(**db);
  auto notifier = alerts::NewNotifier(cfg->AlertWebhookURL);
  http::Activity activity;

  http::Deps deps;
  deps.DB = db->get();
  deps.Auth = &auth;
  deps.Photos = &photo_service;
  deps.Views = &view_service;
  deps.Settings = &settings_service;
  deps.Tags = &tag_service;
  deps.People = &people_service;
  deps.Albums = &album_service;
  deps.Backup = &backup;
  deps.Storage = store->get();
  deps.Alerts = notifier.get();
  deps.WebOrigin = cfg->WebOrigin;
  deps.Activity = &activity;
  deps.ClientIPHeader = cfg->ClientIPHeader;
  deps.BodyLimitBytes = cfg->BodyLimitBytes;
  // The ping lambda captures settings_service by reference; both live until the process ends.
  deps.Ping = [&settings_service](const Context& ctx) { return settings_service.Ping(ctx); };
  http::App app(std::move(deps));

  // Any configured TLS domain stops startup before a socket is opened.
  if (!cfg->TLSDomains.empty()) log::Fatal("listen: HTTPS with TLS_DOMAIN is not available yet");

  // The server takes its body limit from the app and passes each request to App::Handle.
  http::Server server(http::ServerOptions{.body_limit = app.BodyLimit()},
                      [&app](http::Request& r) { return app.Handle(r); });
  if (auto r = server.Listen(cfg->HTTPAddr); !r) log::Fatal("listen: {}", r.error());

  std::thread signal_thread([&] {
    int sig = 0;
    // Waits until SIGINT or SIGTERM arrives; because both are blocked in every thread, this call
    // is what receives them.
    sigwait(&signals, &sig);
    log::Info("vantoriod shutting down");
    // Shutdown gets a 30-second grace period, and a false result only produces a log line.
    if (!server.Shutdown(std::chrono::seconds(30))) {
      log::Info("shutdown: context deadline exceeded");
    }
  });

  log::Info("vantoriod {} listening on {} (db: {})", kVersion, cfg->HTTPAddr, cfg->DBPath);
  // Run blocks this thread; the join that follows means the database is closed only after the
  // signal thread has finished Shutdown.
  server.Run();
  signal_thread.join();

  // A close error is logged, but the exit status stays 0.
  if (auto r = (*db)->Close(); !r) log::Info("db: close: {}", r.error());
  // Requests abandoned after the grace period may still hold worker
  // threads; end the process without waiting for them or running
  // destructors that could race with them. The database is closed.
  std::fflush(stdout);
  // std::_Exit need not flush stdio buffers, so both streams are flushed by hand first.
  std::fflush(stderr);
  std::_Exit(0);
}
