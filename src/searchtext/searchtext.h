// The folded text that free-text search matches against (photos.search_text):
// lower-cased title, description, tag names and people's names, joined by
// single blanks.
//
// Thread safety: Build is pure; RebuildTx and PhotoIDs run inside a write
// transaction on the writer's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/sqlite.h"

namespace vt::searchtext {

// Full Unicode lower-casing (simple case mapping); bytes that are not valid
// UTF-8 are kept as they are.
std::string Lower(std::string_view s);

std::string Build(std::string_view title, std::string_view description,
                  const std::vector<std::string>& tags, const std::vector<std::string>& people);

// Recomputes and stores the search text of the photos with these ids from
// the database's current state, in batches of 500. Ids without a photo are
// ignored.
Result<> RebuildTx(const Context& ctx, db::Tx& tx, const std::vector<int64_t>& ids);

// Runs a query whose rows hold one integer each and returns them.
template <class... Args>
Result<std::vector<int64_t>> PhotoIDs(const Context& ctx, db::Tx& tx, std::string_view query,
                                      const Args&... args) {
  (void)ctx;
  VT_ASSIGN_OR_RETURN(db::Stmt stmt, tx.Query(query, args...));
  std::vector<int64_t> ids;
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, stmt.Step());
    if (!row) break;
    ids.push_back(stmt.Int64(0));
  }
  return ids;
}

// "(?,?,?)" for n values.
std::string Placeholders(size_t n);

}  // namespace vt::searchtext
