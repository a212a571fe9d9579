// View counting without stored addresses: at most one counted view per
// visitor, subject and UTC calendar day, visitors identified by a keyed hash
// of address and User-Agent; robots are not counted.
//
// Thread safety: Service only reads its fields; use from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "db/db.h"

namespace vt::views {

using Window = std::string_view;  // "day", "week", "month", "year", "all_time"
using PageType = std::string_view;

// The accepted page types, in their reporting order.
inline constexpr std::array<PageType, 11> kPageTypes = {
    "gallery",    "photostream",  "person", "tag",     "album", "people_index",
    "tags_index", "albums_index", "map",    "popular", "about"};

bool IsPageType(std::string_view t);
// The SQLite modifier of a window ("-1 day" ...), empty for "all_time";
// false for an unknown window.
bool WindowModifier(Window w, std::string& modifier);

struct Stats {
  int64_t Today = 0, Week = 0, Month = 0, Year = 0, AllTime = 0;
};
using WindowCounts = Stats;

struct Totals {
  int64_t Views = 0;
  int64_t PhotosViewed = 0;
  int64_t LibraryPhotos = 0;
};

struct RankedPhoto {
  int64_t PhotoID = 0;
  int64_t FirstPartyViews = 0;
  int64_t FlickrViews = 0;  // only with Flickr views asked for in the all-time window
};

struct TopEntity {
  std::string EntityKey;
  int64_t Views = 0;
};

struct PageTypeCounts {
  std::string PageType;
  WindowCounts Counts;
};

struct TrafficOverview {
  std::vector<PageTypeCounts> ByPageType;  // "photo" first, then kPageTypes: always twelve rows
  WindowCounts Total;
};

// HMAC-SHA256 of a fixed label keyed with the session secret.
std::string deriveViewerHashKey(std::string_view secret);
// Base64url(HMAC-SHA256(key, address + "\0" + user agent)), 43 characters.
std::string hashViewer(std::string_view key, std::string_view address, std::string_view user_agent);
bool isBotUserAgent(std::string_view user_agent);

class Service {
 public:
  Service(db::DB& db, std::string viewer_hash_key) : db_(db), key_(std::move(viewer_hash_key)) {}

  Result<> RecordView(const Context& ctx, int64_t photo_id, std::string_view address,
                      std::string_view user_agent);
  Result<> RecordPageView(const Context& ctx, PageType type, std::string_view entity_key,
                          std::string_view address, std::string_view user_agent);
  Result<views::Stats> Stats(const Context& ctx, int64_t photo_id);
  Result<views::Totals> Totals(const Context& ctx, Window window, bool include_flickr, bool owner);
  // Photos by views in the window, best first, equal scores newest id first.
  // The limit is kept within 1..200, otherwise 50. Flickr views count only in
  // the all-time window; visitors (owner false) see public photos only.
  Result<std::vector<RankedPhoto>> Rank(const Context& ctx, Window window, bool include_flickr,
                                        bool owner, int64_t limit);
  // The most viewed entity keys of one page type (empty keys left out); the
  // limit is kept within 1..100, otherwise 10. Ties go to the greater key as text.
  Result<std::vector<TopEntity>> TopEntities(const Context& ctx, PageType type, Window window,
                                             int64_t limit);
  Result<views::TrafficOverview> TrafficOverview(const Context& ctx);

 private:
  db::DB& db_;
  const std::string key_;
};

}  // namespace vt::views
