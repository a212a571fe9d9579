#include "views/views.h"

#include <algorithm>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/strings.h"

namespace vt::views {
namespace {

// 26 bytes; never change it (that would re-key every viewer hash).
constexpr std::string_view kKeyLabel = "vantorio viewer hash key/1";
static_assert(kKeyLabel.size() == 26);

constexpr std::string_view kBotMarkers[] = {
    "bot",      "spider",  "crawl",       "slurp",           "facebookexternalhit",
    "headless", "curl/",   "wget/",       "python-requests", "go-http-client",
    "scrapy",   "pingdom", "uptimerobot", "monitoring"};

}  // namespace

bool IsPageType(std::string_view t) {
  return std::find(kPageTypes.begin(), kPageTypes.end(), t) != kPageTypes.end();
}

bool WindowModifier(Window w, std::string& modifier) {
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

std::string deriveViewerHashKey(std::string_view secret) { return HmacSha256(secret, kKeyLabel); }

std::string hashViewer(std::string_view key, std::string_view address,
                       std::string_view user_agent) {
  std::string data(address);
  data.push_back('\0');
  data.append(user_agent);
  return Base64URLEncode(HmacSha256(key, data));
}

bool isBotUserAgent(std::string_view user_agent) {
  if (user_agent.empty()) return true;
  std::string ua = ToLower(user_agent);
  for (auto marker : kBotMarkers) {
    if (ua.find(marker) != std::string::npos) return true;
  }
  return false;
}

Result<> Service::RecordView(const Context& ctx, int64_t photo_id, std::string_view address,
                             std::string_view user_agent) {
  if (isBotUserAgent(user_agent)) return {};
  std::string viewer = hashViewer(key_, address, user_agent);
  return db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    VT_ASSIGN_OR_RETURN(db::ExecResult r,
                        tx.Exec("INSERT INTO photo_views (photo_id, viewer_hash) VALUES (?, ?) "
                                "ON CONFLICT (photo_id, viewer_hash, date(viewed_at)) DO NOTHING",
                                photo_id, viewer));
    if (r.rows_affected == 0) return {};  // already counted today
    VT_TRY(tx.Exec("UPDATE photos SET view_count = view_count + 1 WHERE id = ?", photo_id));
    return {};
  });
}

Result<> Service::RecordPageView(const Context& ctx, PageType type, std::string_view entity_key,
                                 std::string_view address, std::string_view user_agent) {
  if (isBotUserAgent(user_agent)) return {};
  std::string viewer = hashViewer(key_, address, user_agent);
  return db_.Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    VT_TRY(
        tx.Exec("INSERT INTO page_views (page_type, entity_key, viewer_hash) VALUES (?, ?, ?) "
                "ON CONFLICT (page_type, entity_key, viewer_hash, date(viewed_at)) DO NOTHING",
                type, entity_key, viewer));
    return {};
  });
}

Result<Stats> Service::Stats(const Context& ctx, int64_t photo_id) {
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  VT_ASSIGN_OR_RETURN(
      db::Stmt stmt,
      conn->Query("SELECT COUNT(*) FILTER (WHERE viewed_at >= datetime('now', '-1 day')), "
                  "COUNT(*) FILTER (WHERE viewed_at >= datetime('now', '-7 days')), "
                  "COUNT(*) FILTER (WHERE viewed_at >= datetime('now', '-30 days')), "
                  "COUNT(*) FILTER (WHERE viewed_at >= datetime('now', '-365 days')), "
                  "COUNT(*) FROM photo_views WHERE photo_id = ?",
                  photo_id));
  VT_TRY(stmt.Step());
  return views::Stats{stmt.Int64(0), stmt.Int64(1), stmt.Int64(2), stmt.Int64(3), stmt.Int64(4)};
}

Result<Totals> Service::Totals(const Context& ctx, Window window, bool include_flickr, bool owner) {
  std::string modifier;
  if (!WindowModifier(window, modifier)) return Errorf("unknown window \"{}\"", window);
  VT_ASSIGN_OR_RETURN(db::Pool::Handle conn, db_.Read().Acquire(ctx));
  views::Totals t;
  if (window == "all_time") {
    std::string expr =
        include_flickr ? "(p.view_count + COALESCE(p.flickr_view_count, 0))" : "p.view_count";
    std::string sql = "SELECT COALESCE(SUM(" + expr + "), 0), COUNT(*) FROM photos p WHERE " +
                      expr + " > 0" + (owner ? "" : " AND p.privacy = 'public'");
    VT_ASSIGN_OR_WRAP(db::Stmt stmt, conn->Query(sql), "total all-time photo views");
    VT_TRY_CTX(stmt.Step(), "total all-time photo views");
    t.Views = stmt.Int64(0);
    t.PhotosViewed = stmt.Int64(1);
  } else {
    std::vector<std::string> conds;
    conds.emplace_back("pv.viewed_at >= datetime('now', ?)");
    if (!owner) conds.emplace_back("p.privacy = 'public'");
    std::string sql =
        "SELECT COUNT(*), COUNT(DISTINCT pv.photo_id) FROM photo_views pv JOIN photos p ON p.id = "
        "pv.photo_id WHERE " +
        conds[0] + (conds.size() > 1 ? " AND " + conds[1] : "");
    VT_ASSIGN_OR_WRAP(db::Stmt stmt, conn->Query(sql, modifier), "total photo views");
    VT_TRY_CTX(stmt.Step(), "total photo views");
    t.Views = stmt.Int64(0);
    t.PhotosViewed = stmt.Int64(1);
  }
  VT_ASSIGN_OR_WRAP(
      t.LibraryPhotos,
      conn->QueryValue<int64_t>(owner ? "SELECT COUNT(*) FROM photos"
                                      : "SELECT COUNT(*) FROM photos WHERE privacy = 'public'"),
      "count library photos");
  return t;
}

}  // namespace vt::views
