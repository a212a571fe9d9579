/*
 * Tests for the views service: viewer hashing and bot filtering, recording photo and page views
 * with one view per viewer per day, and reading them back as per-photo stats, site totals,
 * rankings, top entities and a traffic overview. Each fixture test opens a fresh database in a
 * temporary directory and builds a Service keyed from a fixed 32-byte secret. It seeds three
 * photos and, where needed, inserts view rows directly with SQL. Those rows carry timestamps
 * relative to now, so window boundaries are exercised without a fake clock.
 */
#include "views/views.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testutil.h"

namespace vt::views {
namespace {

const Context kCtx = Context::Background();
// A desktop browser agent that isBotUserAgent rejects as a bot, so views sent with it are counted.
constexpr const char* kUA = "Mozilla/5.0 (X11; Linux x86_64) Firefox/140.0";

TEST(ViewerTest, HashKeyAndRobots) {
  // The derived key is 32 bytes and depends on the secret, so two different secrets give two
  // different keys.
  std::string key = deriveViewerHashKey(std::string(32, 's'));
  EXPECT_EQ(key.size(), 32u);
  EXPECT_NE(key, deriveViewerHashKey(std::string(32, 't')));
  // The hash is a 43-character string that depends on the key, the address and the agent, and is
  // the same for the same inputs.
  std::string h = hashViewer(key, "1.2.3.4", kUA);
  EXPECT_EQ(h.size(), 43u);
  EXPECT_EQ(h, hashViewer(key, "1.2.3.4", kUA));
  EXPECT_NE(h, hashViewer(key, "1.2.3.4", "Other/1.0"));
  EXPECT_NE(h, hashViewer(key, "1.2.3.40", kUA));
  // The separator keeps address and agent apart.
  EXPECT_NE(hashViewer(key, "a", "bc"), hashViewer(key, "ab", "c"));

  // An empty agent is treated as a bot, as are crawlers, monitors, command-line clients and
  // headless browsers.
  for (const char* bot : {"", "Googlebot/2.1", "SomeCrawler", "UptimeRobot/2.0", "Site Monitoring",
                          "curl/8.0", "HeadlessChrome/120", "python-requests/2.31"}) {
    EXPECT_TRUE(isBotUserAgent(bot)) << bot;
  }
  EXPECT_FALSE(isBotUserAgent(kUA));
}

class ViewsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Log output is discarded for the test's duration and the sink is restored in TearDown.
    log::SetSinkForTest([](std::string_view) {});
    db_ = std::move(db::DB::Open(dir_.File("p.db")).value());
    svc_ = std::make_unique<Service>(*db_, deriveViewerHashKey(std::string(32, 's')));
    // Photo 1 is public with no Flickr views, photo 2 is private, and photo 3 is public with 50
    // Flickr views but no first-party views. The later expectations depend on these three rows.
    ASSERT_TRUE(
        Exec("INSERT INTO photos (id, storage_key, privacy, flickr_view_count) VALUES "
             "(1, 'a', 'public', NULL), (2, 'b', 'private', NULL), (3, 'c', 'public', 50)"));
  }
  void TearDown() override { log::SetSinkForTest(nullptr); }
  // Runs a possibly multi-statement script inside one write transaction.
  Result<> Exec(const std::string& sql) {
    return db_->Writer().Do(kCtx, [&](db::Tx& tx) { return tx.ExecScript(sql); });
  }
  // Reads a single integer through a pooled read connection; the test fails if the query yields
  // nothing.
  int64_t Value(const std::string& sql) {
    return db_->Read().Acquire(kCtx).value()->QueryValue<int64_t>(sql).value();
  }
  testutil::TempDir dir_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<Service> svc_;
};

TEST_F(ViewsTest, OneViewPerViewerAndDayRaisesTheCounterOnce) {
  ASSERT_TRUE(svc_->RecordView(kCtx, 1, "1.2.3.4", kUA));
  // A repeat from the same address and agent on the same day adds no row and leaves the counter
  // alone.
  ASSERT_TRUE(svc_->RecordView(kCtx, 1, "1.2.3.4", kUA));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM photo_views"), 1);
  EXPECT_EQ(Value("SELECT view_count FROM photos WHERE id = 1"), 1);
  ASSERT_TRUE(svc_->RecordView(kCtx, 1, "1.2.3.4", "Other Browser/1.0"));
  EXPECT_EQ(Value("SELECT view_count FROM photos WHERE id = 1"), 2)
      << "another agent, another viewer";
  // Empty and crawler agents are dropped before any row is written, so the row count stays at 2.
  ASSERT_TRUE(svc_->RecordView(kCtx, 1, "1.2.3.4", ""));
  ASSERT_TRUE(svc_->RecordView(kCtx, 1, "1.2.3.4", "Googlebot"));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM photo_views"), 2) << "robots are not counted";

  // A view stored yesterday does not block today's.
  ASSERT_TRUE(
      Exec("UPDATE photo_views SET viewed_at = datetime('now', '-1 day', 'start of day', '+23 "
           "hours', '+59 minutes')"));
  // All stored views are moved to 23:59 yesterday, so today's identical view is new again and the
  // counter goes from 2 to 3.
  ASSERT_TRUE(svc_->RecordView(kCtx, 1, "1.2.3.4", kUA));
  EXPECT_EQ(Value("SELECT view_count FROM photos WHERE id = 1"), 3);
}

