// People shown on photos: names, per-viewer photo counts and the effective
// primary photo. Renames and deletions rebuild the search text of the
// person's photos in the same transaction.
//
// Thread safety: Service may be used from any thread; writes are Writer jobs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "db/db.h"

namespace vt::people {

inline const Error kErrNotFound = Error::New("person not found");
inline const Error kErrDuplicateName = Error::New("a person with this name already exists");
inline const Error kErrPrimaryPhotoMissing = Error::New("primary photo does not exist");

struct Person {
  int64_t ID = 0;
  std::string Name;
  std::optional<int64_t> PrimaryPhotoID;
  int64_t PhotoCount = 0;
  std::optional<int64_t> EffectivePrimaryPhotoID;
  SysSeconds CreatedAt = kZeroTime, UpdatedAt = kZeroTime;
};

struct SitemapEntry {
  int64_t ID = 0;
  std::string UpdatedAt;  // stored text, unparsed
};

bool isUniqueConstraintError(const Error& err);

class Service {
 public:
  explicit Service(db::DB& db) : db_(db) {}

  Result<Person> Get(const Context& ctx, int64_t id);
  Result<std::vector<Person>> List(const Context& ctx, bool owner, int64_t limit, int64_t offset);
  Result<Person> Create(const Context& ctx, const std::string& name);
  Result<Person> Update(const Context& ctx, int64_t id, const std::optional<std::string>& name);
  Result<std::optional<int64_t>> EffectivePrimaryPhotoID(const Context& ctx, int64_t id,
                                                         bool owner);
  Result<std::vector<SitemapEntry>> ListPublicForSitemap(const Context& ctx);
  Result<> Delete(const Context& ctx, int64_t id);
  Result<> SetPrimaryPhoto(const Context& ctx, int64_t id, std::optional<int64_t> photo_id);

 private:
  db::DB& db_;
};

}  // namespace vt::people
