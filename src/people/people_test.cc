/*
 * Tests people::Service against a fresh database file in a temporary directory. SetUp seeds four
 * photos of mixed privacy, one without taken_at, and three people. Ana is linked to photos 1–3 and
 * has explicit primary 4, Solo is linked only to private photo 1, and Bea has no photos. The
 * seeded search_text holds ' ana' so the tests can see when it is rebuilt. Log output is discarded
 * during each test and restored in TearDown.
 */
#include "people/people.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testutil.h"

namespace vt::people {
namespace {

const Context kCtx = Context::Background();

class PeopleTest : public testing::Test {
 protected:
  void SetUp() override {
    log::SetSinkForTest([](std::string_view) {});
    db_ = std::move(db::DB::Open(dir_.File("p.db")).value());
    svc_ = std::make_unique<Service>(*db_);
    ASSERT_TRUE(Exec(R"(
      INSERT INTO photos (id, storage_key, privacy, title, taken_at) VALUES
        (1, 'k', 'private', 'one', '2024-05-01 00:00:00'),
        (2, 'k', 'public', 'two', '2024-01-01 00:00:00'),
        (3, 'k', 'public', 'three', NULL),
        (4, 'k', 'private', 'four', '2024-09-01 00:00:00');
      INSERT INTO people (id, name, primary_photo_id) VALUES (1, 'ana', 4), (2, 'Bea', NULL), (3, 'Solo', NULL);
      INSERT INTO photo_people VALUES (1, 1), (2, 1), (3, 1), (1, 3);
      UPDATE photos SET search_text = title || '  ana' WHERE id IN (1, 2, 3);
    )"));
  }
  void TearDown() override { log::SetSinkForTest(nullptr); }
  Result<> Exec(const std::string& sql) {
    return db_->Writer().Do(kCtx, [&](db::Tx& tx) { return tx.ExecScript(sql); });
  }
  // Formats each person as name:count:effective id, with "-" for none. The default limit of 0
  // falls back to 500.
  std::string Listed(bool owner, int64_t limit = 0) {
    auto list = svc_->List(kCtx, owner, limit, 0);
    EXPECT_TRUE(list) << list.error().Message();
    std::string out;
    for (const auto& p : *list) {
      out +=
          fmt::format("{}:{}:{};", p.Name, p.PhotoCount,
                      p.EffectivePrimaryPhotoID ? std::to_string(*p.EffectivePrimaryPhotoID) : "-");
    }
    return out;
  }
  int64_t Count(const std::string& sql) {
    return db_->Read().Acquire(kCtx).value()->QueryValue<int64_t>(sql).value();
  }
  testutil::TempDir dir_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<Service> svc_;
};

TEST_F(PeopleTest, CountsAndEffectivePrimaryPerViewer) {
  // For the owner, ana keeps her explicit photo 4, and Solo's newest photo is 1. For the public, 4
  // is private, so the choice falls back between public photos 2 and 3; 3 has no taken_at, so 2
  // wins.
  EXPECT_EQ(Listed(true), "Bea:0:-;Solo:1:1;ana:3:4;") << "capitals sort first; explicit primary";
  EXPECT_EQ(Listed(false), "ana:2:2;")
      << "private explicit primary replaced by the newest public photo; Solo has no public photo";
  EXPECT_EQ(svc_->EffectivePrimaryPhotoID(kCtx, 2, true).value(), std::nullopt);
  EXPECT_TRUE(svc_->EffectivePrimaryPhotoID(kCtx, 99, true).error().Is(kErrNotFound));
  // Only ana is linked to any public photo.
  ASSERT_TRUE(svc_->ListPublicForSitemap(kCtx).value().size() == 1);
}

TEST_F(PeopleTest, CreateRenameDelete) {
  auto padded = svc_->Create(kCtx, " Cleo ");
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->Name, " Cleo ");
  EXPECT_TRUE(svc_->Create(kCtx, "Cleo")) << "blanks make a different name";
  EXPECT_TRUE(svc_->Create(kCtx, "ANA")) << "letter case makes a different name";
  auto dup = svc_->Create(kCtx, "Bea");
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().Is(kErrDuplicateName));
  EXPECT_TRUE(svc_->Update(kCtx, 1, "Bea").error().Is(kErrDuplicateName));
  EXPECT_TRUE(svc_->Update(kCtx, 99, "x").error().Is(kErrNotFound));

  // A nullopt name keeps "ana", so no rebuild happens and the seeded text stays.
  ASSERT_TRUE(svc_->Update(kCtx, 1, std::nullopt));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM photos WHERE search_text LIKE '%ana%'"), 3)
      << "nothing rebuilt";
  ASSERT_TRUE(svc_->Update(kCtx, 1, "Anabel"));
  // All three of ana's photos are rebuilt, and no standalone "ana" word is left.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM photos WHERE search_text LIKE '%anabel%'"), 3);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM photos WHERE search_text LIKE '% ana' OR search_text LIKE "
                  "'% ana %'"),
            0);

  ASSERT_TRUE(svc_->Delete(kCtx, 1));
  // Delete of a missing id still succeeds, since nothing is checked.
  ASSERT_TRUE(svc_->Delete(kCtx, 99)) << "an unknown id is not an error";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM photo_people WHERE person_id = 1"), 0);
  // Once the links are gone, the rebuild drops the name from the search text.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM photos WHERE search_text LIKE '%anabel%'"), 0);
}

TEST_F(PeopleTest, PrimaryPhotoAndLimits) {
  auto bad = svc_->SetPrimaryPhoto(kCtx, 2, 77);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "primary photo does not exist: 77");
  ASSERT_TRUE(svc_->SetPrimaryPhoto(kCtx, 2, 2));
  EXPECT_EQ(*svc_->Get(kCtx, 2).value().PrimaryPhotoID, 2);
  ASSERT_TRUE(svc_->SetPrimaryPhoto(kCtx, 2, std::nullopt));
  EXPECT_FALSE(svc_->Get(kCtx, 2).value().PrimaryPhotoID);

  std::string sql;
  // 2100 extra rows make sure a limit of 2000 is actually filled, so the 500 fallback for 2001 and
  // for 0 can be told apart.
  for (int i = 0; i < 2100; ++i)
    sql += fmt::format("INSERT INTO people (name) VALUES ('p{:05}');", i);
  ASSERT_TRUE(Exec(sql));
  EXPECT_EQ(svc_->List(kCtx, true, 2000, 0).value().size(), 2000u);
  EXPECT_EQ(svc_->List(kCtx, true, 2001, 0).value().size(), 500u);
  EXPECT_EQ(svc_->List(kCtx, true, 0, 0).value().size(), 500u);
}

}  // namespace
}  // namespace vt::people
