/*
 * Records photo and page views at most once per hashed visitor per UTC day, and answers view
 * statistics from the photo_views and page_views tables. Visitors are identified by an HMAC of
 * address and User-Agent under a key from deriveViewerHashKey, and bot-like User-Agents are
 * dropped before any write. Writes go through the DB's Writer and reads through a pooled Read
 * connection. Every query method checks its window with WindowModifier first. Windowed queries
 * count photo_views rows, while all-time photo totals and rankings read the photos.view_count
 * counter that RecordView bumps.
 */
#include "views/views.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/strings.h"

namespace vt::views {
namespace {

// 26 bytes; never change it (that would re-key every viewer hash).
constexpr std::string_view kKeyLabel = "vantorio viewer hash key/1";
static_assert(kKeyLabel.size() == 26);

// Matched as substrings of the lowercased User-Agent, so any agent containing a marker anywhere,
// such as "MyBot/1.0", is treated as a robot.
constexpr std::string_view kBotMarkers[] = {
    "bot",      "spider",  "crawl",       "slurp",           "facebookexternalhit",
    "headless", "curl/",   "wget/",       "python-requests", "go-http-client",
    "scrapy",   "pingdom", "uptimerobot", "monitoring"};

// Views counted per photo in a window (one parameter: the window's
// modifier), joined with their photos as "p". The views are grouped before
// the join so each photo is read once. For the short windows the grouping
// reads only the window's entries of the (viewed_at, photo_id) index —
// "+photo_id" keeps the planner from walking the whole (photo_id, viewed_at)
// index instead; a year holds nearly every view, and there walking that index
// in photo order, which needs no sort, is four times faster.
std::string ViewsInWindow(Window window) {
  return fmt::format(
      "(SELECT photo_id, COUNT(*) AS view_count FROM photo_views WHERE viewed_at >= "
      "datetime('now', ?) GROUP BY {}photo_id) v JOIN photos p ON p.id = v.photo_id",
      window == "year" ? "" : "+");
}

// Visitors' rankings and totals test privacy as "+p.privacy": the unary plus
// keeps SQLite from driving the query from the privacy index (three quarters
// of the library, each probed for its views) and makes it scan photos once
// or start from the views, two to three times faster on a large library.
}  // namespace

bool IsPageType(std::string_view t) {
  // Exact, case-sensitive comparison over the kPageTypes entries.
  return std::find(kPageTypes.begin(), kPageTypes.end(), t) != kPageTypes.end();
}

bool WindowModifier(Window w, std::string& modifier) {
  // The modifiers are relative to SQLite's 'now', so "month" is a rolling 30 days rather than a
  // calendar month. "all_time" leaves modifier empty, and callers treat it separately.
  if (w == "day")
    modifier = "-1 day";
  else if (w == "week")
    modifier = "-7 days";
  else if (w == "month")
    modifier = "-30 days";
  else if (w == "year")
    modifier = "-365 days";
  else if (w == "all_time")
    modifier.clear();
  else
    return false;
  return true;
}

// Changing the secret changes every viewer hash, so a visitor already counted today would be
// counted again.
std::string deriveViewerHashKey(std::string_view secret) { return HmacSha256(secret, kKeyLabel); }

std::string hashViewer(std::string_view key, std::string_view address,
                       std::string_view user_agent) {
  // The NUL separator keeps the boundary unambiguous: address "a" with agent "bc" hashes
  // differently from "ab" with "c".
  std::string data(address);
  data.push_back('\0');
  data.append(user_agent);
  return Base64URLEncode(HmacSha256(key, data));
}

bool isBotUserAgent(std::string_view user_agent) {
  // A missing User-Agent counts as a robot.
  if (user_agent.empty()) return true;
  std::string ua = ToLower(user_agent);
  for (auto marker : kBotMarkers) {
    if (ua.find(marker) != std::string::npos) return true;
  }
  return false;
}

Result<> Service::RecordView(const Context& ctx, int64_t photo_id, std::string_view address,
                             std::string_view user_agent) {
  // Robots get success with nothing written.
  if (isBotUserAgent(user_agent)) return {};
  std::string viewer = hashViewer(key_, address, user_agent);
  return db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    VT_ASSIGN_OR_RETURN(db::ExecResult r,
                        tx.Exec("INSERT INTO photo_views (photo_id, viewer_hash) VALUES (?, ?) "
                                "ON CONFLICT (photo_id, viewer_hash, date(viewed_at)) DO NOTHING",
                                photo_id, viewer));
    // The conflict target includes date(viewed_at), so a repeat by the same hash on the same day
    // inserts no row and the counter below is left alone.
    if (r.rows_affected == 0) return {};  // already counted today
    // Runs in the same transaction, so the view row and the counter increment commit or fail
    // together.
    VT_TRY(tx.Exec("UPDATE photos SET view_count = view_count + 1 WHERE id = ?", photo_id));
    return {};
  });
}

