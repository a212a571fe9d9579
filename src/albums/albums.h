// Albums: owner-made, ordered collections with their own privacy; counts
// and effective covers are worked out per viewer.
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

namespace vt::albums {

inline const Error kErrNotFound = Error::New("album not found");
inline const Error kErrNoIDs = Error::New("no photo ids given");
inline const Error kErrTooMany = Error::New("too many photos in one request");
inline const Error kErrInvalidPrivacy =
    Error::New("album privacy must be \"public\" or \"private\"");
inline const Error kErrCoverMissing = Error::New("cover photo does not exist");

struct Album {
  int64_t ID = 0;
  std::optional<std::string> FlickrID;
  std::string Title, Description;
  std::optional<int64_t> CoverPhotoID;
  std::string Privacy;
  std::optional<int64_t> FlickrViewCount;
  std::optional<SysSeconds> FlickrCreatedAt, FlickrUpdatedAt;
  int64_t PhotoCount = 0;
  std::optional<int64_t> EffectiveCoverPhotoID;
  SysSeconds CreatedAt = kZeroTime, UpdatedAt = kZeroTime;
};

struct CreateInput {
  std::optional<std::string> FlickrID;
  std::string Title, Description, Privacy;
  std::optional<int64_t> FlickrViewCount;
  std::optional<SysSeconds> FlickrCreatedAt, FlickrUpdatedAt;
};

struct SitemapEntry {
  int64_t ID = 0;
  std::string UpdatedAt;
};

struct AddResult {
  int64_t Added = 0;
  std::vector<int64_t> Missing;
};

class Service {
 public:
  explicit Service(db::DB& db) : db_(db) {}

  Result<Album> GetVisible(const Context& ctx, int64_t id, bool owner);
  Result<std::vector<Album>> List(const Context& ctx, bool owner, int64_t limit, int64_t offset);
  Result<Album> Create(const Context& ctx, const CreateInput& in);
  Result<Album> Update(const Context& ctx, int64_t id, const std::optional<std::string>& title,
                       const std::optional<std::string>& description);
  Result<> SetPrivacy(const Context& ctx, int64_t id, const std::string& privacy);
  Result<AddResult> AddPhotos(const Context& ctx, int64_t id, const std::vector<int64_t>& ids);
  Result<std::vector<SitemapEntry>> ListPublicForSitemap(const Context& ctx);
  // Makes album_ids the complete set of albums the photo is in, in one write
  // transaction: new albums get it at their end, albums it stays in keep
  // its position. An unknown album fails through the foreign key.
  Result<> SetPhotoAlbums(const Context& ctx, int64_t photo_id,
                          const std::vector<int64_t>& album_ids);

 private:
  db::DB& db_;
};

// Write functions for a Writer job.
Result<> SetPhotos(db::Tx& tx, int64_t album_id, const std::vector<int64_t>& photo_ids);
Result<> Delete(db::Tx& tx, int64_t album_id);
Result<> SetCoverPhoto(const Context& ctx, db::Tx& tx, int64_t album_id,
                       std::optional<int64_t> photo_id);

}  // namespace vt::albums
