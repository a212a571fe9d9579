#include "views/views.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testutil.h"

namespace vt::views {
namespace {

const Context kCtx = Context::Background();
constexpr const char* kUA = "Mozilla/5.0 (X11; Linux x86_64) Firefox/140.0";

TEST(ViewerTest, HashKeyAndRobots) {
  std::string key = deriveViewerHashKey(std::string(32, 's'));
  EXPECT_EQ(key.size(), 32u);
  EXPECT_NE(key, deriveViewerHashKey(std::string(32, 't')));
  std::string h = hashViewer(key, "1.2.3.4", kUA);
  EXPECT_EQ(h.size(), 43u);
  EXPECT_EQ(h, hashViewer(key, "1.2.3.4", kUA));
  EXPECT_NE(h, hashViewer(key, "1.2.3.4", "Other/1.0"));
  EXPECT_NE(h, hashViewer(key, "1.2.3.40", kUA));
  // The separator keeps address and agent apart.
  EXPECT_NE(hashViewer(key, "a", "bc"), hashViewer(key, "ab", "c"));

  for (const char* bot : {"", "Googlebot/2.1", "SomeCrawler", "UptimeRobot/2.0", "Site Monitoring",
                          "curl/8.0", "HeadlessChrome/120", "python-requests/2.31"}) {
    EXPECT_TRUE(isBotUserAgent(bot)) << bot;
  }
  EXPECT_FALSE(isBotUserAgent(kUA));
}

class ViewsTest : public testing::Test {
 protected:
  void SetUp() override {
    log::SetSinkForTest([](std::string_view) {});
    db_ = std::move(db::DB::Open(dir_.File("p.db")).value());
    svc_ = std::make_unique<Service>(*db_, deriveViewerHashKey(std::string(32, 's')));
    ASSERT_TRUE(
        Exec("INSERT INTO photos (id, storage_key, privacy, flickr_view_count) VALUES "
             "(1, 'a', 'public', NULL), (2, 'b', 'private', NULL), (3, 'c', 'public', 50)"));
  }
  void TearDown() override { log::SetSinkForTest(nullptr); }
  Result<> Exec(const std::string& sql) {
    return db_->Writer().Do(kCtx, [&](db::Tx& tx) { return tx.ExecScript(sql); });
  }
  int64_t Value(const std::string& sql) {
    return db_->Read().Acquire(kCtx).value()->QueryValue<int64_t>(sql).value();
  }
  testutil::TempDir dir_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<Service> svc_;
};

TEST_F(ViewsTest, OneViewPerViewerAndDayRaisesTheCounterOnce) {
  ASSERT_TRUE(svc_->RecordView(kCtx, 1, "1.2.3.4", kUA));
  ASSERT_TRUE(svc_->RecordView(kCtx, 1, "1.2.3.4", kUA));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM photo_views"), 1);
  EXPECT_EQ(Value("SELECT view_count FROM photos WHERE id = 1"), 1);
  ASSERT_TRUE(svc_->RecordView(kCtx, 1, "1.2.3.4", "Other Browser/1.0"));
  EXPECT_EQ(Value("SELECT view_count FROM photos WHERE id = 1"), 2)
      << "another agent, another viewer";
  ASSERT_TRUE(svc_->RecordView(kCtx, 1, "1.2.3.4", ""));
  ASSERT_TRUE(svc_->RecordView(kCtx, 1, "1.2.3.4", "Googlebot"));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM photo_views"), 2) << "robots are not counted";

  // A view stored yesterday does not block today's.
  ASSERT_TRUE(
      Exec("UPDATE photo_views SET viewed_at = datetime('now', '-1 day', 'start of day', '+23 "
           "hours', '+59 minutes')"));
  ASSERT_TRUE(svc_->RecordView(kCtx, 1, "1.2.3.4", kUA));
  EXPECT_EQ(Value("SELECT view_count FROM photos WHERE id = 1"), 3);
}

TEST_F(ViewsTest, PageViewsDeduplicateWithEmptyKeys) {
  ASSERT_TRUE(svc_->RecordPageView(kCtx, "gallery", "", "1.1.1.1", kUA));
  ASSERT_TRUE(svc_->RecordPageView(kCtx, "gallery", "", "1.1.1.1", kUA));
  ASSERT_TRUE(svc_->RecordPageView(kCtx, "album", "042", "1.1.1.1", kUA));
  ASSERT_TRUE(svc_->RecordPageView(kCtx, "album", "42", "1.1.1.1", "curl/8"));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM page_views"), 2);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM page_views WHERE entity_key = '042'"), 1)
      << "stored as sent";
}

TEST_F(ViewsTest, StatsAndTotals) {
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
  EXPECT_EQ(s->Today, 1);
  EXPECT_EQ(s->Week, 2);
  EXPECT_EQ(s->Month, 3);
  EXPECT_EQ(s->Year, 4);
  EXPECT_EQ(s->AllTime, 5);

  auto visitor = svc_->Totals(kCtx, "all_time", false, false);
  ASSERT_TRUE(visitor);
  EXPECT_EQ(visitor->Views, 5);
  EXPECT_EQ(visitor->PhotosViewed, 1);
  EXPECT_EQ(visitor->LibraryPhotos, 2) << "public photos only";
  auto with_flickr = svc_->Totals(kCtx, "all_time", true, false);
  EXPECT_EQ(with_flickr->Views, 55);
  EXPECT_EQ(with_flickr->PhotosViewed, 2) << "photo 3 has only Flickr views";
  auto owner_week = svc_->Totals(kCtx, "week", true, true);
  EXPECT_EQ(owner_week->Views, 3) << "flickr never counts in a window";
  EXPECT_EQ(owner_week->PhotosViewed, 2);
  EXPECT_EQ(owner_week->LibraryPhotos, 3);
  EXPECT_FALSE(svc_->Totals(kCtx, "decade", false, false));
}

}  // namespace
}  // namespace vt::views
