/*
 * Tests the list helpers, keyset paging, the filters and the weighted gallery. ListTest hands the
 * service a clock that returns now_, so a test can expire the gallery cache by advancing now_.
 * Seed inserts n public photos, each taken one minute after the previous one, and IDs returns a
 * page's photo ids and, on request, its next cursor, recording any error as a test failure.
 */
#include "photos/list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "base/log.h"
#include "base/testutil.h"
#include "photos/testing.h"

namespace vt::photos {
namespace {

using namespace std::chrono;
const Context kCtx = Context::Background();

class ListTest : public testing::Test {
 protected:
  void SetUp() override {
    log::SetSinkForTest([](std::string_view) {});
    db_ = std::move(db::DB::Open(dir_.File("p.db")).value());
    // now_ is declared before svc_, so it is initialized before the clock lambda is first called.
    svc_ = std::make_unique<Service>(*db_, store_, [this] { return now_; });
  }
  void TearDown() override { log::SetSinkForTest(nullptr); }
  Result<> Exec(const std::string& sql) {
    return db_->Writer().Do(kCtx, [&](db::Tx& tx) { return tx.ExecScript(sql); });
  }
  std::vector<int64_t> IDs(const ListFilter& f, std::string* next = nullptr) {
    auto page = svc_->List(kCtx, f);
    EXPECT_TRUE(page) << page.error().Message();
    std::vector<int64_t> ids;
    if (!page) return ids;
    for (const auto& p : page->photos) ids.push_back(p.ID);
    if (next) *next = page->next_cursor;
    return ids;
  }
  // Photos 1..n, public, taken one minute apart (1 oldest).
  void Seed(int n) {
    std::string sql;
    for (int i = 1; i <= n; ++i) {
      // Photo i is taken at 2024-01-01 00:i, so higher ids come first in the default descending
      // order.
      sql += fmt::format(
          "INSERT INTO photos (id, storage_key, privacy, taken_at) VALUES ({}, 'k', 'public', "
          "datetime('2024-01-01', '+{} minutes'));",
          i, i);
    }
    ASSERT_TRUE(Exec(sql));
  }

