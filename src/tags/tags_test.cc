/*
 * Tests tag listing and deletion against a fresh database in a temporary directory. The database
 * is seeded with four photos, only id 4 public, and four tags: 'sea' on every photo, 'beach' and
 * 'alps' on photo 4 alone, and 'unused' on none. Listed flattens results to "name:count" strings
 * so that whole lists compare at once.
 */
#include "tags/tags.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testutil.h"

namespace vt::tags {
namespace {

const Context kCtx = Context::Background();

class TagsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Log output is discarded during each test; TearDown passes nullptr to undo this.
    log::SetSinkForTest([](std::string_view) {});
    db_ = std::move(db::DB::Open(dir_.File("p.db")).value());
    svc_ = std::make_unique<Service>(*db_);
    // Every photo's search_text is seeded to contain 'sea', so the delete test can see that the
    // rebuild took it out.
    ASSERT_TRUE(Exec(R"(
      INSERT INTO photos (id, storage_key, privacy, title) VALUES
        (1, 'k', 'private', 'one'), (2, 'k', 'private', 'two'), (3, 'k', 'private', 'three'),
        (4, 'k', 'public', 'four');
      INSERT INTO tags (id, name) VALUES (1, 'sea'), (2, 'beach'), (3, 'alps'), (4, 'unused');
      INSERT INTO photo_tags VALUES (1, 1), (2, 1), (3, 1), (4, 1), (4, 2), (4, 3);
      UPDATE photos SET search_text = title || '  sea';
      UPDATE photos SET search_text = 'four  alps beach sea' WHERE id = 4;
    )"));
  }
  void TearDown() override { log::SetSinkForTest(nullptr); }
  Result<> Exec(const std::string& sql) {
    return db_->Writer().Do(kCtx, [&](db::Tx& tx) { return tx.ExecScript(sql); });
  }
  // The default limit of 0 is out of range, so the service's fallback of 500 applies.
  std::vector<std::string> Listed(bool owner, int64_t limit = 0, int64_t offset = 0) {
    std::vector<std::string> out;
    auto list = svc_->List(kCtx, owner, limit, offset);
    EXPECT_TRUE(list);
    for (const auto& t : *list) {
      out.push_back(t.Name + ":" + std::to_string(t.PhotoCount));
    }
    return out;
  }
  testutil::TempDir dir_;
  std::unique_ptr<db::DB> db_;
  std::unique_ptr<Service> svc_;
};

TEST_F(TagsTest, CountsPerViewerAndOrder) {
  // An owner sees 'sea' on all four photos; a visitor sees only photo 4, so all three tags count 1
  // and fall back to name order.
  EXPECT_EQ(Listed(true), (std::vector<std::string>{"sea:4", "alps:1", "beach:1"}));
  EXPECT_EQ(Listed(false), (std::vector<std::string>{"alps:1", "beach:1", "sea:1"}))
      << "equal counts in name order; unused tags never listed";
  // Offset 1 skips 'sea:4', and limit 1 keeps only the next tag, 'alps:1'.
  EXPECT_EQ(Listed(true, 1, 1), std::vector<std::string>{"alps:1"});
  for (int64_t bad : {0, -1, 2001}) EXPECT_EQ(Listed(true, bad).size(), 3u);
}

TEST_F(TagsTest, DeleteRemovesLinksAndRebuildsSearchText) {
  ASSERT_TRUE(db_->Writer().Do(kCtx, [&](db::Tx& tx) { return Delete(kCtx, tx, "sea"); }));
  // Deleting a name that no tag has must still succeed.
  ASSERT_TRUE(db_->Writer().Do(kCtx, [&](db::Tx& tx) { return Delete(kCtx, tx, "nothing"); }));
  EXPECT_EQ(Listed(true), (std::vector<std::string>{"alps:1", "beach:1"}));
  auto conn = db_->Read().Acquire(kCtx).value();
  EXPECT_EQ(conn->QueryValue<int64_t>("SELECT COUNT(*) FROM photos WHERE search_text LIKE '%sea%'")
                .value(),
            0);
  EXPECT_EQ(conn->QueryValue<std::string>("SELECT search_text FROM photos WHERE id = 4").value(),
            "four  alps beach");
}

}  // namespace
}  // namespace vt::tags
