// The photo library: photo records, their links to tags, people and albums,
// and the privacy rule for readers who are not the owner.
//
// Thread safety: Service may be used from any thread; reads use the read
// pool, writes run inside Writer jobs. Its only mutable state is the
// gallery pool cache (locked).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "db/db.h"
#include "storage/store.h"
#include "ttlcache/ttlcache.h"

namespace vt::photos {

inline const Error kErrNotFound = Error::New("photo not found");
inline const Error kErrInvalidPerson = Error::New("invalid person id");
inline const Error kErrInvalidPrivacy = Error::New("privacy must be \"public\" or \"private\"");
inline const Error kErrDuplicate = Error::New("photo is already in the library");
inline const Error kErrInvalidLocation = Error::New("invalid location");
inline const Error kErrNoIDs = Error::New("no photo ids given");
inline const Error kErrTooMany = Error::New("too many photos in one request");
inline const Error kErrNoTagChange = Error::New("must specify tags to add or remove");
inline const Error kErrNoPeople = Error::New("must specify at least one person");
inline const Error kErrChecksumMismatch = Error::New("photos do not share a checksum");

// A committed change whose storage or CDN follow-up failed: callers log it
// and otherwise treat the operation as done.
struct StorageCleanupDetail : Error::Detail {};
Error StorageCleanupError(const Error& cause);
bool IsStorageCleanupError(const Error& err);

struct PersonRef {
  int64_t ID = 0;
  std::string Name;
};

struct AlbumRef {
  int64_t ID = 0;
  std::string Title;
  std::string Privacy;  // filled only when one photo's links are loaded
};

struct Photo {
  int64_t ID = 0;
  std::optional<std::string> FlickrID;
  std::string Title;
  std::string Description;
  SysSeconds TakenAt = kZeroTime;
  std::optional<SysSeconds> ImportedAt;
  SysSeconds UploadedAt = kZeroTime;
  std::string Privacy;
  bool Galleryable = true;
  int64_t Width = 0, Height = 0;
  std::string OrigFilename;
  std::string MimeType;
  int64_t ByteSize = 0;
  std::string StorageKey;
  std::string Checksum;
  std::string CameraMake, CameraModel, Lens;
  std::string FocalLength, Aperture, ShutterSpeed;
  int64_t ISO = 0;
  std::optional<double> Lat, Lon;
  std::optional<int64_t> GeoAccuracy;
  std::optional<int64_t> FlickrViewCount, FlickrFaveCount, FlickrCommentCount;
  std::string Safety;
  int64_t Rotation = 0;
  std::string License;
  std::vector<std::string> Tags;
  std::vector<PersonRef> People;
  std::vector<AlbumRef> Albums;
  SysSeconds CreatedAt = kZeroTime, UpdatedAt = kZeroTime;
};

// What the library needs of object storage; storage::Store provides it
// (StoreStorer), tests may give another.
class Storer {
 public:
  virtual ~Storer() = default;
  virtual Result<> Upload(const Context& ctx, std::string_view key, std::string_view privacy,
                          const storage::Renditions& renditions, std::string_view content_type) = 0;
  virtual Result<> ReplaceRenditions(const Context& ctx, std::string_view key,
                                     std::string_view privacy,
                                     const storage::Renditions& renditions) = 0;
  virtual Result<> ReplaceOriginal(const Context& ctx, std::string_view key,
                                   std::string_view privacy, std::string_view data,
                                   std::string_view content_type) = 0;
  virtual Result<storage::OpenedObject> Open(const Context& ctx, std::string_view key,
                                             std::string_view privacy, storage::Size size) = 0;
  virtual Result<> CopyAllRenditions(const Context& ctx, std::string_view key,
                                     std::string_view from, std::string_view to) = 0;
  virtual Result<> DeleteAllRenditions(const Context& ctx, std::string_view key,
                                       std::string_view privacy) = 0;
  virtual std::string PublicURL(std::string_view key, storage::Size size) const = 0;
  virtual Result<> PurgeCDN(const Context& ctx, std::string_view key) = 0;
};

class StoreStorer : public Storer {
 public:
  explicit StoreStorer(storage::Store& store) : store_(store) {}
  Result<> Upload(const Context& ctx, std::string_view key, std::string_view privacy,
                  const storage::Renditions& r, std::string_view ct) override {
    return store_.Upload(ctx, key, privacy, r, ct);
  }
  Result<> ReplaceRenditions(const Context& ctx, std::string_view key, std::string_view privacy,
                             const storage::Renditions& r) override {
    return store_.ReplaceRenditions(ctx, key, privacy, r);
  }
  Result<> ReplaceOriginal(const Context& ctx, std::string_view key, std::string_view privacy,
                           std::string_view data, std::string_view ct) override {
    return store_.ReplaceOriginal(ctx, key, privacy, data, ct);
  }
  Result<storage::OpenedObject> Open(const Context& ctx, std::string_view key,
                                     std::string_view privacy, storage::Size size) override {
    return store_.Open(ctx, key, privacy, size);
  }
  Result<> CopyAllRenditions(const Context& ctx, std::string_view key, std::string_view from,
                             std::string_view to) override {
    return store_.CopyAllRenditions(ctx, key, from, to);
  }
  Result<> DeleteAllRenditions(const Context& ctx, std::string_view key,
                               std::string_view privacy) override {
    return store_.DeleteAllRenditions(ctx, key, privacy);
  }
  std::string PublicURL(std::string_view key, storage::Size size) const override {
    return store_.PublicURL(key, size);
  }
  Result<> PurgeCDN(const Context& ctx, std::string_view key) override {
    return store_.PurgeCDN(ctx, key);
  }

