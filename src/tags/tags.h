// Tags: listed with photo counts as the viewer sees them; deleted
// everywhere at once, with the search text of their photos rebuilt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/db.h"

namespace vt::tags {

struct Tag {
  std::string Name;
  int64_t PhotoCount = 0;
};

class Service {
 public:
  explicit Service(db::DB& db) : db_(db) {}

  // Most used first, equal counts by name; limit outside 1..2000 gives 500.
  Result<std::vector<Tag>> List(const Context& ctx, bool owner, int64_t limit, int64_t offset);

 private:
  db::DB& db_;
};

// Run inside a Writer job: removes the tag and rebuilds the search text of
// the photos that carried it. An unknown name changes nothing.
Result<> Delete(const Context& ctx, db::Tx& tx, const std::string& name);

}  // namespace vt::tags
