/*
 * Tests the photo library's record rules against a real database file seeded in SetUp. The tests
 * cover reading one photo with its tags, people and albums, fetching several by id for the owner
 * and for visitors, and linking tags and people inside a writer transaction. They also cover
 * person-name lookup, the choice of image URL by privacy, and spotting cleanup errors through
 * wrapping. Each test gets its own fixture, database file and Service, built over a storer that
 * only answers PublicURL.
 */
#include "photos/photos.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testutil.h"
#include "photos/testing.h"

namespace vt::photos {
namespace {

const Context kCtx = Context::Background();

using testutil::URLOnlyStorer;

class PhotosTest : public testing::Test {
 protected:
  void SetUp() override {
    // Discards log output for the test; TearDown clears the sink again.
    log::SetSinkForTest([](std::string_view) {});
    db_ = std::move(db::DB::Open(dir_.File("p.db")).value());
    // Service keeps references to *db_ and store_; svc_ is declared after both, so it is destroyed
    // first.
    svc_ = std::make_unique<Service>(*db_, store_);
    // Photo 3 is private with a taken_at and no location; photo 5 is public with a location and a
    // view count but no taken_at, and has both tags, both people and both albums, one public and
    // one private. Names are inserted out of alphabetical order so sorting shows.
    ASSERT_TRUE(Exec(R"(
      INSERT INTO photos (id, storage_key, title, privacy, taken_at, lat, lon, flickr_view_count)
        VALUES (3, 'k3', 'Three', 'private', '2024-05-01 10:00:00', NULL, NULL, NULL),
               (5, 'k5', 'Five', 'public', NULL, 52.5, 13.4, 7);
      INSERT INTO tags (id, name) VALUES (1, 'sun'), (2, 'beach');
      INSERT INTO photo_tags VALUES (5, 1), (5, 2), (3, 1);
      INSERT INTO people (id, name) VALUES (1, 'Zoe'), (2, 'Ana');
      INSERT INTO photo_people VALUES (5, 1), (5, 2);
      INSERT INTO albums (id, title, privacy) VALUES (1, 'Zurich', 'public'), (2, 'Attic', 'private');
      INSERT INTO album_photos VALUES (1, 5, 0), (2, 5, 0);
    )"));
  }
  void TearDown() override { log::SetSinkForTest(nullptr); }
  // Runs the script in one writer transaction; the Result converts to bool for ASSERT_TRUE.
  Result<> Exec(const std::string& sql) {
    return db_->Writer().Do(kCtx, [&](db::Tx& tx) { return tx.ExecScript(sql); });
  }

  testutil::TempDir dir_;
  std::unique_ptr<db::DB> db_;
  URLOnlyStorer store_;
  std::unique_ptr<Service> svc_;
};

// NULL columns come back as kZeroTime or an empty optional, and associations come back sorted:
// beach before sun, Ana before Zoe, Attic before Zurich.
TEST_F(PhotosTest, GetReadsEverythingWithSortedAssociations) {
  auto p = svc_->Get(kCtx, 5);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Title, "Five");
  EXPECT_EQ(p->TakenAt, kZeroTime) << "NULL taken_at is the zero time";
  EXPECT_EQ(*p->Lat, 52.5);
  EXPECT_EQ(*p->FlickrViewCount, 7);
  EXPECT_FALSE(p->FlickrFaveCount);
  EXPECT_EQ(p->Tags, (std::vector<std::string>{"beach", "sun"}));
  ASSERT_EQ(p->People.size(), 2u);
  EXPECT_EQ(p->People[0].Name, "Ana");
  ASSERT_EQ(p->Albums.size(), 2u);
  EXPECT_EQ(p->Albums[0].Title, "Attic");
  EXPECT_EQ(p->Albums[0].Privacy, "private") << "the owner's view lists private albums";
  // uploaded_at was not in the INSERT, so a non-zero value here must come from the table itself.
  EXPECT_NE(p->UploadedAt, kZeroTime);

