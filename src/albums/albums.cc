/*
 * Reads and writes photo albums and their photo membership in the database. Reads go through the
 * read pool and one SELECT built by AlbumQuery, whose rows scanAlbum turns into Album values;
 * writes run as callbacks inside db_.Writer().Do. Create and Update write first and then read the
 * album back with owner visibility. Rows in album_photos carry a position per album, and every
 * path that adds a photo to an existing album places it after that album's highest position. The
 * free functions SetPhotos, Delete and SetCoverPhoto work inside a transaction the caller supplies
 * instead of opening their own.
 */
#include "albums/albums.h"

#include <fmt/format.h>

#include <set>

namespace vt::albums {
namespace {

// With owner false, every {0} adds a public-photo filter, so a non-owner's PhotoCount counts only
// public photos and a private cover photo is passed over for the lowest-position public one; for
// example, an album of three photos with one private reports 2 to a visitor and 3 to the owner.
std::string AlbumQuery(bool owner) {
  const char* v = owner ? "" : " AND p.privacy = 'public'";
  return fmt::format(
      "SELECT a.id, a.flickr_id, a.title, a.description, a.cover_photo_id, a.privacy, "
      "a.flickr_view_count, a.flickr_created_at, a.flickr_updated_at, a.created_at, a.updated_at, "
      "(SELECT COUNT(*) FROM album_photos ap JOIN photos p ON p.id = ap.photo_id WHERE "
      "ap.album_id = a.id{0}), COALESCE((SELECT p.id FROM photos p WHERE p.id = "
      "a.cover_photo_id{0}), (SELECT ap.photo_id FROM album_photos ap JOIN photos p ON p.id = "
      "ap.photo_id WHERE ap.album_id = a.id{0} ORDER BY ap.position LIMIT 1)) FROM albums a",
      v);
}

// A NULL timestamp and an unparsable one both become nullopt.
std::optional<SysSeconds> OptTime(const db::Stmt& s, int col) {
  if (s.IsNull(col)) return std::nullopt;
  auto t = ParseDBTime(s.Text(col));
  if (!t) return std::nullopt;
  return *t;
}

Album scanAlbum(const db::Stmt& s) {
  Album a;
  a.ID = s.Int64(0);
  a.FlickrID = s.OptText(1);
  a.Title = s.Text(2);
  a.Description = s.Text(3);
  a.CoverPhotoID = s.OptInt64(4);
  a.Privacy = s.Text(5);
  a.FlickrViewCount = s.OptInt64(6);
  a.FlickrCreatedAt = OptTime(s, 7);
  a.FlickrUpdatedAt = OptTime(s, 8);
  // Missing creation and update times fall back to kZeroTime instead of staying empty.
  a.CreatedAt = OptTime(s, 9).value_or(kZeroTime);
  a.UpdatedAt = OptTime(s, 10).value_or(kZeroTime);
  a.PhotoCount = s.Int64(11);
  a.EffectiveCoverPhotoID = s.OptInt64(12);
  return a;
}

std::optional<std::string> OptDBTime(const std::optional<SysSeconds>& t) {
  if (!t) return std::nullopt;
  return FormatDBTime(*t);
}

}  // namespace

Result<Album> Service::GetVisible(const Context& ctx, int64_t id, bool owner) {
  // Non-owners also need the album itself to be public; otherwise no row matches and kErrNotFound
  // is returned.
  std::string sql =
      AlbumQuery(owner) + " WHERE a.id = ?" + (owner ? "" : " AND a.privacy = 'public'");
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  VT_ASSIGN_OR_RETURN(db::Stmt s, conn->Query(sql, id));
  VT_ASSIGN_OR_RETURN(bool found, s.Step());
  if (!found) return kErrNotFound;
  return scanAlbum(s);
}

Result<std::vector<Album>> Service::List(const Context& ctx, bool owner, int64_t limit,
                                         int64_t offset) {
  // Out-of-range limits are replaced, not clamped: 0 and 501 both become 100, while offset is
  // passed through as given.
  if (limit < 1 || limit > 500) limit = 100;
  std::string sql = AlbumQuery(owner) + (owner ? "" : " WHERE a.privacy = 'public'") +
                    " ORDER BY a.created_at DESC LIMIT ? OFFSET ?";
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  VT_ASSIGN_OR_RETURN(db::Stmt s, conn->Query(sql, limit, offset));
  std::vector<Album> out;
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, s.Step());
    if (!row) break;
    out.push_back(scanAlbum(s));
  }
  return out;
}

