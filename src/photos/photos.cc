/*
 * Core photo reads and link writes shared by the other photo queries. kPhotoColumns and scanPhoto
 * must stay in step: scanPhoto reads the 34 listed columns by position, starting at offset c. Get
 * loads one photo and runs a query for each association, while GetByIDs and the lists call
 * loadAssociationsBatch, which runs three IN queries for the whole set. linkTags and linkPeople
 * write inside a caller's transaction and ignore repeated links, and personNames fails unless
 * every requested id exists.
 */
#include "photos/photos.h"

#include <fmt/format.h>

#include <unordered_map>

#include "searchtext/searchtext.h"

namespace vt::photos {

const std::string_view kPhotoColumns =
    "p.id, p.flickr_id, p.title, p.description, p.taken_at, p.imported_at, p.uploaded_at, "
    "p.privacy, p.galleryable, p.width, p.height, p.orig_filename, p.mime_type, p.byte_size, "
    "p.storage_key, p.checksum, p.camera_make, p.camera_model, p.lens, p.focal_length, "
    "p.aperture, p.shutter_speed, p.iso, p.lat, p.lon, p.geo_accuracy, p.flickr_view_count, "
    "p.flickr_fave_count, p.flickr_comment_count, p.safety, p.license, p.rotation, p.created_at, "
    "p.updated_at";

// Keeps the cause's message and attaches a StorageCleanupDetail, which IsStorageCleanupError finds
// through As.
Error StorageCleanupError(const Error& cause) {
  return Error::WithDetail(cause.Message(), std::make_shared<StorageCleanupDetail>(), &cause);
}

bool IsStorageCleanupError(const Error& err) { return err.As<StorageCleanupDetail>() != nullptr; }

std::string formatTime(SysSeconds t) { return FormatDBTime(t); }

std::optional<SysSeconds> parseTime(std::string_view text) {
  auto t = ParseDBTime(text);
  if (!t) return std::nullopt;
  return *t;
}

// NULL text columns become empty strings, and NULL or unparsable times become kZeroTime.
// ImportedAt alone stays empty when NULL, and it is also left empty when its text does not parse.
Photo scanPhoto(const db::Stmt& s, int c) {
  Photo p;
  auto text = [&](int i) { return s.IsNull(c + i) ? std::string() : s.Text(c + i); };
  auto time = [&](int i) { return parseTime(text(i)).value_or(kZeroTime); };
  p.ID = s.Int64(c + 0);
  p.FlickrID = s.OptText(c + 1);
  p.Title = text(2);
  p.Description = text(3);
  p.TakenAt = time(4);
  if (!s.IsNull(c + 5)) p.ImportedAt = parseTime(s.Text(c + 5));
  p.UploadedAt = time(6);
  p.Privacy = text(7);
  p.Galleryable = s.Bool(c + 8);
  p.Width = s.Int64(c + 9);
  p.Height = s.Int64(c + 10);
  p.OrigFilename = text(11);
  p.MimeType = text(12);
  p.ByteSize = s.Int64(c + 13);
  p.StorageKey = text(14);
  p.Checksum = text(15);
  p.CameraMake = text(16);
  p.CameraModel = text(17);
  p.Lens = text(18);
  p.FocalLength = text(19);
  p.Aperture = text(20);
  p.ShutterSpeed = text(21);
  p.ISO = s.Int64(c + 22);
  p.Lat = s.OptDouble(c + 23);
  p.Lon = s.OptDouble(c + 24);
  p.GeoAccuracy = s.OptInt64(c + 25);
  p.FlickrViewCount = s.OptInt64(c + 26);
  p.FlickrFaveCount = s.OptInt64(c + 27);
  p.FlickrCommentCount = s.OptInt64(c + 28);
  p.Safety = text(29);
  p.License = text(30);
  p.Rotation = s.Int64(c + 31);
  p.CreatedAt = time(32);
  p.UpdatedAt = time(33);
  return p;
}

// Public photos use the storer's URL; any other privacy goes through the API path, so photo 6's
// thumbnail becomes "/api/photos/6/image/thumb".
std::string ImageURL(const Storer& store, int64_t id, std::string_view storage_key,
                     std::string_view privacy, storage::Size size) {
  if (privacy == "public") return store.PublicURL(storage_key, size);
  return fmt::format("/api/photos/{}/image/{}", id, size);
}

namespace {

// Binds ids as the statement's parameters 1..n.
Result<> BindIDs(db::Conn& conn, db::Stmt& stmt, const std::vector<int64_t>& ids) {
  for (size_t i = 0; i < ids.size(); ++i) {
    // SQLite parameters are numbered from 1, so ids[0] binds to ?1.
    if (int rc = sqlite3_bind_int64(stmt.raw(), static_cast<int>(i + 1), ids[i]); rc != SQLITE_OK) {
      return conn.LastError(rc);
    }
  }
  return {};
}

}  // namespace

// Empty names are skipped. Each tag is created if it is missing and then linked by looking up its
// name, and both conflict clauses turn repeats into no-ops.
Result<> linkTags(db::Tx& tx, int64_t photo_id, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (name.empty()) continue;
    VT_TRY_CTX(tx.Exec("INSERT INTO tags (name) VALUES (?) ON CONFLICT (name) DO NOTHING", name),
               fmt::format("insert tag \"{}\"", name));
    VT_TRY_CTX(tx.Exec("INSERT INTO photo_tags (photo_id, tag_id) SELECT ?, id FROM tags WHERE "
                       "name = ? ON CONFLICT (photo_id, tag_id) DO NOTHING",
                       photo_id, name),
               fmt::format("link tag \"{}\"", name));
  }
  return {};
}