 private:
  storage::Store& store_;
};

// The 34 columns every query that yields whole photos selects, in order.
extern const std::string_view kPhotoColumns;

// Reads the current row of a statement over kPhotoColumns (starting at col).
Photo scanPhoto(const db::Stmt& stmt, int col = 0);

// The image URL of a photo: the public bucket's for a public photo, the
// owner-only API path for any other.
std::string ImageURL(const Storer& store, int64_t id, std::string_view storage_key,
                     std::string_view privacy, storage::Size size);
inline std::string ImageURL(const Storer& store, const Photo& p, storage::Size size) {
  return ImageURL(store, p.ID, p.StorageKey, p.Privacy, size);
}

// "YYYY-MM-DD HH:MM:SS" in UTC, and back (no value for other text).
std::string formatTime(SysSeconds t);
std::optional<SysSeconds> parseTime(std::string_view text);

// Adds tags (created when new; empty names skipped) to a photo.
Result<> linkTags(db::Tx& tx, int64_t photo_id, const std::vector<std::string>& names);
Result<> linkPeople(db::Tx& tx, int64_t photo_id, const std::vector<int64_t>& person_ids);
// id → name; "invalid person id: <id>" for the first unknown id.
Result<std::map<int64_t, std::string>> personNames(db::Conn& q, const std::vector<int64_t>& ids);
Result<std::vector<std::string>> personNameList(db::Conn& q, const std::vector<int64_t>& ids);

struct GalleryPoolRow {
  int64_t id = 0;
  int64_t views = 0;
};

struct ListFilter;
struct ListPage;
struct CreateInput;
struct PreparedPhoto;
struct UpdateInput;
struct Camera;
struct Lens;
struct CameraLensCombo;
struct MapPoint;
struct SitemapEntry;

class Service {
 public:
  // Shared, immutable pools: a cache hit copies a pointer, not the pool.
  using GalleryPool = std::shared_ptr<const std::vector<GalleryPoolRow>>;
  using GalleryCache = ttlcache::Cache<bool, GalleryPool>;
  Service(db::DB& db, Storer& storage, GalleryCache::Clock clock = nullptr);