TEST_F(ViewsTest, PageViewsDeduplicateWithEmptyKeys) {
  ASSERT_TRUE(svc_->RecordPageView(kCtx, "gallery", "", "1.1.1.1", kUA));
  // An empty entity key still deduplicates: the second gallery view is ignored.
  ASSERT_TRUE(svc_->RecordPageView(kCtx, "gallery", "", "1.1.1.1", kUA));
  ASSERT_TRUE(svc_->RecordPageView(kCtx, "album", "042", "1.1.1.1", kUA));
  // The curl view is dropped as a bot, leaving one gallery and one album row.
  ASSERT_TRUE(svc_->RecordPageView(kCtx, "album", "42", "1.1.1.1", "curl/8"));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM page_views"), 2);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM page_views WHERE entity_key = '042'"), 1)
      << "stored as sent";
}

TEST_F(ViewsTest, StatsAndTotals) {
  // A photo with no views yields zero counts rather than an error.
  auto none = svc_->Stats(kCtx, 2);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->AllTime, 0);
  EXPECT_EQ(none->Today, 0);

  ASSERT_TRUE(
      Exec("INSERT INTO photo_views (photo_id, viewer_hash, viewed_at) VALUES "
           "(1, 'a', datetime('now', '-1 hour')), (1, 'b', datetime('now', '-3 days')),"
           "(1, 'c', datetime('now', '-20 days')), (1, 'd', datetime('now', '-200 days')),"
           "(1, 'e', datetime('now', '-400 days')), (2, 'a', datetime('now', '-1 hour'));"
           "UPDATE photos SET view_count = 5 WHERE id = 1; UPDATE photos SET view_count = 1 WHERE "
           "id = 2;"));
  auto s = svc_->Stats(kCtx, 1);
  ASSERT_TRUE(s);
  // From rows at 1 hour, 3, 20, 200 and 400 days ago: today counts 1, the week 2, the month 3 and
  // the year 4.
  EXPECT_EQ(s->Today, 1);
  EXPECT_EQ(s->Week, 2);
  EXPECT_EQ(s->Month, 3);
  EXPECT_EQ(s->Year, 4);
  EXPECT_EQ(s->AllTime, 5);

  // Visitor totals skip private photo 2, so Views is photo 1's counter of 5 and the library has 2
  // public photos.
  auto visitor = svc_->Totals(kCtx, "all_time", false, false);
  ASSERT_TRUE(visitor);
  EXPECT_EQ(visitor->Views, 5);
  EXPECT_EQ(visitor->PhotosViewed, 1);
  EXPECT_EQ(visitor->LibraryPhotos, 2) << "public photos only";
  auto with_flickr = svc_->Totals(kCtx, "all_time", true, false);
  // Adding Flickr gives 5 plus photo 3's 50, which is 55.
  EXPECT_EQ(with_flickr->Views, 55);
  EXPECT_EQ(with_flickr->PhotosViewed, 2) << "photo 3 has only Flickr views";
  // The owner's week total counts rows from the last week across all photos: two for photo 1 and
  // one for private photo 2, giving 3.
  auto owner_week = svc_->Totals(kCtx, "week", true, true);
  EXPECT_EQ(owner_week->Views, 3) << "flickr never counts in a window";
  EXPECT_EQ(owner_week->PhotosViewed, 2);
  EXPECT_EQ(owner_week->LibraryPhotos, 3);
  // An unknown window name makes Totals fail.
  EXPECT_FALSE(svc_->Totals(kCtx, "decade", false, false));
}

// Extracts photo ids in ranked order for comparison.
std::vector<int64_t> IDs(const std::vector<RankedPhoto>& ranked) {
  std::vector<int64_t> ids;
  for (const auto& r : ranked) ids.push_back(r.PhotoID);
  return ids;
}