Result<> linkPeople(db::Tx& tx, int64_t photo_id, const std::vector<int64_t>& person_ids) {
  for (int64_t id : person_ids) {
    VT_TRY_CTX(tx.Exec("INSERT INTO photo_people (photo_id, person_id) VALUES (?, ?) ON CONFLICT "
                       "(photo_id, person_id) DO NOTHING",
                       photo_id, id),
               fmt::format("link person {}", id));
  }
  return {};
}

// An empty id list returns an empty map with no query. Any requested id missing from people fails
// with kErrInvalidPerson, and the message carries the id.
Result<std::map<int64_t, std::string>> personNames(db::Conn& q, const std::vector<int64_t>& ids) {
  std::map<int64_t, std::string> names;
  if (ids.empty()) return names;
  VT_ASSIGN_OR_RETURN(db::Stmt stmt, q.Prepare("SELECT id, name FROM people WHERE id IN " +
                                               searchtext::Placeholders(ids.size())));
  VT_TRY(BindIDs(q, stmt, ids));
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, stmt.Step());
    if (!row) break;
    names[stmt.Int64(0)] = stmt.Text(1);
  }
  for (int64_t id : ids) {
    if (!names.contains(id)) {
      return Error::WrapWithMessage(kErrInvalidPerson,
                                    fmt::format("{}: {}", kErrInvalidPerson, id));
    }
  }
  return names;
}

// Keeps the request order, repeats included; each id is known to exist because personNames
// succeeded.
Result<std::vector<std::string>> personNameList(db::Conn& q, const std::vector<int64_t>& ids) {
  VT_ASSIGN_OR_RETURN(auto names, personNames(q, ids));
  std::vector<std::string> out;
  for (int64_t id : ids) out.push_back(names[id]);
  return out;
}

// Gallery pools expire 60 seconds after they are built, measured on the injected clock.
Service::Service(db::DB& db, Storer& storage, GalleryCache::Clock clock)
    : db_(db), storage_(storage), gallery_pools_(std::chrono::seconds(60), std::move(clock)) {}

Result<Photo> Service::Get(const Context& ctx, int64_t id) {
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  VT_ASSIGN_OR_RETURN(
      db::Stmt stmt,
      conn->Query(fmt::format("SELECT {} FROM photos p WHERE p.id = ?", kPhotoColumns), id));
  VT_ASSIGN_OR_RETURN(bool found, stmt.Step());
  if (!found) return kErrNotFound;
  Photo p = scanPhoto(stmt);
  VT_TRY(loadAssociations(*conn, p));
  return p;
}

// Albums here carry their privacy and are never filtered, unlike the batch loader in visitor mode;
// each list is sorted by name or title.
Result<> Service::loadAssociations(db::Conn& conn, Photo& p) {
  {
    VT_ASSIGN_OR_RETURN(db::Stmt s,
                        conn.Query("SELECT t.name FROM tags t JOIN photo_tags pt ON "
                                   "pt.tag_id = t.id WHERE pt.photo_id = ? ORDER BY t.name",
                                   p.ID));
    while (true) {
      VT_ASSIGN_OR_RETURN(bool row, s.Step());
      if (!row) break;
      p.Tags.push_back(s.Text(0));
    }
  }
  {
    VT_ASSIGN_OR_RETURN(
        db::Stmt s, conn.Query("SELECT pp.person_id, pl.name FROM photo_people pp JOIN people pl "
                               "ON pl.id = pp.person_id WHERE pp.photo_id = ? ORDER BY pl.name",
                               p.ID));
    while (true) {
      VT_ASSIGN_OR_RETURN(bool row, s.Step());
      if (!row) break;
      p.People.push_back({s.Int64(0), s.Text(1)});
    }
  }
  VT_ASSIGN_OR_RETURN(
      db::Stmt s, conn.Query("SELECT a.id, a.title, a.privacy FROM albums a JOIN album_photos ap "
                             "ON ap.album_id = a.id WHERE ap.photo_id = ? ORDER BY a.title",
                             p.ID));
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, s.Step());
    if (!row) break;
    p.Albums.push_back({s.Int64(0), s.Text(1), s.Text(2)});
  }
  return {};
}