  testutil::TempDir dir_;
  std::unique_ptr<db::DB> db_;
  testutil::URLOnlyStorer store_;
  system_clock::time_point now_ = sys_days{2025y / March / 7};
  std::unique_ptr<Service> svc_;
};

TEST(ListHelpersTest, TermsEscapingCursorsAndSort) {
  EXPECT_EQ(searchTerms("Sea sea  SEA\tsun"), (std::vector<std::string>{"sea", "sun"}));
  // Twelve distinct terms are cut to the first ten.
  EXPECT_EQ(searchTerms("a b c d e f g h i j k l").size(), 10u);
  EXPECT_EQ(escapeLike(R"(100%_a\b)"), R"(100\%\_a\\b)");
  EXPECT_EQ(encodeCursor(123), "MTIz");
  EXPECT_EQ(decodeCursor("MTIz").value(), 123);
  // A trailing "=" is rejected by the decoder, so padded cursors fail as bad encoding.
  EXPECT_TRUE(decodeCursor("MTIz=").error().Message().starts_with("bad cursor encoding: "));
  EXPECT_TRUE(decodeCursor(encodeCursor(1) + "x").error().Message().starts_with("bad cursor"));
  // Valid base64url whose decoded text is not an integer fails at the id parse instead.
  EXPECT_TRUE(decodeCursor("YWJj").error().Message().starts_with("bad cursor id: "));
  EXPECT_EQ(resolveSort("views", "asc").expr, "(COALESCE(p.flickr_view_count, 0) + p.view_count)");
  // Only a lowercase "asc" counts, so "ASC" falls back to descending.
  EXPECT_EQ(resolveSort("nonsense", "ASC").direction, "DESC");
}

TEST_F(ListTest, LimitsAndCursorsNeverRepeatOrSkip) {
  Seed(230);
  // Ties: 5 photos share one time, spread over a page boundary below.
  ASSERT_TRUE(
      Exec("UPDATE photos SET taken_at = '2030-01-01 00:00:00' WHERE id BETWEEN 100 AND 104"));
  EXPECT_EQ(IDs({}).size(), 50u);
  // A limit of 500 is capped at 200.
  EXPECT_EQ(IDs({.Limit = 500}).size(), 200u);

  std::vector<int64_t> all;
  std::string cursor;
  // Walks all pages of size 3 until no cursor comes back: 76 full pages and a final page of 2,
  // covering all 230 photos.
  do {
    std::string next;
    auto ids = IDs({.Cursor = cursor, .Limit = 3}, &next);
    all.insert(all.end(), ids.begin(), ids.end());
    cursor = next;
  } while (!cursor.empty());
  ASSERT_EQ(all.size(), 230u);
  EXPECT_EQ(std::set<int64_t>(all.begin(), all.end()).size(), 230u);
  EXPECT_EQ((std::vector<int64_t>(all.begin(), all.begin() + 5)),
            (std::vector<int64_t>{104, 103, 102, 101, 100}))
      << "equal times ordered by id, across pages";

  std::string next;
  // After photo 4, only photos 3, 2 and 1 remain; the LIMIT 4 query returns just 3 rows, so no
  // cursor is set.
  EXPECT_EQ(IDs({.Cursor = encodeCursor(4), .Limit = 3}, &next), (std::vector<int64_t>{3, 2, 1}));
  EXPECT_EQ(next, "") << "exactly the page size left: no next cursor";
  IDs({.Cursor = encodeCursor(5), .Limit = 3}, &next);
  // After photo 5, four photos remain, so the page keeps 4, 3 and 2 and the cursor points at 2.
  EXPECT_EQ(next, encodeCursor(2));

  ASSERT_TRUE(Exec("DELETE FROM photos WHERE id = 50"));
  EXPECT_TRUE(IDs({.Cursor = encodeCursor(50)}).empty()) << "a deleted cursor photo ends the list";
  // "!!" is not base64url, and List wraps the decode error with "invalid cursor".
  auto bad = svc_->List(kCtx, {.Cursor = "!!"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("invalid cursor: bad cursor encoding"));
}

TEST_F(ListTest, FiltersSearchAndPrivacy) {
  // Photo 1 holds a literal "100%", photo 2 holds "100" without it, photo 3 holds a literal "a_b"
  // and is private, and photo 4 has a NULL taken_at.
  ASSERT_TRUE(Exec(R"(
    INSERT INTO photos (id, storage_key, privacy, taken_at, search_text, camera_make, camera_model, lens, galleryable, view_count, flickr_view_count) VALUES
      (1, 'k', 'public',  '2024-03-01 00:00:00', 'price 100% off', 'Canon', 'EOS R5', 'RF 50', 1, 1, NULL),
      (2, 'k', 'public',  '2024-03-01 12:00:00', 'price 100 off',  'Canon', 'EOS R6', 'RF 35', 0, 5, 10),
      (3, 'k', 'private', '2024-03-02 00:00:00', 'axb a_b',        'Nikon', 'Z6',     'RF 50', 1, 0, NULL),
      (4, 'k', 'public',  NULL,                  'axb',            'Fuji',  'X-T5',   '',      1, 2, NULL);
    INSERT INTO tags (id, name) VALUES (1, 'sea');
    INSERT INTO photo_tags VALUES (2, 1), (3, 1);
    INSERT INTO albums (id, title) VALUES (9, 'A');
    INSERT INTO album_photos VALUES (9, 1, 0);
    INSERT INTO people (id, name) VALUES (7, 'P');
    INSERT INTO photo_people VALUES (4, 7);
  )"));
  // Midnight at the start of March d, 2024.
  auto day = [](int d) { return SysSeconds{sys_days{2024y / March / d}}; };
  struct Case {
    const char* name;
    ListFilter f;
    std::vector<int64_t> want;
  } cases[] = {
      {"visitor sees public only, NULL taken last", {}, {2, 1, 4}},
      {"owner sees all", {.IsAdmin = true}, {3, 2, 1, 4}},
      {"owner private only", {.IsAdmin = true, .Privacy = "private"}, {3}},
      {"owner other privacy value", {.IsAdmin = true, .Privacy = "secret"}, {3, 2, 1, 4}},
      {"visitor privacy ignored", {.Privacy = "private"}, {2, 1, 4}},
      {"literal percent", {.Query = "100%"}, {1}},
      {"literal underscore", {.Query = "a_b", .IsAdmin = true}, {3}},
      {"all terms must match", {.Query = "PRICE off"}, {2, 1}},
      {"tag", {.Tag = "sea", .IsAdmin = true}, {3, 2}},
      {"album", {.AlbumID = 9}, {1}},
      {"person", {.PersonID = 7}, {4}},
      {"same-day bounds: midnight only", {.From = day(1), .To = day(1)}, {1}},
      {"from", {.From = day(1) + 1s, .IsAdmin = true}, {3, 2}},
      {"camera substring", {.CameraQuery = "eos"}, {2, 1}},
      {"make without model filters nothing", {.CameraMake = "Canon"}, {2, 1, 4}},
      {"make and model", {.CameraMake = "Canon", .CameraModel = "EOS R6"}, {2}},
      {"lens", {.Lens = "RF 50", .IsAdmin = true}, {3, 1}},
      {"galleryable", {.GalleryableOnly = true}, {1, 4}},
      {"views ascending with flickr", {.Sort = "views", .Dir = "asc"}, {1, 4, 2}},
      {"posted", {.Sort = "posted", .Dir = "asc"}, {1, 2, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(IDs(c.f), c.want) << c.name;

  auto page = svc_->List(kCtx, {.Tag = "sea", .IsAdmin = false});
  ASSERT_EQ(page->photos.size(), 1u);
  // Visitors see only public photo 2 under "sea", and the batch loader attaches its tags.
  EXPECT_EQ(page->photos[0].Tags, std::vector<std::string>{"sea"}) << "associations attached";
}

TEST_F(ListTest, WeightedGallery) {
  // Photo 3 is private and photo 4 not galleryable, so the visitor pool is 1, 2 and 5.
  ASSERT_TRUE(Exec(R"(
    INSERT INTO photos (id, storage_key, privacy, galleryable, view_count, flickr_view_count) VALUES
      (1, 'k', 'public', 1, 0, NULL), (2, 'k', 'public', 1, 1000, NULL),
      (3, 'k', 'private', 1, 0, NULL), (4, 'k', 'public', 0, 0, NULL), (5, 'k', 'public', 1, 3, 7);
  )"));
  auto ids = [](const std::vector<Photo>& ps) {
    std::set<int64_t> s;
    for (const auto& p : ps) s.insert(p.ID);
    return s;
  };
  // A limit of 0 becomes 48, enough for the whole pool; the owner's 500 also becomes 48 and adds
  // private photo 3.
  EXPECT_EQ(ids(svc_->RandomWeighted(kCtx, 0, false).value()), (std::set<int64_t>{1, 2, 5}));
  EXPECT_EQ(ids(svc_->RandomWeighted(kCtx, 500, true).value()), (std::set<int64_t>{1, 2, 3, 5}));
  EXPECT_EQ(svc_->RandomWeighted(kCtx, 2, false).value().size(), 2u);

  // Cached for 60 seconds: a new galleryable photo shows up only after that.
  ASSERT_TRUE(Exec("INSERT INTO photos (id, storage_key, privacy) VALUES (6, 'k', 'public')"));
  // At 59 seconds the 60-second cache still holds the pool built before photo 6 was inserted.
  now_ += 59s;
  EXPECT_FALSE(ids(svc_->RandomWeighted(kCtx, 48, false).value()).contains(6));
  // At 61 seconds the entry has expired, so the pool is rebuilt and includes photo 6.
  now_ += 2s;
  EXPECT_TRUE(ids(svc_->RandomWeighted(kCtx, 48, false).value()).contains(6));

  // A pool photo deleted since is left out.
  ASSERT_TRUE(Exec("DELETE FROM photos WHERE id = 1"));
  EXPECT_FALSE(ids(svc_->RandomWeighted(kCtx, 48, false).value()).contains(1));
}

TEST(SampleWeightedTest, WeightsAndLimits) {
  // Weights are 1 for photo 1, about 7.91 for photo 2 and about 3.40 for photo 3.
  std::vector<GalleryPoolRow> pool = {{1, 0}, {2, 1000}, {3, 10}};
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  auto draw = [&] { return uniform(rng); };
  EXPECT_TRUE(sampleWeighted(pool, 0, draw).empty());
  EXPECT_TRUE(sampleWeighted({}, 5, draw).empty());
  EXPECT_EQ(sampleWeighted(pool, 10, draw).size(), 3u);

  // With a constant source the keys follow the weights: most viewed first.
  EXPECT_EQ(sampleWeighted(pool, 3, [] { return 0.5; }), (std::vector<int64_t>{2, 3, 1}));
  // Zero draws are redrawn, never used.
  int calls = 0;
  // Every other call returns 0, so each row takes one redraw and ends with 0.5, and the heaviest
  // photo wins.
  auto zero_then_half = [&] { return calls++ % 2 == 0 ? 0.0 : 0.5; };
  EXPECT_EQ(sampleWeighted(pool, 1, zero_then_half), std::vector<int64_t>{2});

  // P(photo 2 wins one draw) = w2 / (w1 + w2 + w3) with w = 1 + ln(1 + views).
  int wins = 0;
  for (int i = 0; i < 4000; ++i) {
    if (sampleWeighted(pool, 1, draw).front() == 2) ++wins;
  }
  double w1 = 1, w2 = 1 + std::log(1001.0), w3 = 1 + std::log(11.0);
  // Expected share is 7.91 / 12.31, about 0.64, over 4000 trials with a tolerance of 0.04.
  EXPECT_NEAR(wins / 4000.0, w2 / (w1 + w2 + w3), 0.04);
}

}  // namespace
}  // namespace vt::photos
