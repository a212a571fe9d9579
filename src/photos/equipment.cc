/*
 * Read-only queries for equipment, map and sitemap listings. They give grouped counts of cameras,
 * camera-lens pairs and lenses, pair each group with its newest photo, and list map points and
 * public-only data for sitemaps. For non-owners a privacy clause is added to the one condition
 * that both the counting query and representativePhotos use, so a representative always meets the
 * same visibility filter as its group. Each method takes its own read connection from the pool.
 */
#include "photos/equipment.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "searchtext/searchtext.h"

namespace vt::photos {
namespace {

// Out-of-range limits, including 0 and negatives, fall back to 500 rather than being clamped; 2000
// is the largest value accepted.
int64_t EquipmentLimit(int64_t limit) { return limit >= 1 && limit <= 2000 ? limit : 500; }

// Joins the parts with NUL bytes, so ("ab","c") and ("a","bc") give different keys.
std::string Key(std::initializer_list<std::string_view> parts) {
  std::string k;
  for (auto p : parts) {
    if (!k.empty()) k.push_back('\0');
    k.append(p);
  }
  return k;
}

}  // namespace

// One photo per group: the newest (taken_at, then id) matching condition.
// The window query numbers only ids (whole rows would be carried through the
// sort); the winners are then read in one id lookup.
Result<std::vector<Photo>> Service::representativePhotos(db::Conn& conn, std::string_view partition,
                                                         std::string_view condition) {
  // partition and condition are spliced into the SQL text rather than bound, so they have to be
  // fixed SQL fragments, as the callers here pass.
  std::string sql = fmt::format(
      "SELECT id FROM ( SELECT ph.id, ROW_NUMBER() OVER (PARTITION BY {} ORDER BY ph.taken_at "
      "DESC, ph.id DESC) AS rn FROM photos ph WHERE {} ) WHERE rn = 1",
      partition, condition);
  std::vector<int64_t> ids;
  {
    VT_ASSIGN_OR_RETURN(db::Stmt s, conn.Query(sql));
    while (true) {
      VT_ASSIGN_OR_RETURN(bool row, s.Step());
      if (!row) break;
      ids.push_back(s.Int64(0));
    }
  }
  std::vector<Photo> out;
  // Ids are looked up in chunks of 500 placeholders, which keeps each IN list within
  // bound-parameter limits; 1200 ids take queries of 500, 500 and 200. The output follows the
  // database's row order, not the order of the id list.
  for (size_t start = 0; start < ids.size(); start += 500) {
    size_t n = std::min<size_t>(500, ids.size() - start);
    VT_ASSIGN_OR_RETURN(db::Stmt s,
                        conn.Prepare(fmt::format("SELECT {} FROM photos p WHERE p.id IN {}",
                                                 kPhotoColumns, searchtext::Placeholders(n))));
    std::vector<db::Value> args(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                ids.begin() + static_cast<std::ptrdiff_t>(start + n));
    VT_TRY(s.BindList(args));
    while (true) {
      VT_ASSIGN_OR_RETURN(bool row, s.Step());
      if (!row) break;
      out.push_back(scanPhoto(s));
    }
  }
  return out;
}

// Counts photos per make and model and keeps the top limit groups, then attaches each group's
// representative through a lookup on the NUL-joined key. Representatives are computed for every
// group, and those whose group fell outside the limit are dropped.
Result<std::vector<Camera>> Service::ListCameras(const Context& ctx, bool owner, int64_t limit) {
  // NULL and empty values both fail != '', so photos without a make or model are excluded.
  std::string cond = "ph.camera_make != '' AND ph.camera_model != ''";
  if (!owner) cond += " AND ph.privacy = 'public'";
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  VT_ASSIGN_OR_RETURN(
      db::Stmt s,
      conn->Query("SELECT ph.camera_make, ph.camera_model, COUNT(*) AS photo_count FROM photos ph "
                  "WHERE " +
                      cond +
                      " GROUP BY ph.camera_make, ph.camera_model ORDER BY photo_count DESC, "
                      "ph.camera_make ASC, ph.camera_model ASC LIMIT ?",
                  EquipmentLimit(limit)));
  std::vector<Camera> cameras;
  std::unordered_map<std::string, size_t> index;
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, s.Step());
    if (!row) break;
    // Representative starts empty and stays empty when no matching photo comes back.
    cameras.push_back({s.Text(0), s.Text(1), s.Int64(2), std::nullopt});
    index[Key({cameras.back().Make, cameras.back().Model})] = cameras.size() - 1;
  }
  VT_ASSIGN_OR_RETURN(std::vector<Photo> reps,
                      representativePhotos(*conn, "ph.camera_make, ph.camera_model", cond));
  for (auto& p : reps) {
    if (auto it = index.find(Key({p.CameraMake, p.CameraModel})); it != index.end()) {
      cameras[it->second].Representative = std::move(p);
    }
  }
  return cameras;
}