Result<> Service::RecordPageView(const Context& ctx, PageType type, std::string_view entity_key,
                                 std::string_view address, std::string_view user_agent) {
  if (isBotUserAgent(user_agent)) return {};
  std::string viewer = hashViewer(key_, address, user_agent);
  return db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    // Page views keep no counter column; the row alone is the count, and same-day repeats are
    // ignored.
    VT_TRY(
        tx.Exec("INSERT INTO page_views (page_type, entity_key, viewer_hash) VALUES (?, ?, ?) "
                "ON CONFLICT (page_type, entity_key, viewer_hash, date(viewed_at)) DO NOTHING",
                type, entity_key, viewer));
    return {};
  });
}

Result<Stats> Service::Stats(const Context& ctx, int64_t photo_id) {
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  // The windows nest: a view three days old counts in Week, Month, Year and AllTime, but not in
  // Today.
  VT_ASSIGN_OR_RETURN(
      db::Stmt stmt,
      conn->Query("SELECT COUNT(*) FILTER (WHERE viewed_at >= datetime('now', '-1 day')), "
                  "COUNT(*) FILTER (WHERE viewed_at >= datetime('now', '-7 days')), "
                  "COUNT(*) FILTER (WHERE viewed_at >= datetime('now', '-30 days')), "
                  "COUNT(*) FILTER (WHERE viewed_at >= datetime('now', '-365 days')), "
                  "COUNT(*) FROM photo_views WHERE photo_id = ?",
                  photo_id));
  // An aggregate without GROUP BY always yields exactly one row, so the step's row flag is not
  // inspected.
  VT_TRY(stmt.Step());
  return views::Stats{stmt.Int64(0), stmt.Int64(1), stmt.Int64(2), stmt.Int64(3), stmt.Int64(4)};
}

Result<Totals> Service::Totals(const Context& ctx, Window window, bool include_flickr, bool owner) {
  std::string modifier;
  // The window is checked before a connection is taken.
  if (!WindowModifier(window, modifier)) return Errorf("unknown window \"{}\"", window);
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  views::Totals t;
  if (window == "all_time") {
    // All-time figures come from the stored counters; a NULL flickr_view_count counts as 0.
    std::string expr =
        include_flickr ? "(p.view_count + COALESCE(p.flickr_view_count, 0))" : "p.view_count";
    // "> 0" limits PhotosViewed to photos with at least one view, and COALESCE turns the NULL SUM
    // of no rows into 0.
    std::string sql = "SELECT COALESCE(SUM(" + expr + "), 0), COUNT(*) FROM photos p WHERE " +
                      expr + " > 0" + (owner ? "" : " AND +p.privacy = 'public'");
    VT_ASSIGN_OR_WRAP(db::Stmt stmt, conn->Query(sql), "total all-time photo views");
    VT_TRY_CTX(stmt.Step(), "total all-time photo views");
    t.Views = stmt.Int64(0);
    t.PhotosViewed = stmt.Int64(1);
  } else {
    // Each grouped row is one photo viewed in the window, so COUNT(*) gives PhotosViewed and the
    // sum of the per-photo counts gives Views; include_flickr has no effect here.
    std::string sql = "SELECT COALESCE(SUM(v.view_count), 0), COUNT(*) FROM " +
                      ViewsInWindow(window) + (owner ? "" : " WHERE +p.privacy = 'public'");
    VT_ASSIGN_OR_WRAP(db::Stmt stmt, conn->Query(sql, modifier), "total photo views");
    VT_TRY_CTX(stmt.Step(), "total photo views");
    t.Views = stmt.Int64(0);
    t.PhotosViewed = stmt.Int64(1);
  }
  // The library size follows the same visibility as the figures above: visitors count public
  // photos only.
  VT_ASSIGN_OR_WRAP(
      t.LibraryPhotos,
      conn->QueryValue<int64_t>(owner ? "SELECT COUNT(*) FROM photos"
                                      : "SELECT COUNT(*) FROM photos WHERE privacy = 'public'"),
      "count library photos");
  return t;
}

namespace {

// The five window counts of one group, in the order of WindowCounts.
constexpr std::string_view kWindowCountColumns =
    "COUNT(*) FILTER (WHERE viewed_at >= datetime('now', '-1 day')), "
    "COUNT(*) FILTER (WHERE viewed_at >= datetime('now', '-7 days')), "
    "COUNT(*) FILTER (WHERE viewed_at >= datetime('now', '-30 days')), "
    "COUNT(*) FILTER (WHERE viewed_at >= datetime('now', '-365 days')), "
    "COUNT(*)";

// first is the column holding Today; the next four columns are read in WindowCounts order.
WindowCounts ReadCounts(db::Stmt& stmt, int first) {
  return WindowCounts{stmt.Int64(first), stmt.Int64(first + 1), stmt.Int64(first + 2),
                      stmt.Int64(first + 3), stmt.Int64(first + 4)};
}

void Add(WindowCounts& to, const WindowCounts& c) {
  to.Today += c.Today;
  to.Week += c.Week;
  to.Month += c.Month;
  to.Year += c.Year;
  to.AllTime += c.AllTime;
}

}  // namespace

