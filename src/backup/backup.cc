/*
 * Makes database snapshots and ships them to object storage. Service::WriteTo takes a read-pool
 * connection and runs SQLite's VACUUM INTO, which writes a fresh copy of the database to a new
 * file. RunVault loads the configuration, opens the database and store, writes a dated snapshot
 * into a temporary directory, uploads it and then calls PruneOldBackups. PruneOldBackups deletes
 * the leading entries of the store's key list beyond keep.
 */
#include "backup/backup.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "base/fsutil.h"
#include "base/log.h"
#include "config/config.h"

namespace vt::backup {

std::string SnapshotName(SysTime now) { return "vantorio-backup-" + FormatUTCDate(now) + ".db"; }

Result<> Service::WriteTo(const Context& ctx, const std::string& path) const {
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  VT_TRY(conn->Exec("VACUUM INTO ?", path));
  return {};
}

Result<> PruneOldBackups(const Context& ctx, const storage::Store& store, int64_t keep) {
  if (keep < 0) keep = 0;
  VT_ASSIGN_OR_WRAP(std::vector<std::string> keys, store.ListBackupKeys(ctx), "list backups");
  if (static_cast<int64_t>(keys.size()) <= keep) return {};
  // The leading entries are deleted, so the list's order decides which go; with 16 keys and keep
  // 14, excess is 2 and keys[0] and keys[1] are removed.
  size_t excess = keys.size() - static_cast<size_t>(keep);
  for (size_t i = 0; i < excess; ++i) {
    VT_TRY_CTX(store.DeleteBackup(ctx, keys[i]), fmt::format("delete {}", keys[i]));
    log::Info("pruned old backup {}", keys[i]);
  }
  return {};
}

Result<> RunVault(int64_t keep, const storage::Options& store_options) {
  VT_ASSIGN_OR_WRAP(config::Config cfg, config::Load(), "config");
  VT_ASSIGN_OR_WRAP(std::unique_ptr<db::DB> db, db::DB::Open(cfg.DBPath), "db");
  VT_ASSIGN_OR_WRAP(std::unique_ptr<storage::Store> store,
                    storage::Store::New(storage::FromAppConfig(cfg), store_options), "storage");

  // Bounds a run that hangs on the network.
  Context ctx = Context::WithTimeout(Context::Background(), std::chrono::hours(1));
  VT_ASSIGN_OR_WRAP(TempDirectory tmp, TempDirectory::Create("vantorio-vaultctl-"), "temp dir");

  std::string name = SnapshotName(std::chrono::system_clock::now());
  std::string path = tmp.path() + "/" + name;
  VT_TRY_CTX(Service(*db).WriteTo(ctx, path), "snapshot");
  log::Info("wrote snapshot to {}", path);

  {
    // The file is closed when this block ends, before pruning starts; the "e" in the mode is
    // glibc's close-on-exec flag.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
    if (!file) return Wrapf(ErrnoError(errno), "open snapshot");
    VT_TRY_CTX(store->UploadBackup(ctx, name, file.get()), "upload");
  }
  log::Info("uploaded {} to B2", name);

  VT_TRY_CTX(PruneOldBackups(ctx, *store, keep), "prune (backup itself succeeded)");
  return {};
}

}  // namespace vt::backup