Result<Album> Service::Create(const Context& ctx, const CreateInput& in) {
  // An empty privacy means public; any other value is stored without the check that SetPrivacy
  // applies.
  const std::string privacy = in.Privacy.empty() ? "public" : in.Privacy;
  int64_t id = 0;
  VT_TRY_CTX(db_.Writer().Do(ctx,
                             [&](db::Tx& tx) -> Result<> {
                               VT_ASSIGN_OR_RETURN(
                                   db::ExecResult r,
                                   tx.Exec("INSERT INTO albums (flickr_id, title, description, "
                                           "privacy, flickr_view_count, flickr_created_at, "
                                           "flickr_updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                                           in.FlickrID, in.Title, in.Description, privacy,
                                           in.FlickrViewCount, OptDBTime(in.FlickrCreatedAt),
                                           OptDBTime(in.FlickrUpdatedAt)));
                               id = r.last_insert_id;
                               return {};
                             }),
             "insert album");
  // The album is read back after the write transaction has finished, with owner visibility so that
  // a new private album is still returned.
  return GetVisible(ctx, id, true);
}

Result<Album> Service::Update(const Context& ctx, int64_t id,
                              const std::optional<std::string>& title,
                              const std::optional<std::string>& description) {
  // Fetching first lets an absent title or description keep its stored value and yields
  // kErrNotFound before any write; the read and the update are separate steps, not one
  // transaction.
  VT_ASSIGN_OR_RETURN(Album current, GetVisible(ctx, id, true));
  VT_TRY(db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    VT_TRY(
        tx.Exec("UPDATE albums SET title = ?, description = ?, updated_at = datetime('now') "
                "WHERE id = ?",
                title.value_or(current.Title), description.value_or(current.Description), id));
    return {};
  }));
  return GetVisible(ctx, id, true);
}

Result<> Service::SetPrivacy(const Context& ctx, int64_t id, const std::string& privacy) {
  // Only these two exact strings are accepted. An id with no album updates no rows and still
  // returns success.
  if (privacy != "public" && privacy != "private") {
    return Error::WrapWithMessage(kErrInvalidPrivacy,
                                  fmt::format("{}: got \"{}\"", kErrInvalidPrivacy, privacy));
  }
  return db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    VT_TRY(tx.Exec("UPDATE albums SET privacy = ?, updated_at = datetime('now') WHERE id = ?",
                   privacy, id));
    return {};
  });
}

Result<AddResult> Service::AddPhotos(const Context& ctx, int64_t id,
                                     const std::vector<int64_t>& ids) {
  if (ids.empty()) return kErrNoIDs;
  // Both limits are checked before any transaction starts.
  if (ids.size() > 1000) return kErrTooMany;
  AddResult result;
  VT_TRY(db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    // Cleared at the start of the callback so that, if Do runs it more than once, counts from an
    // earlier run do not carry over.
    result = AddResult{};
    VT_ASSIGN_OR_WRAP(std::optional<int64_t> max,
                      tx.QueryValue<std::optional<int64_t>>(
                          "SELECT MAX(position) FROM album_photos WHERE album_id = ?", id),
                      "max position");
    // An empty album has a NULL maximum, so its first photo gets position 0; otherwise new photos
    // follow on, e.g. a maximum of 4 gives 5.
    int64_t next = max ? *max + 1 : 0;
    for (int64_t photo : ids) {
      VT_ASSIGN_OR_WRAP(db::Stmt check, tx.Query("SELECT 1 FROM photos WHERE id = ?", photo),
                        fmt::format("check photo {}", photo));
      VT_ASSIGN_OR_WRAP(bool exists, check.Step(), fmt::format("check photo {}", photo));
      // Unknown photo ids are listed in Missing and skipped without failing the call.
      if (!exists) {
        result.Missing.push_back(photo);
        continue;
      }
      VT_ASSIGN_OR_WRAP(db::ExecResult r,
                        tx.Exec("INSERT INTO album_photos (album_id, photo_id, position) VALUES "
                                "(?, ?, ?) ON CONFLICT (album_id, photo_id) DO NOTHING",
                                id, photo, next),
                        fmt::format("add photo {}", photo));
      // A photo already in the album, or repeated in ids, affects no rows, so neither Added nor
      // next moves: with next at 5 and ids 7, 7, 9 (both new), 7 gets 5, the repeat is ignored, 9
      // gets 6 and Added is 2.
      if (r.rows_affected > 0) {
        ++result.Added;
        ++next;
      }
    }
    return {};
  }));
  return result;
}