  db::DB& DB() { return db_; }
  Storer& Storage() { return storage_; }

  // The owner's view: every album, with privacy; no privacy check.
  Result<Photo> Get(const Context& ctx, int64_t id);
  // In the order given; missing ids (and, for visitors, private photos)
  // skipped.
  Result<std::vector<Photo>> GetByIDs(const Context& ctx, const std::vector<int64_t>& ids,
                                      bool owner);
  Result<Photo> GetVisible(const Context& ctx, int64_t id, bool owner);

  // One page of a filtered list (list.h).
  Result<ListPage> List(const Context& ctx, const ListFilter& filter);
  // A weighted random draw from the gallery pool (cached for 60 seconds).
  Result<std::vector<Photo>> RandomWeighted(const Context& ctx, int64_t limit, bool owner);
  Result<GalleryPool> galleryPool(const Context& ctx, bool owner);

  // Equipment, map and sitemap views (equipment.h).
  Result<std::vector<Camera>> ListCameras(const Context& ctx, bool owner, int64_t limit);
  Result<std::vector<Lens>> ListLenses(const Context& ctx, const std::string& make,
                                       const std::string& model, bool owner, int64_t limit);
  Result<std::vector<CameraLensCombo>> ListCameraLensCombos(const Context& ctx, bool owner,
                                                            int64_t limit);
  Result<std::vector<MapPoint>> ListMapPoints(const Context& ctx, bool owner);
  Result<int64_t> CountPublicForSitemap(const Context& ctx);
  Result<std::vector<SitemapEntry>> ListForSitemapPage(const Context& ctx, int64_t page);
  Result<std::vector<std::string>> ListPublicTagsForSitemap(const Context& ctx);
  Result<std::vector<Camera>> ListPublicCamerasForSitemap(const Context& ctx);

  // Ingestion (edit.h). Create: the new photo; on a duplicate, fails with
  // kErrDuplicate and fills duplicate_ids with the photos holding the file.
  Result<Photo> Create(const Context& ctx, const CreateInput& in,
                       std::vector<int64_t>* duplicate_ids = nullptr);
  // Processes the image and uploads the four objects (no row yet).
  Result<PreparedPhoto> Prepare(const Context& ctx, const CreateInput& in);
  // The row and its links; runs inside a Writer job.
  Result<int64_t> InsertPrepared(db::Tx& tx, const PreparedPhoto& p);
  Result<std::vector<int64_t>> FindIDsByChecksum(const Context& ctx, const std::string& checksum);
  // Records the checksum of raw for a photo that has none.
  Result<> EnsureChecksum(const Context& ctx, Photo& p, std::string_view raw);

  // Edits (edit.h). Failures after a committed change are
  // StorageCleanupErrors: the change stands, the follow-up failed.
  Result<Photo> Update(const Context& ctx, int64_t id, const UpdateInput& in);
  Result<> SetPrivacy(const Context& ctx, int64_t id, std::string_view privacy);
  // The re-read photo; with a StorageCleanupError the photo is still given
  // through rotated (when not null).
  Result<Photo> Rotate(const Context& ctx, int64_t id, bool clockwise, Photo* rotated = nullptr);
  Result<> Delete(const Context& ctx, int64_t id);

  Result<> loadAssociations(db::Conn& conn, Photo& p);
  Result<> loadAssociationsBatch(db::Conn& conn, std::vector<Photo>& photos, bool owner);

 private:
  // Prepare with the file's checksum already known (Create has it).
  Result<PreparedPhoto> prepare(const Context& ctx, const CreateInput& in, std::string checksum);
  Result<std::vector<Photo>> representativePhotos(db::Conn& conn, std::string_view partition,
                                                  std::string_view condition);

  db::DB& db_;
  Storer& storage_;
  GalleryCache gallery_pools_;
};

}  // namespace vt::photos
