/*
 * Builds filtered, keyset-paged photo lists and the weighted random gallery. List turns a
 * ListFilter into WHERE conditions with a parallel vector of bound arguments, orders by the chosen
 * sort expression with id as tie-breaker, and fetches one row past the limit to learn whether a
 * next page exists; the cursor is the base64url text of the last photo id. RandomWeighted takes an
 * id and view-count pool from gallery_pools_, filled by galleryPool on a miss, draws ids with
 * sampleWeighted and loads the photos through GetByIDs, which drops ids that are no longer
 * visible.
 */
#include "photos/list.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <queue>
#include <unordered_set>

#include "base/encoding.h"
#include "base/strings.h"
#include "searchtext/searchtext.h"

namespace vt::photos {

// Unknown sort names fall back to taken_at, and any dir other than exactly "asc" gives descending.
// The comparison pairs with the direction: ascending pages continue with larger keys, descending
// pages with smaller ones.
SortOrder resolveSort(std::string_view sort, std::string_view dir) {
  SortOrder s;
  if (sort == "posted") {
    s.expr = "COALESCE(p.imported_at, p.uploaded_at)";
  } else if (sort == "views") {
    s.expr = "(COALESCE(p.flickr_view_count, 0) + p.view_count)";
  } else {
    s.expr = "p.taken_at";
  }
  s.direction = dir == "asc" ? "ASC" : "DESC";
  s.comparison = dir == "asc" ? ">" : "<";
  return s;
}

// Lowercases, splits on whitespace, keeps the first of each duplicate and stops at ten distinct
// terms; for example "Sea sea  SEA\tsun" gives "sea" and "sun".
std::vector<std::string> searchTerms(std::string_view text) {
  std::string lower = searchtext::Lower(text);
  std::vector<std::string> terms;
  std::unordered_set<std::string> seen;
  size_t i = 0;
  // The bound counts kept terms only, so repeated words do not use up the ten slots.
  while (i < lower.size() && terms.size() < 10) {
    while (i < lower.size() && std::isspace(static_cast<unsigned char>(lower[i]))) ++i;
    size_t j = i;
    while (j < lower.size() && !std::isspace(static_cast<unsigned char>(lower[j]))) ++j;
    if (j > i) {
      std::string term = lower.substr(i, j - i);
      if (seen.insert(term).second) terms.push_back(std::move(term));
    }
    i = j;
  }
  return terms;
}

// Puts a backslash before each backslash, percent and underscore so LIKE with ESCAPE '\' matches
// them literally; "100%" becomes "100\%".
std::string escapeLike(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// For example, 123 becomes the text "123" and then "MTIz".
std::string encodeCursor(int64_t id) { return Base64URLEncode(std::to_string(id)); }

// Input that is not base64url fails as "bad cursor encoding"; decoded text that is not an integer
// fails as "bad cursor id".
Result<int64_t> decodeCursor(std::string_view text) {
  VT_ASSIGN_OR_WRAP(std::string raw, Base64URLDecode(text), "bad cursor encoding");
  int64_t id = 0;
  if (!ParseInt64(raw, id)) {
    return Errorf("bad cursor id: parsing \"{}\": invalid syntax", raw);
  }
  return id;
}

Result<ListPage> Service::List(const Context& ctx, const ListFilter& f) {
  // A limit below 1 becomes 50, and a limit above 200 becomes 200.
  int64_t limit = f.Limit < 1 ? 50 : std::min<int64_t>(f.Limit, 200);
  SortOrder sort = resolveSort(f.Sort, f.Dir);

  std::vector<std::string> conds;
  std::vector<db::Value> args;
  // Visitors are held to public photos whatever f.Privacy says; admins filter only on the two
  // known values and otherwise see every photo.
  if (!f.IsAdmin) {
    conds.emplace_back("p.privacy = 'public'");
  } else if (f.Privacy == "public" || f.Privacy == "private") {
    conds.emplace_back("p.privacy = ?");
    args.emplace_back(f.Privacy);
  }
  if (f.GalleryableOnly) conds.emplace_back("p.galleryable = 1");
  // Each term adds its own LIKE condition joined by AND, so a photo must contain every term.
  for (const auto& term : searchTerms(f.Query)) {
    conds.emplace_back("p.search_text LIKE ? ESCAPE '\\'");
    args.emplace_back("%" + escapeLike(term) + "%");
  }
  if (!f.Tag.empty()) {
    conds.emplace_back(
        "EXISTS ( SELECT 1 FROM photo_tags pt JOIN tags t ON t.id = pt.tag_id WHERE pt.photo_id = "
        "p.id AND t.name = ?)");
    args.emplace_back(f.Tag);
  }
  if (f.AlbumID) {
    conds.emplace_back(
        "EXISTS ( SELECT 1 FROM album_photos ap WHERE ap.photo_id = p.id AND ap.album_id = ?)");
    args.emplace_back(*f.AlbumID);
  }
  if (f.PersonID) {
    conds.emplace_back(
        "EXISTS ( SELECT 1 FROM photo_people pp WHERE pp.photo_id = p.id AND pp.person_id = ?)");
    args.emplace_back(*f.PersonID);
  }
  // Bounds are inclusive text comparisons on the formatted time, so a To at midnight excludes
  // later times on that same day.
  if (f.From) {
    conds.emplace_back("p.taken_at >= ?");
    args.emplace_back(formatTime(*f.From));
  }
  if (f.To) {
    conds.emplace_back("p.taken_at <= ?");
    args.emplace_back(formatTime(*f.To));
  }
  if (!f.CameraQuery.empty()) {
    conds.emplace_back("(p.camera_make LIKE ? ESCAPE '\\' OR p.camera_model LIKE ? ESCAPE '\\')");
    std::string pattern = "%" + escapeLike(f.CameraQuery) + "%";
    args.emplace_back(pattern);
    args.emplace_back(pattern);
  }
  // A make without a model, or a model without a make, adds no condition at all.
  if (!f.CameraMake.empty() && !f.CameraModel.empty()) {
    conds.emplace_back("p.camera_make = ? AND p.camera_model = ?");
    args.emplace_back(f.CameraMake);
    args.emplace_back(f.CameraModel);
  }
  if (!f.Lens.empty()) {
    conds.emplace_back("p.lens = ?");
    args.emplace_back(f.Lens);
  }
  // The row-value comparison pits (sort key, id) against the cursor photo's own key and id, so
  // photos that tie on the key are split by id and none repeats or is skipped between pages. If
  // the cursor photo has been deleted, the subquery yields NULL, nothing matches and the list
  // ends. The decoded id is bound twice: once for the subquery and once for the id.
  if (!f.Cursor.empty()) {
    VT_ASSIGN_OR_WRAP(int64_t after, decodeCursor(f.Cursor), "invalid cursor");
    conds.push_back(fmt::format("({}, p.id) {} ((SELECT {} FROM photos p WHERE p.id = ?), ?)",
                                sort.expr, sort.comparison, sort.expr));
    args.emplace_back(after);
    args.emplace_back(after);
  }

  // Arguments line up with the placeholders because each condition pushes its arguments
  // immediately after itself, and the LIMIT argument goes last.
  std::string sql = fmt::format("SELECT {} FROM photos p", kPhotoColumns);
  for (size_t i = 0; i < conds.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conds[i];
  sql += fmt::format(" ORDER BY {} {}, p.id {} LIMIT ?", sort.expr, sort.direction, sort.direction);
  // One extra row shows whether another page exists without a separate count query.
  args.emplace_back(limit + 1);

  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  VT_ASSIGN_OR_WRAP(db::Stmt stmt, conn->Prepare(sql), "query photos");
  VT_TRY_CTX(stmt.BindList(args), "query photos");
  ListPage page;
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, stmt.Step());
    if (!row) break;
    page.photos.push_back(scanPhoto(stmt));
  }
  // With limit 3 and 4 rows returned, the page keeps 3 and the cursor is the third id; when
  // exactly limit rows remain, no cursor is set.
  if (static_cast<int64_t>(page.photos.size()) > limit) {
    page.photos.resize(static_cast<size_t>(limit));
    page.next_cursor = encodeCursor(page.photos.back().ID);
  }
  // Associations are loaded after trimming, so the extra probe row costs no association queries.
  VT_TRY(loadAssociationsBatch(*conn, page.photos, f.IsAdmin));
  return page;
}

// Weighted sampling by random keys: each row gets log(u)/w, the k largest keys are kept in a
// k-sized heap, and they are emitted from highest to lowest.
std::vector<int64_t> sampleWeighted(const std::vector<GalleryPoolRow>& pool, int64_t k,
                                    const std::function<double()>& source) {
  // k is clamped to the pool size, so an empty pool or a k of zero or less returns an empty list.
  k = std::min<int64_t>(k, static_cast<int64_t>(pool.size()));
  std::vector<int64_t> out;
  if (k <= 0) return out;
  struct Keyed {
    int64_t id;
    double key;
  };
  // A min-heap on key: its root is the weakest of the k kept so far.
  auto greater = [](const Keyed& a, const Keyed& b) { return a.key > b.key; };
  std::vector<Keyed> heap;
  heap.reserve(static_cast<size_t>(k));
  for (const auto& row : pool) {
    // 0 views give weight 1; 1000 views give about 7.91.
    double w = 1.0 + std::log(1.0 + static_cast<double>(row.views));
    double u;
    // A zero draw is redrawn because log(0) is minus infinity, which would tie every such row at
    // the lowest possible key.
    do {
      u = source();
    } while (u == 0.0);
    // u^(1/w), compared through its logarithm: the same order, one log
    // instead of a log and a pow per row.
    double key = std::log(u) / w;
    if (static_cast<int64_t>(heap.size()) < k) {
      heap.push_back({row.id, key});
      std::push_heap(heap.begin(), heap.end(), greater);
    } else if (key > heap.front().key) {
      std::pop_heap(heap.begin(), heap.end(), greater);
      heap.back() = {row.id, key};
      std::push_heap(heap.begin(), heap.end(), greater);
    }
  }
  out.resize(heap.size());
  // Popping the min-heap yields keys from lowest upward; filling out from the back therefore puts
  // the highest key first.
  for (size_t i = out.size(); i-- > 0;) {
    std::pop_heap(heap.begin(), heap.end(), greater);
    out[i] = heap.back().id;
    heap.pop_back();
  }
  return out;
}

// The pool holds galleryable photos only, adds private ones for the owner, and sums the view
// counts with a NULL Flickr count treated as 0.
Result<Service::GalleryPool> Service::galleryPool(const Context& ctx, bool owner) {
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  std::string sql =
      "SELECT p.id, COALESCE(p.flickr_view_count, 0) + p.view_count FROM photos p WHERE "
      "p.galleryable = 1";
  if (!owner) sql += " AND p.privacy = 'public'";
  VT_ASSIGN_OR_WRAP(db::Stmt stmt, conn->Query(sql), "query gallery pool");
  auto rows = std::make_shared<std::vector<GalleryPoolRow>>();
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, stmt.Step());
    if (!row) break;
    rows->push_back({stmt.Int64(0), stmt.Int64(1)});
  }
  return GalleryPool(std::move(rows));
}

Result<std::vector<Photo>> Service::RandomWeighted(const Context& ctx, int64_t limit, bool owner) {
  // An out-of-range limit is reset to 48, not clamped.
  if (limit < 1 || limit > 200) limit = 48;
  // Pools are cached per owner flag for 60 seconds (see the constructor), so photos added within
  // that window can be missing from the draw; deleted or hidden ids are filtered later by
  // GetByIDs.
  VT_ASSIGN_OR_RETURN(GalleryPool pool,
                      gallery_pools_.Get(owner, [&] { return galleryPool(ctx, owner); }));
  // A generator per call, seeded from the clock: calls never share state.
  std::mt19937_64 source(
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<int64_t> ids = sampleWeighted(*pool, limit, [&] { return uniform(source); });
  // An empty sample returns at once, without a database query.
  if (ids.empty()) return std::vector<Photo>{};
  return GetByIDs(ctx, ids, owner);
}

}  // namespace vt::photos
