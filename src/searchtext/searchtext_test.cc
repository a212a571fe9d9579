/*
 * Tests Build's spacing and Lower's folding, including invalid bytes kept as they are. It then
 * rebuilds the search text of 1200 photos plus a missing id, so all three batches run. Last, it
 * replays a person rename: collect the affected ids with PhotoIDs, change the name and rebuild,
 * all in one transaction.
 */
#include "searchtext/searchtext.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testutil.h"
#include "db/db.h"

namespace vt::searchtext {
namespace {

TEST(SearchTextTest, BuildAndLower) {
  // The empty description still keeps its place, which leaves two spaces after "day".
  EXPECT_EQ(Build("Beach Day", "", {"Sea", "Sun"}, {"Ana"}), "beach day  sea sun ana");
  EXPECT_EQ(Build("", "", {}, {}), " ");
  EXPECT_EQ(Lower("ÄÖÜ ÉCOLE Ωμέγα İ ΣΑΣ Straße"), "äöü école ωμέγα i σασ straße");
  EXPECT_EQ(Lower("\xff"
                  "AB"),
            "\xff"
            "ab")
      << "invalid bytes are kept";
}

TEST(SearchTextTest, RebuildFromDatabaseInBatches) {
  log::SetSinkForTest([](std::string_view) {});
  testutil::TempDir dir;
  auto db = std::move(db::DB::Open(dir.File("p.db")).value());
  const Context ctx = Context::Background();
  ASSERT_TRUE(db->Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    // 1200 rows split into batches of 500, 500 and 200; photos 1, 700 and 1200 fall in the first,
    // second and third.
    for (int i = 1; i <= 1200; ++i) {
      VT_TRY(tx.Exec("INSERT INTO photos (id, storage_key, title) VALUES (?, ?, ?)", i, "k",
                     "Photo " + std::to_string(i)));
    }
    VT_TRY(
        tx.ExecScript("INSERT INTO tags (id, name) VALUES (1, 'Zebra'), (2, 'Apple');"
                      "INSERT INTO photo_tags VALUES (1, 1), (1, 2), (1200, 2);"
                      "INSERT INTO people (id, name) VALUES (1, 'Ana');"
                      "INSERT INTO photo_people VALUES (1, 1), (700, 1);"));
    return {};
  }));
  std::vector<int64_t> ids;
  for (int i = 1; i <= 1200; ++i) ids.push_back(i);
  // Falls in the third batch and is skipped there.
  ids.push_back(99999);  // no such photo
  ASSERT_TRUE(db->Writer().Do(ctx, [&](db::Tx& tx) { return RebuildTx(ctx, tx, ids); }));
  // An empty id list does nothing and still succeeds.
  ASSERT_TRUE(db->Writer().Do(ctx, [&](db::Tx& tx) { return RebuildTx(ctx, tx, {}); }));

  auto conn = db->Read().Acquire(ctx).value();
  auto text = [&](int id) {
    return conn->QueryValue<std::string>("SELECT search_text FROM photos WHERE id = ?", id).value();
  };
  // Apple comes before Zebra even though its tag id is higher.
  EXPECT_EQ(text(1), "photo 1  apple zebra ana") << "tags and people sorted by name";
  EXPECT_EQ(text(700), "photo 700  ana") << "second batch";
  EXPECT_EQ(text(1200), "photo 1200  apple") << "third batch";
  EXPECT_EQ(text(2), "photo 2 ");

  // Renaming a person: collect the ids, change, rebuild.
  ASSERT_TRUE(db->Writer().Do(ctx, [&](db::Tx& tx) -> Result<> {
    // Reading the ids, renaming and rebuilding in one writer job commits them together.
    VT_ASSIGN_OR_RETURN(
        auto affected,
        PhotoIDs(ctx, tx, "SELECT photo_id FROM photo_people WHERE person_id = ?", 1));
    EXPECT_EQ(affected.size(), 2u);
    VT_TRY(tx.Exec("UPDATE people SET name = 'Beatriz' WHERE id = 1"));
    return RebuildTx(ctx, tx, affected);
  }));
  EXPECT_EQ(text(700), "photo 700  beatriz");
  // No stored text still holds the old name.
  EXPECT_EQ(conn->QueryValue<int64_t>("SELECT COUNT(*) FROM photos WHERE search_text LIKE '%ana%'")
                .value(),
            0);
  log::SetSinkForTest(nullptr);
}

}  // namespace
}  // namespace vt::searchtext
