/*
 * Tests the service's equipment, map and sitemap queries against a temporary database seeded with
 * seven photos of mixed privacy, cameras and lenses. SetUp silences logging, opens a fresh
 * database, builds a Service over it and a storer that only forms URLs, then inserts the seed
 * rows; TearDown restores the log sink. Cameras() renders a camera list as "make
 * model:count:representative;", so one string comparison checks order, counts and representative
 * ids together.
 */
#include "photos/equipment.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testutil.h"
#include "photos/testing.h"

namespace vt::photos {
namespace {

const Context kCtx = Context::Background();

class EquipmentTest : public testing::Test {
 protected:
  void SetUp() override {
    log::SetSinkForTest([](std::string_view) {});
    db_ = std::move(db::DB::Open(dir_.File("p.db")).value());
    svc_ = std::make_unique<Service>(*db_, store_);
    // Photo 2 is the newest Canon R5 but private, photo 6 is the only Sony and is private with
    // coordinates, photo 7 has a NULL model, and the Apple rows have an empty lens.
    ASSERT_TRUE(Exec(R"(
      INSERT INTO photos (id, storage_key, privacy, taken_at, camera_make, camera_model, lens, lat, lon) VALUES
        (1, 'k1', 'public',  '2024-01-01 00:00:00', 'Canon', 'R5', 'RF 50', 1.5, 2.5),
        (2, 'k2', 'private', '2024-06-01 00:00:00', 'Canon', 'R5', 'RF 50', NULL, NULL),
        (3, 'k3', 'public',  '2023-01-01 00:00:00', 'Canon', 'R5', 'RF 35', NULL, NULL),
        (4, 'k4', 'public',  '2024-02-01 00:00:00', 'Apple', 'X', '', NULL, NULL),
        (5, 'k5', 'public',  '2024-02-01 00:00:00', 'Apple', 'Y', '', NULL, NULL),
        (6, 'k6', 'private', '2024-02-01 00:00:00', 'Sony', 'A7', 'FE 24', 3.0, 4.0),
        (7, 'k7', 'public',  '2024-02-01 00:00:00', 'Nikon', NULL, '', NULL, NULL);
    )"));
  }
  void TearDown() override { log::SetSinkForTest(nullptr); }
  Result<> Exec(const std::string& sql) {
    return db_->Writer().Do(kCtx, [&](db::Tx& tx) { return tx.ExecScript(sql); });
  }
  // A "-" marks a camera without a representative; limit 0 is passed through unchanged as the
  // default.
  std::string Cameras(bool owner, int64_t limit = 0) {
    auto list = svc_->ListCameras(kCtx, owner, limit);
    EXPECT_TRUE(list) << list.error().Message();
    std::string out;
    for (const auto& c : *list) {
      out += fmt::format("{} {}:{}:{};", c.Make, c.Model, c.PhotoCount,
                         c.Representative ? std::to_string(c.Representative->ID) : "-");
    }
    return out;
  }
  testutil::TempDir dir_;
  std::unique_ptr<db::DB> db_;
  testutil::URLOnlyStorer store_;
  std::unique_ptr<Service> svc_;
};

TEST_F(EquipmentTest, CamerasPerViewerWithRepresentatives) {
  // Visitors see Canon R5 with photos 1 and 3, and its representative is 1 because the newer photo
  // 2 is private; Nikon drops out for its NULL model.
  EXPECT_EQ(Cameras(false), "Canon R5:2:1;Apple X:1:4;Apple Y:1:5;")
      << "equal counts by make then model; representative never private; no model, no camera";
  // The owner also counts private photos: Canon R5 rises to 3 with the newest, photo 2, as
  // representative, and the private-only Sony appears.
  EXPECT_EQ(Cameras(true), "Canon R5:3:2;Apple X:1:4;Apple Y:1:5;Sony A7:1:6;");
  EXPECT_EQ(Cameras(true, 1), "Canon R5:3:2;");
  // Adds 600 one-photo public cameras, "Model 1" to "Model 600", to push the total past the caps
  // checked next.
  ASSERT_TRUE(
      Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
           "INSERT INTO photos (storage_key, privacy, camera_make, camera_model) "
           "SELECT 'x', 'public', 'Make', 'Model ' || i FROM n"));
  // A limit of 3000 yields 500 of the more than 600 cameras, so the result is capped at 500.
  EXPECT_EQ(svc_->ListCameras(kCtx, false, 3000).value().size(), 500u) << "not clamped to 2000";
}

TEST_F(EquipmentTest, LensesCombosMapAndSitemaps) {
  auto lenses = svc_->ListLenses(kCtx, "Canon", "R5", false, 0).value();
  ASSERT_EQ(lenses.size(), 2u);
  // Public RF 50 (photo 1) and RF 35 (photo 3) tie at one photo each, so the name order decides.
  EXPECT_EQ(lenses[0].Name, "RF 35") << "equal counts in name order";
  // For the owner, private photo 2 lifts RF 50 to two photos and puts it first.
  EXPECT_EQ(svc_->ListLenses(kCtx, "Canon", "R5", true, 0).value()[0].PhotoCount, 2);
  // An unknown make gives an empty list rather than an error.
  EXPECT_TRUE(svc_->ListLenses(kCtx, "None", "R5", true, 0).value().empty());

  auto combos = svc_->ListCameraLensCombos(kCtx, false, 0).value();
  // Only photos 1 and 3 are public and have a non-empty lens, so empty lenses form no combination.
  ASSERT_EQ(combos.size(), 2u);
  EXPECT_EQ(combos[0].Lens, "RF 35");
  EXPECT_EQ(combos[1].Representative->ID, 1);

  auto map = svc_->ListMapPoints(kCtx, false).value();
  // Photo 1 is the only public photo with coordinates.
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map[0].Lat, 1.5);
  auto owner_map = svc_->ListMapPoints(kCtx, true).value();
  ASSERT_EQ(owner_map.size(), 2u);
  // The owner's first point is private photo 6, so its URL is the API image path rather than the
  // storer's public URL.
  EXPECT_EQ(ImageURL(store_, owner_map[0].ID, owner_map[0].StorageKey, owner_map[0].Privacy,
                     storage::kThumb),
            "/api/photos/6/image/thumb");

  // Public photos 1, 3, 4, 5 and 7 are counted; all fit in page 0, and page 2 lies past the end.
  EXPECT_EQ(svc_->CountPublicForSitemap(kCtx).value(), 5);
  EXPECT_EQ(svc_->ListForSitemapPage(kCtx, 0).value().size(), 5u);
  EXPECT_TRUE(svc_->ListForSitemapPage(kCtx, 2).value().empty());
  auto cams = svc_->ListPublicCamerasForSitemap(kCtx).value();
  ASSERT_EQ(cams.size(), 3u);
  EXPECT_EQ(cams[0].Make, "Apple");

  ASSERT_TRUE(
      Exec("INSERT INTO tags (id, name) VALUES (1, 'four'), (2, 'five');"
           "INSERT INTO photo_tags VALUES (1, 1), (3, 1), (4, 1), (5, 1), (2, 1),"
           "(1, 2), (3, 2), (4, 2), (5, 2), (7, 2);"));
  // Tag "four" has four public photos plus private photo 2, and "five" has five public photos, so
  // only public links count towards the threshold.
  EXPECT_EQ(svc_->ListPublicTagsForSitemap(kCtx).value(), std::vector<std::string>{"five"})
      << "four public photos and one private are not enough";
}

}  // namespace
}  // namespace vt::photos