TEST_F(ViewsTest, RankAllTimeByCounters) {
  // Photo 4: 3 first-party + 10 Flickr; photo 5: 12 first-party; photo 6
  // ties photo 5; photo 7 has no views at all.
  ASSERT_TRUE(
      Exec("INSERT INTO photos (id, storage_key, privacy, view_count, flickr_view_count) VALUES "
           "(4, 'd', 'public', 3, 10), (5, 'e', 'public', 12, NULL), (6, 'f', 'public', 12, 0),"
           "(7, 'g', 'public', 0, NULL); UPDATE photos SET view_count = 20 WHERE id = 2;"));
  struct Case {
    bool flickr, owner;
    std::vector<int64_t> want;
  };
  // All-time scores are the view counter plus Flickr views when asked for. Photos scoring zero are
  // left out, and equal scores put the higher id first, so photo 6 comes before photo 5 at 12
  // each. With Flickr, photo 4 scores 3 + 10 = 13 and photo 3 scores 50. Owner rankings add
  // private photo 2 at 20.
  for (const Case& c : std::vector<Case>{
           {false, false, {6, 5, 4}},  // photo 3 has only Flickr views, photo 7 none
           {true, false, {3, 4, 6, 5}},
           {false, true, {2, 6, 5, 4}},
           {true, true, {3, 2, 4, 6, 5}},
       }) {
    auto r = svc_->Rank(kCtx, "all_time", c.flickr, c.owner, 50);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(IDs(*r), c.want) << "flickr " << c.flickr << " owner " << c.owner;
  }
  // With Flickr on, photo 4 is second and keeps its two sources apart: 3 first-party and 10
  // Flickr.
  auto r = svc_->Rank(kCtx, "all_time", true, false, 50).value();
  ASSERT_EQ(r[1].PhotoID, 4);
  EXPECT_EQ(r[1].FirstPartyViews, 3);
  EXPECT_EQ(r[1].FlickrViews, 10);
  r = svc_->Rank(kCtx, "all_time", false, false, 50).value();
  EXPECT_EQ(r.back().FlickrViews, 0) << "Flickr column only when asked for";

  // A limit of zero, a negative limit and a limit of 500 all return every ranked photo here; a
  // limit of 2 cuts the list to 2.
  for (int64_t limit : {0, -5, 500}) {
    EXPECT_EQ(svc_->Rank(kCtx, "all_time", true, true, limit)->size(), 5u) << limit;
  }
  EXPECT_EQ(svc_->Rank(kCtx, "all_time", true, true, 2)->size(), 2u);
  EXPECT_FALSE(svc_->Rank(kCtx, "fortnight", false, false, 50));
}