// Same scheme as ListCameras with the lens added to the group key; photos without a lens are
// excluded.
Result<std::vector<CameraLensCombo>> Service::ListCameraLensCombos(const Context& ctx, bool owner,
                                                                   int64_t limit) {
  std::string cond = "ph.camera_make != '' AND ph.camera_model != '' AND ph.lens != ''";
  if (!owner) cond += " AND ph.privacy = 'public'";
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  VT_ASSIGN_OR_RETURN(
      db::Stmt s,
      conn->Query("SELECT ph.camera_make, ph.camera_model, ph.lens, COUNT(*) AS photo_count FROM "
                  "photos ph WHERE " +
                      cond +
                      " GROUP BY ph.camera_make, ph.camera_model, ph.lens ORDER BY photo_count "
                      "DESC, ph.camera_make ASC, ph.camera_model ASC, ph.lens ASC LIMIT ?",
                  EquipmentLimit(limit)));
  std::vector<CameraLensCombo> combos;
  std::unordered_map<std::string, size_t> index;
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, s.Step());
    if (!row) break;
    combos.push_back({s.Text(0), s.Text(1), s.Text(2), s.Int64(3), std::nullopt});
    const auto& c = combos.back();
    index[Key({c.Make, c.Model, c.Lens})] = combos.size() - 1;
  }
  VT_ASSIGN_OR_RETURN(
      std::vector<Photo> reps,
      representativePhotos(*conn, "ph.camera_make, ph.camera_model, ph.lens", cond));
  for (auto& p : reps) {
    if (auto it = index.find(Key({p.CameraMake, p.CameraModel, p.Lens})); it != index.end()) {
      combos[it->second].Representative = std::move(p);
    }
  }
  return combos;
}

// Lens counts for one camera. make and model are compared with =, so they have to be given in
// their stored, normalised form.
Result<std::vector<Lens>> Service::ListLenses(const Context& ctx, const std::string& make,
                                              const std::string& model, bool owner, int64_t limit) {
  std::string sql =
      "SELECT lens, COUNT(*) AS photo_count FROM photos WHERE camera_make = ? AND camera_model = "
      "? AND lens != ''";
  if (!owner) sql += " AND privacy = 'public'";
  sql += " GROUP BY lens ORDER BY photo_count DESC, lens ASC LIMIT ?";
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  VT_ASSIGN_OR_RETURN(db::Stmt s, conn->Query(sql, make, model, EquipmentLimit(limit)));
  std::vector<Lens> out;
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, s.Step());
    if (!row) break;
    out.push_back({s.Text(0), s.Int64(1)});
  }
  return out;
}

// Returns every photo with a position, newest first and with no limit; both coordinates must be
// non-NULL.
Result<std::vector<MapPoint>> Service::ListMapPoints(const Context& ctx, bool owner) {
  std::string sql =
      "SELECT id, title, lat, lon, storage_key, privacy FROM photos p WHERE lat IS NOT NULL AND "
      "lon IS NOT NULL";
  if (!owner) sql += " AND privacy = 'public'";
  sql += " ORDER BY taken_at DESC, id DESC";
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  VT_ASSIGN_OR_WRAP(db::Stmt s, conn->Query(sql), "query map points");
  std::vector<MapPoint> out;
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, s.Step());
    if (!row) break;
    out.push_back({s.Int64(0), s.Text(1), s.Double(2), s.Double(3), s.Text(4), s.Text(5)});
  }
  return out;
}

Result<int64_t> Service::CountPublicForSitemap(const Context& ctx) {
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  return conn->QueryValue<int64_t>("SELECT COUNT(*) FROM photos WHERE privacy = 'public'");
}

// Pages are 1-based and ordered by id, and values below 1 are treated as page 1; page 3 starts at
// offset 2 * kSitemapPageSize.
Result<std::vector<SitemapEntry>> Service::ListForSitemapPage(const Context& ctx, int64_t page) {
  if (page < 1) page = 1;
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  VT_ASSIGN_OR_RETURN(db::Stmt s,
                      conn->Query("SELECT id, storage_key, title, updated_at FROM photos WHERE "
                                  "privacy = 'public' ORDER BY id ASC LIMIT ? OFFSET ?",
                                  kSitemapPageSize, (page - 1) * kSitemapPageSize));
  std::vector<SitemapEntry> out;
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, s.Step());
    if (!row) break;
    out.push_back({s.Int64(0), s.Text(1), s.Text(2), s.Text(3)});
  }
  return out;
}

// Lists only tags linked to at least five public photos, sorted by name, with the threshold bound
// as a parameter.
Result<std::vector<std::string>> Service::ListPublicTagsForSitemap(const Context& ctx) {
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  VT_ASSIGN_OR_RETURN(db::Stmt s,
                      conn->Query("SELECT t.name FROM tags t JOIN photo_tags pt ON pt.tag_id = "
                                  "t.id JOIN photos p ON p.id = pt.photo_id WHERE p.privacy = "
                                  "'public' GROUP BY t.id, t.name HAVING COUNT(*) >= ? ORDER BY "
                                  "t.name",
                                  5));
  std::vector<std::string> out;
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, s.Step());
    if (!row) break;
    out.push_back(s.Text(0));
  }
  return out;
}

// Distinct public make and model pairs; the count is 0 and there is no representative, so only the
// names are filled.
Result<std::vector<Camera>> Service::ListPublicCamerasForSitemap(const Context& ctx) {
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  VT_ASSIGN_OR_RETURN(db::Stmt s,
                      conn->Query("SELECT DISTINCT camera_make, camera_model FROM photos WHERE "
                                  "camera_make != '' AND camera_model != '' AND privacy = "
                                  "'public' ORDER BY camera_make, camera_model"));
  std::vector<Camera> out;
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, s.Step());
    if (!row) break;
    out.push_back({s.Text(0), s.Text(1), 0, std::nullopt});
  }
  return out;
}

}  // namespace vt::photos