  auto missing = svc_->Get(kCtx, 99);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(kErrNotFound));
}

// {5, 3, 99, 5} for the owner gives 5, 3, 5: the missing 99 is dropped, while order and the repeat
// are kept. A visitor asking {5, 3, 99} gets only 5, since 3 is private.
TEST_F(PhotosTest, GetByIDsKeepsOrderAndHidesPrivate) {
  auto owner = svc_->GetByIDs(kCtx, {5, 3, 99, 5}, true);
  ASSERT_TRUE(owner);
  ASSERT_EQ(owner->size(), 3u);
  EXPECT_EQ((*owner)[0].ID, 5);
  EXPECT_EQ((*owner)[1].ID, 3);
  EXPECT_EQ((*owner)[2].ID, 5);
  EXPECT_EQ((*owner)[2].Tags.size(), 2u) << "every copy gets its associations";
  EXPECT_EQ((*owner)[0].Albums.size(), 2u);
  // Batch loads leave AlbumRef::Privacy empty even for the owner, unlike Get.
  EXPECT_EQ((*owner)[0].Albums[0].Privacy, "") << "list loads leave privacy empty";

  auto visitor = svc_->GetByIDs(kCtx, {5, 3, 99}, false);
  ASSERT_TRUE(visitor);
  ASSERT_EQ(visitor->size(), 1u);
  ASSERT_EQ((*visitor)[0].Albums.size(), 1u);
  EXPECT_EQ((*visitor)[0].Albums[0].Title, "Zurich") << "visitors see public albums only";
  EXPECT_EQ((*visitor)[0].People.size(), 2u) << "people are never filtered";

  EXPECT_TRUE(svc_->GetByIDs(kCtx, {}, false)->empty());
  // A private photo is hidden from a visitor as kErrNotFound, the same error as a missing one.
  EXPECT_TRUE(svc_->GetVisible(kCtx, 3, false).error().Is(kErrNotFound));
  EXPECT_EQ(svc_->GetVisible(kCtx, 3, true)->Title, "Three");
}

// The empty name is skipped, the repeated "sea" adds nothing and "Sea" differs by case, so with
// the seeded "sun" the sorted tags are Sea, sea, sun; person 2 given twice gives one link.
TEST_F(PhotosTest, LinkingTagsAndPeople) {
  ASSERT_TRUE(db_->Writer().Do(kCtx, [&](db::Tx& tx) -> Result<> {
    VT_TRY(linkTags(tx, 3, {"sea", "", "sea", "Sea"}));
    VT_TRY(linkPeople(tx, 3, {2, 2}));
    return {};
  }));
  auto p = svc_->Get(kCtx, 3);
  EXPECT_EQ(p->Tags, (std::vector<std::string>{"Sea", "sea", "sun"}));
  ASSERT_EQ(p->People.size(), 1u);

  auto conn = db_->Read().Acquire(kCtx).value();
  // personNameList keeps the order asked for (Zoe, then Ana), not name order.
  EXPECT_EQ(personNameList(*conn, {1, 2}).value(), (std::vector<std::string>{"Zoe", "Ana"}));
  auto bad = personNames(*conn, {2, 7});
  ASSERT_FALSE(bad);
  // The message names the unknown id, yet the error still matches kErrInvalidPerson.
  EXPECT_EQ(bad.error().Message(), "invalid person id: 7");
  EXPECT_TRUE(bad.error().Is(kErrInvalidPerson));
}

TEST_F(PhotosTest, ImageURLsAndCleanupErrors) {
  EXPECT_EQ(ImageURL(store_, 42, "k", "public", storage::kLarge), "https://img.test/k/large.webp");
  // A private photo gets the API path built from its id; the storage key is not used.
  EXPECT_EQ(ImageURL(store_, 42, "k", "private", storage::kThumb), "/api/photos/42/image/thumb");
  Error e = StorageCleanupError(Error::New("purge failed"));
  Error wrapped = Error::Wrap(e, "delete photo");
  // The cleanup mark survives Error::Wrap, and the cleanup error itself keeps the cause's message.
  EXPECT_TRUE(IsStorageCleanupError(wrapped));
  EXPECT_EQ(e.Message(), "purge failed");
  EXPECT_FALSE(IsStorageCleanupError(Error::New("other")));
}

}  // namespace
}  // namespace vt::photos