TEST_F(ViewsTest, RankInAWindowCountsRowsOnly) {
  ASSERT_TRUE(
      Exec("INSERT INTO photo_views (photo_id, viewer_hash, viewed_at) VALUES "
           "(1, 'a', datetime('now', '-1 hour')), (1, 'b', datetime('now', '-3 days')),"
           "(3, 'a', datetime('now', '-2 hours')), (3, 'b', datetime('now', '-2 days')),"
           "(2, 'a', datetime('now', '-1 hour')), (2, 'b', datetime('now', '-1 hour')),"
           "(2, 'c', datetime('now', '-1 hour')), (1, 'c', datetime('now', '-40 days'));"));
  // In a window only stored view rows count. Photos 3 and 1 each have 2 rows this week, so photo 3
  // goes first by id, and photo 3's 50 Flickr views are ignored.
  auto week = svc_->Rank(kCtx, "week", true, false, 50);
  ASSERT_TRUE(week);
  EXPECT_EQ(IDs(*week), (std::vector<int64_t>{3, 1})) << "equal counts: higher id first";
  EXPECT_EQ((*week)[0].FlickrViews, 0) << "Flickr never counts in a window";
  EXPECT_EQ((*week)[0].FirstPartyViews, 2);
  // The owner also sees private photo 2 with three rows in the last hour.
  EXPECT_EQ(IDs(svc_->Rank(kCtx, "week", false, true, 50).value()),
            (std::vector<int64_t>{2, 3, 1}));
  EXPECT_EQ(IDs(svc_->Rank(kCtx, "day", false, true, 50).value()), (std::vector<int64_t>{2, 3, 1}));
  // Photo 1's 40-day-old row falls outside the month, tying it with photo 3 at 2, and photo 3 wins
  // on id.
  auto month = svc_->Rank(kCtx, "month", false, false, 1).value();
  ASSERT_EQ(month.size(), 1u);
  EXPECT_EQ(month[0].PhotoID, 3);
  auto year = svc_->Rank(kCtx, "year", false, false, 50).value();
  // Over the year photo 1 has 3 rows to photo 3's 2.
  EXPECT_EQ(IDs(year), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(year[0].FirstPartyViews, 3);
}

// Rows with an empty key, the tag row and the three ten-day-old rows for person 8 are set up to
// test the filters.
TEST_F(ViewsTest, TopEntities) {
  ASSERT_TRUE(
      Exec("INSERT INTO page_views (page_type, entity_key, viewer_hash, viewed_at) VALUES "
           "('person', '9', 'a', datetime('now')), ('person', '10', 'a', datetime('now')),"
           "('person', '7', 'a', datetime('now')), ('person', '7', 'b', datetime('now')),"
           "('person', '', 'a', datetime('now')), ('person', '', 'b', datetime('now')),"
           "('person', '', 'c', datetime('now')), ('tag', '7', 'a', datetime('now')),"
           "('person', '8', 'a', datetime('now', '-10 days')),"
           "('person', '8', 'b', datetime('now', '-10 days')),"
           "('person', '8', 'c', datetime('now', '-10 days'));"));
  // Renders each entry as key:views for compact comparison.
  auto keys = [](const std::vector<TopEntity>& top) {
    std::vector<std::string> out;
    for (const auto& e : top) out.push_back(e.EntityKey + ":" + std::to_string(e.Views));
    return out;
  };
  // With equal counts "9" comes before "10", which is descending text order rather than numeric
  // order.
  EXPECT_EQ(keys(svc_->TopEntities(kCtx, "person", "week", 10).value()),
            (std::vector<std::string>{"7:2", "9:1", "10:1"}))
      << "empty keys left out; ties compare as text";
  EXPECT_EQ(keys(svc_->TopEntities(kCtx, "person", "all_time", 10).value()),
            (std::vector<std::string>{"8:3", "7:2", "9:1", "10:1"}));
  EXPECT_EQ(keys(svc_->TopEntities(kCtx, "person", "all_time", 2).value()),
            (std::vector<std::string>{"8:3", "7:2"}));
  // A limit of 0 falls back to 10, which still returns all 4 person keys.
  EXPECT_EQ(svc_->TopEntities(kCtx, "person", "all_time", 0)->size(), 4u) << "0 means 10";
  // A page type with no stored rows gives an empty list, not an error.
  EXPECT_EQ(svc_->TopEntities(kCtx, "album", "all_time", 10)->size(), 0u);
}

TEST_F(ViewsTest, TrafficOverviewHasTwelveRows) {
  auto empty = svc_->TrafficOverview(kCtx);
  ASSERT_TRUE(empty) << empty.error().Message();
  // Row 0 is always the photo type, followed by one row per entry of kPageTypes in order, twelve
  // rows in all.
  ASSERT_EQ(empty->ByPageType.size(), 12u);
  EXPECT_EQ(empty->ByPageType[0].PageType, "photo");
  for (size_t i = 0; i < kPageTypes.size(); ++i) {
    EXPECT_EQ(empty->ByPageType[i + 1].PageType, kPageTypes[i]);
    EXPECT_EQ(empty->ByPageType[i + 1].Counts.AllTime, 0);
  }
  EXPECT_EQ(empty->Total.AllTime, 0);

  ASSERT_TRUE(
      Exec("INSERT INTO photo_views (photo_id, viewer_hash, viewed_at) VALUES "
           "(1, 'a', datetime('now', '-1 hour')), (2, 'b', datetime('now', '-20 days'));"
           "INSERT INTO page_views (page_type, entity_key, viewer_hash, viewed_at) VALUES "
           "('about', '', 'a', datetime('now', '-2 days')), ('map', '', 'a', datetime('now')),"
           "('map', '', 'b', datetime('now', '-400 days')),"
           "('retired', '', 'a', datetime('now'));"));
  // The 'retired' rows are in neither the per-type rows nor the total. Today's total is the photo
  // view plus the map view, 2, not 3.
  auto t = svc_->TrafficOverview(kCtx).value();
  ASSERT_EQ(t.ByPageType.size(), 12u) << "a stored type outside the list is not reported";
  const auto& photo = t.ByPageType[0].Counts;
  EXPECT_EQ(photo.Today, 1);
  EXPECT_EQ(photo.Week, 1);
  EXPECT_EQ(photo.Month, 2);
  EXPECT_EQ(photo.AllTime, 2);
  const auto& map = t.ByPageType[9];
  ASSERT_EQ(map.PageType, "map");
  EXPECT_EQ(map.Counts.Today, 1);
  // The map view from 400 days ago counts only toward all-time.
  EXPECT_EQ(map.Counts.Year, 1);
  EXPECT_EQ(map.Counts.AllTime, 2);
  EXPECT_EQ(t.ByPageType[11].Counts.Week, 1);  // about
  EXPECT_EQ(t.Total.Today, 2);
  // The total is summed per window: the week adds the two-day-old about view to make 3, the month
  // adds the 20-day-old photo view to make 4, and all-time adds the old map view to make 5.
  EXPECT_EQ(t.Total.Week, 3);
  EXPECT_EQ(t.Total.Month, 4);
  EXPECT_EQ(t.Total.Year, 4);
  EXPECT_EQ(t.Total.AllTime, 5);
}

}  // namespace
}  // namespace vt::views