Result<std::vector<Photo>> Service::GetByIDs(const Context& ctx, const std::vector<int64_t>& ids,
                                             bool owner) {
  std::vector<Photo> out;
  if (ids.empty()) return out;
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  std::string sql =
      fmt::format("SELECT {} FROM photos p WHERE p.id IN {}{}", kPhotoColumns,
                  searchtext::Placeholders(ids.size()),
                  owner ? "" : " AND +p.privacy = 'public'");  // + keeps the id lookup
  VT_ASSIGN_OR_WRAP(db::Stmt stmt, conn->Prepare(sql), "query photos by id");
  VT_TRY_CTX(BindIDs(*conn, stmt, ids), "query photos by id");
  // Rows are gathered by id and then emitted in request order; hidden or missing ids are dropped,
  // and a repeated id yields the photo once for each repeat.
  std::unordered_map<int64_t, Photo> found;
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, stmt.Step());
    if (!row) break;
    Photo p = scanPhoto(stmt);
    found.emplace(p.ID, std::move(p));
  }
  for (int64_t id : ids) {
    if (auto it = found.find(id); it != found.end()) out.push_back(it->second);
  }
  VT_TRY(loadAssociationsBatch(*conn, out, owner));
  return out;
}

// Hidden and missing photos both give kErrNotFound.
Result<Photo> Service::GetVisible(const Context& ctx, int64_t id, bool owner) {
  VT_ASSIGN_OR_RETURN(std::vector<Photo> list, GetByIDs(ctx, {id}, owner));
  if (list.empty()) return kErrNotFound;
  return std::move(list.front());
}

Result<> Service::loadAssociationsBatch(db::Conn& conn, std::vector<Photo>& photos, bool owner) {
  if (photos.empty()) return {};
  // Every Photo sharing an id gets the rows; the pointers stay valid because photos is not resized
  // during this call.
  std::unordered_map<int64_t, std::vector<Photo*>> by_id;
  std::vector<int64_t> ids;
  for (auto& p : photos) {
    by_id[p.ID].push_back(&p);
    ids.push_back(p.ID);
  }
  const std::string in = searchtext::Placeholders(ids.size());
  // Each query binds the same id list, and its ORDER BY runs across the batch, so every photo's
  // list ends up sorted.
  auto run = [&](const std::string& sql,
                 const std::function<void(Photo&, const db::Stmt&)>& add) -> Result<> {
    VT_ASSIGN_OR_RETURN(db::Stmt s, conn.Prepare(sql));
    VT_TRY(BindIDs(conn, s, ids));
    while (true) {
      VT_ASSIGN_OR_RETURN(bool row, s.Step());
      if (!row) return {};
      auto it = by_id.find(s.Int64(0));
      if (it == by_id.end()) continue;
      for (Photo* p : it->second) add(*p, s);
    }
  };
  VT_TRY(
      run("SELECT pt.photo_id, t.name FROM photo_tags pt JOIN tags t ON t.id = pt.tag_id WHERE "
          "pt.photo_id IN " +
              in + " ORDER BY t.name",
          [](Photo& p, const db::Stmt& s) { p.Tags.push_back(s.Text(1)); }));
  VT_TRY(
      run("SELECT pp.photo_id, pl.id, pl.name FROM photo_people pp JOIN people pl ON pl.id = "
          "pp.person_id WHERE pp.photo_id IN " +
              in + " ORDER BY pl.name",
          [](Photo& p, const db::Stmt& s) {
            p.People.push_back({s.Int64(1), s.Text(2)});
          }));
  // Visitors get only public albums, and the album privacy is left empty.
  VT_TRY(
      run("SELECT ap.photo_id, a.id, a.title FROM album_photos ap JOIN albums a ON a.id = "
          "ap.album_id WHERE ap.photo_id IN " +
              in + (owner ? "" : " AND a.privacy = 'public'") + " ORDER BY a.title",
          [](Photo& p, const db::Stmt& s) {
            p.Albums.push_back({s.Int64(1), s.Text(2), ""});
          }));
  return {};
}

}  // namespace vt::photos