Result<std::vector<RankedPhoto>> Service::Rank(const Context& ctx, Window window,
                                               bool include_flickr, bool owner, int64_t limit) {
  // Out-of-range limits fall back to 50 rather than failing: 0 and 201 both give 50.
  if (limit < 1 || limit > 200) limit = 50;
  std::string modifier;
  if (!WindowModifier(window, modifier)) return Errorf("unknown window \"{}\"", window);
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  std::vector<RankedPhoto> ranked;
  if (window == "all_time") {
    std::string score =
        include_flickr ? "(p.view_count + COALESCE(p.flickr_view_count, 0))" : "p.view_count";
    // The Flickr column is selected as the constant 0 when not asked for, so each row always has
    // three columns.
    std::string sql = "SELECT p.id, p.view_count, " +
                      std::string(include_flickr ? "COALESCE(p.flickr_view_count, 0)" : "0") +
                      " FROM photos p WHERE " + score + " > 0" +
                      (owner ? "" : " AND +p.privacy = 'public'") + " ORDER BY " + score +
                      " DESC, p.id DESC LIMIT ?";
    VT_ASSIGN_OR_WRAP(db::Stmt stmt, conn->Query(sql, limit), "rank all-time photo views");
    while (true) {
      VT_ASSIGN_OR_RETURN(bool row, stmt.Step());
      if (!row) break;
      ranked.push_back({stmt.Int64(0), stmt.Int64(1), stmt.Int64(2)});
    }
    return ranked;
  }
  std::string sql = "SELECT v.photo_id, v.view_count FROM " + ViewsInWindow(window) +
                    (owner ? "" : " WHERE +p.privacy = 'public'") +
                    " ORDER BY v.view_count DESC, v.photo_id DESC LIMIT ?";
  VT_ASSIGN_OR_WRAP(db::Stmt stmt, conn->Query(sql, modifier, limit), "rank photo views");
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, stmt.Step());
    if (!row) break;
    // FirstPartyViews holds the window's count here, not the stored total.
    ranked.push_back({stmt.Int64(0), stmt.Int64(1), 0});
  }
  return ranked;
}

Result<std::vector<TopEntity>> Service::TopEntities(const Context& ctx, PageType type,
                                                    Window window, int64_t limit) {
  // Out-of-range limits fall back to 10 rather than failing.
  if (limit < 1 || limit > 100) limit = 10;
  std::string modifier;
  if (!WindowModifier(window, modifier)) return Errorf("unknown window \"{}\"", window);
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  std::string sql =
      "SELECT entity_key, COUNT(*) AS view_count FROM page_views WHERE page_type = ? AND "
      "entity_key != ''";
  // Arguments are collected in placeholder order (type, then the modifier unless all_time, then
  // limit), because all_time binds no modifier.
  std::vector<db::Value> args{db::Value(std::string(type))};
  if (!modifier.empty()) {
    sql += " AND viewed_at >= datetime('now', ?)";
    args.emplace_back(modifier);
  }
  sql += " GROUP BY entity_key ORDER BY view_count DESC, entity_key DESC LIMIT ?";
  args.emplace_back(limit);
  VT_ASSIGN_OR_WRAP(db::Stmt stmt, conn->Prepare(sql), "top entities");
  VT_TRY_CTX(stmt.BindList(args), "top entities");
  std::vector<TopEntity> top;
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, stmt.Step());
    if (!row) break;
    top.push_back({stmt.Text(0), stmt.Int64(1)});
  }
  return top;
}

Result<TrafficOverview> Service::TrafficOverview(const Context& ctx) {
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  // std::less<> lets find take the string_view PageType without building a std::string.
  std::map<std::string, WindowCounts, std::less<>> by_type;
  {
    VT_ASSIGN_OR_WRAP(db::Stmt stmt,
                      conn->Query("SELECT page_type, " + std::string(kWindowCountColumns) +
                                  " FROM page_views GROUP BY page_type"),
                      "traffic overview: page_views");
    while (true) {
      VT_ASSIGN_OR_RETURN(bool row, stmt.Step());
      if (!row) break;
      // Rows for page types outside kPageTypes are read here but are never copied to the result or
      // the total.
      by_type.emplace(stmt.Text(0), ReadCounts(stmt, 1));
    }
  }
  views::TrafficOverview out;
  {
    VT_ASSIGN_OR_WRAP(
        db::Stmt stmt,
        conn->Query("SELECT " + std::string(kWindowCountColumns) + " FROM photo_views"),
        "traffic overview: photo_views");
    VT_TRY_CTX(stmt.Step(), "traffic overview: photo_views");
    out.ByPageType.push_back({"photo", ReadCounts(stmt, 0)});
  }
  // Every kPageTypes entry gets a row, with zero counts when it has no views, so the list stays
  // fixed in length and order.
  for (PageType type : kPageTypes) {
    auto it = by_type.find(type);
    out.ByPageType.push_back(
        {std::string(type), it == by_type.end() ? WindowCounts{} : it->second});
  }
  // The total adds every row, the photo row included.
  for (const auto& row : out.ByPageType) Add(out.Total, row.Counts);
  return out;
}

}  // namespace vt::views