Result<std::vector<SitemapEntry>> Service::ListPublicForSitemap(const Context& ctx) {
  // Only public albums, ordered by id, with updated_at passed on as the stored text.
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  VT_ASSIGN_OR_RETURN(
      db::Stmt s,
      conn->Query("SELECT id, updated_at FROM albums WHERE privacy = 'public' ORDER BY id ASC"));
  std::vector<SitemapEntry> out;
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, s.Step());
    if (!row) break;
    out.push_back({s.Int64(0), s.Text(1)});
  }
  return out;
}

// Replaces the album's whole membership inside the caller's transaction, giving positions 0 to n-1
// in list order.
Result<> SetPhotos(db::Tx& tx, int64_t album_id, const std::vector<int64_t>& photo_ids) {
  VT_TRY_CTX(tx.Exec("DELETE FROM album_photos WHERE album_id = ?", album_id),
             "clear existing membership");
  for (size_t i = 0; i < photo_ids.size(); ++i) {
    VT_TRY_CTX(tx.Exec("INSERT INTO album_photos (album_id, photo_id, position) VALUES (?, ?, ?)",
                       album_id, photo_ids[i], static_cast<int64_t>(i)),
               fmt::format("link photo {} at position {}", photo_ids[i], i));
  }
  return {};
}

Result<> Delete(db::Tx& tx, int64_t album_id) {
  // Deletes the albums row in the caller's transaction; nothing here touches album_photos.
  VT_TRY(tx.Exec("DELETE FROM albums WHERE id = ?", album_id));
  return {};
}

Result<> SetCoverPhoto(const Context& ctx, db::Tx& tx, int64_t album_id,
                       std::optional<int64_t> photo_id) {
  // The UPDATE runs only when RequirePhoto succeeds; when it fails, with kErrCoverMissing, that
  // error is returned.
  VT_TRY(db::RequirePhoto(ctx, tx, photo_id, kErrCoverMissing));
  VT_TRY(tx.Exec("UPDATE albums SET cover_photo_id = ? WHERE id = ?", photo_id, album_id));
  return {};
}

Result<> Service::SetPhotoAlbums(const Context& ctx, int64_t photo_id,
                                 const std::vector<int64_t>& album_ids) {
  // Works as a set difference between the photo's current and wanted albums: with current {1, 2}
  // and wanted {2, 3}, the photo leaves album 1, keeps its position in album 2 and is appended to
  // album 3.
  return db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    std::set<int64_t> current;
    {
      VT_ASSIGN_OR_WRAP(db::Stmt stmt,
                        tx.Query("SELECT album_id FROM album_photos WHERE photo_id = ?", photo_id),
                        "current albums");
      while (true) {
        VT_ASSIGN_OR_WRAP(bool row, stmt.Step(), "current albums");
        if (!row) break;
        current.insert(stmt.Int64(0));
      }
    }
    // Repeated album ids collapse into a single membership.
    const std::set<int64_t> wanted(album_ids.begin(), album_ids.end());
    for (int64_t album : current) {
      if (wanted.contains(album)) continue;
      VT_TRY_CTX(
          tx.Exec("DELETE FROM album_photos WHERE album_id = ? AND photo_id = ?", album, photo_id),
          fmt::format("remove from album {}", album));
    }
    for (int64_t album : wanted) {
      if (current.contains(album)) continue;
      VT_ASSIGN_OR_WRAP(std::optional<int64_t> max,
                        tx.QueryValue<std::optional<int64_t>>(
                            "SELECT MAX(position) FROM album_photos WHERE album_id = ?", album),
                        fmt::format("max position for album {}", album));
      // Each new membership goes after that album's highest position, or at 0 in an empty album.
      const int64_t position = max ? *max + 1 : 0;
      VT_TRY_CTX(tx.Exec("INSERT INTO album_photos (album_id, photo_id, position) VALUES (?, ?, ?)",
                         album, photo_id, position),
                 fmt::format("add to album {}", album));
    }
    return {};
  });
}

}  // namespace vt::albums
