/*
 * Tests for the albums Service and its Writer-job functions against a fresh database file in a
 * temporary directory. Each test starts from the rows seeded in SetUp. Direct writes go through
 * the Writer, as the header requires. Log output is discarded.
 */
#include "albums/albums.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testutil.h"

namespace vt::albums {
namespace {

const Context kCtx = Context::Background();

class AlbumsTest : public testing::Test {
 protected:
  void SetUp() override {
    log::SetSinkForTest([](std::string_view) {});
    db_ = std::move(db::DB::Open(dir_.File("p.db")).value());
    svc_ = std::make_unique<Service>(*db_);
    // Photos 1 and 4 are private, 2 and 3 public. Album 1 is public, with the private photo 1 as
    // its explicit cover and members 1, 3, 2 at positions 0, 1, 2. Album 2 is private. Album 3 is
    // public but holds only the private photo 4, so a visitor sees it as empty.
    ASSERT_TRUE(Exec(R"(
      INSERT INTO photos (id, storage_key, privacy) VALUES (1, 'k', 'private'), (2, 'k', 'public'),
        (3, 'k', 'public'), (4, 'k', 'private');
      INSERT INTO albums (id, title, privacy, cover_photo_id, created_at) VALUES
        (1, 'Trip', 'public', 1, '2024-01-01 00:00:00'),
        (2, 'Secret', 'private', NULL, '2024-02-01 00:00:00'),
        (3, 'Hidden photos', 'public', NULL, '2024-03-01 00:00:00');
      INSERT INTO album_photos VALUES (1, 1, 0), (1, 3, 1), (1, 2, 2), (2, 2, 0), (3, 4, 0);
    )"));
  }
  void TearDown() override { log::SetSinkForTest(nullptr); }
  Result<> Exec(const std::string& sql) {
    return db_->Writer().Do(kCtx, [&](db::Tx& tx) { return tx.ExecScript(sql); });
  }
  Result<> Write(const std::function<Result<>(db::Tx&)>& fn) { return db_->Writer().Do(kCtx, fn); }
  testutil::TempDir dir_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<Service> svc_;
};

TEST_F(AlbumsTest, CountsAndCoversPerViewer) {
  // A limit of 0 still returns rows; the last test shows it falls back to 100. The test expects
  // album 3 before album 1, the later created of the two.
  auto visitor = svc_->List(kCtx, false, 0, 0).value();
  ASSERT_EQ(visitor.size(), 2u) << "private albums hidden";
  EXPECT_EQ(visitor[0].Title, "Hidden photos");
  EXPECT_EQ(visitor[0].PhotoCount, 0);
  EXPECT_FALSE(visitor[0].EffectiveCoverPhotoID);
  EXPECT_EQ(visitor[1].PhotoCount, 2);
  // The visitor cannot see photo 1, so the cover falls to the first public member by position.
  // That is photo 3 at position 1, not photo 2 at position 2.
  EXPECT_EQ(*visitor[1].EffectiveCoverPhotoID, 3)
      << "private explicit cover replaced by first public member";

  auto owner = svc_->GetVisible(kCtx, 1, true).value();
  EXPECT_EQ(owner.PhotoCount, 3);
  EXPECT_EQ(*owner.EffectiveCoverPhotoID, 1);
  EXPECT_TRUE(svc_->GetVisible(kCtx, 2, false).error().Is(kErrNotFound));
  EXPECT_EQ(svc_->List(kCtx, true, 0, 0).value().size(), 3u);

  // With no explicit cover, the owner gets the first member by position, photo 1 at position 0,
  // even though it is private.
  ASSERT_TRUE(
      Write([](db::Tx& tx) { return SetCoverPhoto(Context::Background(), tx, 1, std::nullopt); }));
  EXPECT_EQ(*svc_->GetVisible(kCtx, 1, true).value().EffectiveCoverPhotoID, 1)
      << "first by position";
  ASSERT_TRUE(Write([](db::Tx& tx) { return SetCoverPhoto(Context::Background(), tx, 1, 2); }));
  // Deleting photo 2 is expected to clear the album's cover_photo_id, so the visitor's cover falls
  // back to photo 3.
  ASSERT_TRUE(Exec("DELETE FROM photos WHERE id = 2"));
  auto after = svc_->GetVisible(kCtx, 1, false).value();
  EXPECT_FALSE(after.CoverPhotoID) << "deleting the cover photo clears it";
  EXPECT_EQ(*after.EffectiveCoverPhotoID, 3);
  // An unknown photo yields kErrCoverMissing with the id appended to its message.
  auto missing = Write([](db::Tx& tx) { return SetCoverPhoto(Context::Background(), tx, 1, 99); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "cover photo does not exist: 99");
}

TEST_F(AlbumsTest, MembershipAndPositions) {
  // Photo 4 is new and is appended at position 3, after positions 0 to 2. Photo 77 does not exist.
  // Photo 3 is already a member, so it counts neither as added nor as missing, which gives Added =
  // 1.
  auto r = svc_->AddPhotos(kCtx, 1, {4, 77, 3});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Added, 1);
  EXPECT_EQ(r->Missing, std::vector<int64_t>{77});
  auto conn = db_->Read().Acquire(kCtx).value();
  EXPECT_EQ(conn->QueryValue<int64_t>(
                    "SELECT position FROM album_photos WHERE album_id = 1 AND photo_id = 4")
                .value(),
            3);
  EXPECT_TRUE(svc_->AddPhotos(kCtx, 1, {}).error().Is(kErrNoIDs));
  // The request limit is 1000 ids, counted before duplicates are removed. 1001 is rejected; 1000
  // copies of a photo already in the album succeed.
  EXPECT_TRUE(svc_->AddPhotos(kCtx, 1, std::vector<int64_t>(1001, 1)).error().Is(kErrTooMany));
  EXPECT_TRUE(svc_->AddPhotos(kCtx, 1, std::vector<int64_t>(1000, 3))) << "1000 is allowed";
  EXPECT_FALSE(svc_->AddPhotos(kCtx, 99, {3})) << "unknown album fails on the foreign key";

  // SetPhotos replaces the whole membership, and each photo's position is its index in the vector.
  ASSERT_TRUE(Write([](db::Tx& tx) { return SetPhotos(tx, 1, {3, 1, 2}); }));
  EXPECT_EQ(
      conn->QueryValue<std::string>("SELECT group_concat(photo_id, ',') FROM (SELECT photo_id FROM "
                                    "album_photos WHERE album_id = 1 ORDER BY position)")
          .value(),
      "3,1,2");
  // The second 3 fails at position 1. The transaction rolls back, so the three rows from the
  // previous SetPhotos stay in place.
  auto bad = Write([](db::Tx& tx) { return SetPhotos(tx, 1, {3, 3}); });
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("link photo 3 at position 1: "))
      << bad.error().Message();
  EXPECT_EQ(
      conn->QueryValue<int64_t>("SELECT COUNT(*) FROM album_photos WHERE album_id = 1").value(), 3)
      << "rolled back";
  ASSERT_TRUE(Write([](db::Tx& tx) { return SetPhotos(tx, 1, {}); }));
  EXPECT_EQ(svc_->GetVisible(kCtx, 1, true).value().PhotoCount, 0);
}

TEST_F(AlbumsTest, CreateUpdatePrivacyLimits) {
  auto a = svc_->Create(kCtx, {.Title = "New"});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Privacy, "public") << "no privacy means public";
  // Create does not validate privacy itself; the database rejects "friends", and the error is
  // wrapped with "insert album: ".
  auto bad = svc_->Create(kCtx, {.Title = "X", .Privacy = "friends"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("insert album: "));
  auto up = svc_->Update(kCtx, a->ID, std::nullopt, std::string("About"));
  EXPECT_EQ(up->Title, "New");
  EXPECT_EQ(up->Description, "About");
  EXPECT_TRUE(svc_->Update(kCtx, 99, std::string("t"), std::nullopt).error().Is(kErrNotFound));
  // SetPrivacy checks the value before writing and is case-sensitive.
  auto priv = svc_->SetPrivacy(kCtx, a->ID, "Private");
  ASSERT_FALSE(priv);
  EXPECT_EQ(priv.error().Message(),
            "album privacy must be \"public\" or \"private\": got \"Private\"");
  ASSERT_TRUE(svc_->SetPrivacy(kCtx, a->ID, "private"));
  // Album a is now private, which leaves the seeded public albums 1 and 3.
  EXPECT_EQ(svc_->ListPublicForSitemap(kCtx).value().size(), 2u);

  std::string sql;
  for (int i = 0; i < 600; ++i) sql += "INSERT INTO albums (title) VALUES ('bulk');";
  ASSERT_TRUE(Exec(sql));
  // With 603 albums in the database, a limit of 0 or 501 falls back to 100 rows, while 500 is
  // honoured.
  EXPECT_EQ(svc_->List(kCtx, true, 0, 0).value().size(), 100u);
  EXPECT_EQ(svc_->List(kCtx, true, 501, 0).value().size(), 100u);
  EXPECT_EQ(svc_->List(kCtx, true, 500, 0).value().size(), 500u);
  ASSERT_TRUE(Write([&](db::Tx& tx) { return Delete(tx, a->ID); }));
  EXPECT_TRUE(svc_->GetVisible(kCtx, a->ID, true).error().Is(kErrNotFound));
}

}  // namespace
}  // namespace vt::albums
