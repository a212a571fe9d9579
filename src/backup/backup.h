// Consistent copies of the database: the snapshot the server writes (for the
// owner's download and before updates) and the backup tool's upload of a
// dated snapshot to the private bucket with pruning of old ones.
//
// Thread safety: Service may be used from any thread; RunVault runs once per
// process.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "db/db.h"
#include "storage/store.h"

namespace vt::backup {

// "vantorio-backup-YYYY-MM-DD.db" with the UTC date of now.
std::string SnapshotName(SysTime now);

class Service {
 public:
  explicit Service(db::DB& db) : db_(db) {}

  // Writes a complete, consistent copy of the database to path, which must
  // not exist yet. Runs on the read pool; writers carry on meanwhile.
  Result<> WriteTo(const Context& ctx, const std::string& path) const;

 private:
  db::DB& db_;
};

// Deletes the oldest keys under "backups/" beyond the newest keep (a
// negative keep counts as 0), logging each deletion.
Result<> PruneOldBackups(const Context& ctx, const storage::Store& store, int64_t keep);

// The backup tool's run: configuration, database, store, snapshot, upload,
// prune. Every step's failure is returned with its context.
Result<> RunVault(int64_t keep, const storage::Options& store_options = {});

}  // namespace vt::backup
