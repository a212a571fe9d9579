// A library of 100,000 photos (with tags, people, albums, view counters and
// a year of counted views) and the
// cost of a visitor's listing pages and the gallery, in-process.
//   vt_library_bench                      run the benchmarks
//   vt_library_bench --make-db PATH       only build the library at PATH
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "base/log.h"
#include "base/testutil.h"
#include "db/db.h"
#include "photos/list.h"
#include "photos/testing.h"
#include "views/views.h"

namespace {

using namespace vt;

// Photo ids run 1..kPhotos and are set explicitly, so other rows can refer to them.
constexpr int kPhotos = 100'000;

// Fills the whole library in one write transaction. rng is seeded with 1, so photos, tags and
// album picks are the same on every build. The photo_views rows use SQL random() and differ
// between builds. Their photo_id is 1 + a * b / 10 with a and b in 0..999, so it ranges 1..99,801
// (999 * 999 / 10 = 99,800). It is 1 whenever either factor is 0, and it never reaches the last
// 199 photos. viewed_at falls within the past 31,536,000 seconds.
Result<> BuildLibrary(db::DB& db) {
  return db.Writer().Do(Context::Background(), [](db::Tx& tx) -> Result<> {
    std::mt19937_64 rng(1);
    // 500 tags, 200 people and 100 albums with ids from 1, matching the rng() % N + 1 picks below.
    // Every fifth album is private.
    for (int t = 1; t <= 500; ++t)
      VT_TRY(tx.Exec("INSERT INTO tags (id, name) VALUES (?, ?)", t, "tag" + std::to_string(t)));
    for (int p = 1; p <= 200; ++p)
      VT_TRY(
          tx.Exec("INSERT INTO people (id, name) VALUES (?, ?)", p, "Person " + std::to_string(p)));
    for (int a = 1; a <= 100; ++a)
      VT_TRY(tx.Exec("INSERT INTO albums (id, title, privacy) VALUES (?, ?, ?)", a,
                     "Album " + std::to_string(a), a % 5 == 0 ? "private" : "public"));
    // Every fourth photo is private, which leaves 75,000 public. taken_at is 2010-01-01 plus up to
    // 5,000,000 minutes, and view_count is 0..199.
    for (int i = 1; i <= kPhotos; ++i) {
      VT_TRY(
          tx.Exec("INSERT INTO photos (id, storage_key, title, privacy, taken_at, camera_make, "
                  "camera_model, "
                  "view_count, search_text, width, height) VALUES (?, ?, ?, ?, "
                  "datetime('2010-01-01', ? || ' "
                  "minutes'), 'Canon', 'EOS R5', ?, ?, 6000, 4000)",
                  i, "2024/" + std::to_string(i), "Photo " + std::to_string(i),
                  i % 4 == 0 ? "private" : "public", static_cast<int64_t>(rng() % 5'000'000),
                  static_cast<int64_t>(rng() % 200),
                  "photo " + std::to_string(i) + "  tag" + std::to_string(i % 500)));
      // Three random tags per photo. INSERT OR IGNORE drops a repeated pair, so a photo can end up
      // with fewer than three.
      for (int k = 0; k < 3; ++k) {
        VT_TRY(tx.Exec("INSERT OR IGNORE INTO photo_tags VALUES (?, ?)", i,
                       static_cast<int64_t>(rng() % 500 + 1)));
      }
      // Every third photo gets one person. Every second photo joins one album, with its own id as
      // the position.
      if (i % 3 == 0)
        VT_TRY(tx.Exec("INSERT OR IGNORE INTO photo_people VALUES (?, ?)", i,
                       static_cast<int64_t>(rng() % 200 + 1)));
      if (i % 2 == 0)
        VT_TRY(tx.Exec("INSERT INTO album_photos VALUES (?, ?, ?)",
                       static_cast<int64_t>(rng() % 100 + 1), i, i));
    }
    // A year of counted views: 500,000 rows, a few photos much more popular
    // than the rest (the square of a uniform number leans towards low ids).
    VT_TRY(tx.ExecScript(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500000) "
        "INSERT INTO photo_views (photo_id, viewer_hash, viewed_at) SELECT "
        "1 + (abs(random()) % 1000) * (abs(random()) % 1000) / 10, 'v' || i, "
        "datetime('now', '-' || (abs(random()) % 31536000) || ' seconds') FROM n"));
    return {};
  });
}

// Built once per process through Lib() and shared by every benchmark below.
struct Library {
  testutil::TempDir dir;
  std::unique_ptr<db::DB> db;
  testutil::URLOnlyStorer store;
  std::unique_ptr<photos::Service> svc;
  std::unique_ptr<views::Service> views;
  std::string deep_cursor;
  Library() {
    log::SetSinkForTest([](std::string_view) {});
    db = std::move(db::DB::Open(dir.File("lib.db")).value());
    // Aborts rather than run the benchmarks against a partly built library.
    if (auto r = BuildLibrary(*db); !r) std::abort();
    svc = std::make_unique<photos::Service>(*db, store);
    views = std::make_unique<views::Service>(*db, "k");
    // A cursor 60,000 public photos deep.
    auto conn = db->Read().Acquire(Context::Background()).value();
    // The 60,001st public photo in list order. With 75,000 public photos this offset always
    // exists. Only its id goes into the cursor.
    int64_t id = conn->QueryValue<int64_t>(
                         "SELECT id FROM photos WHERE privacy = 'public' ORDER BY taken_at DESC, "
                         "id DESC LIMIT 1 OFFSET 60000")
                     .value();
    deep_cursor = photos::encodeCursor(id);
  }
};

// A function-local static, so the library is built on first use and only once. Each benchmark
// calls Lib() before its timed loop, so the build time stays out of the measurements.
Library& Lib() {
  static Library lib;
  return lib;
}

void BM_ListFirstPage(benchmark::State& state) {
  auto& lib = Lib();
  for (auto _ : state) {
    // A failed call or a short page flags the run, so an empty result cannot pass as fast.
    auto page = lib.svc->List(Context::Background(), {.Limit = 50});
    if (!page || page->photos.size() != 50) state.SkipWithError("list failed");
  }
}
BENCHMARK(BM_ListFirstPage);

void BM_ListDeepPage(benchmark::State& state) {
  auto& lib = Lib();
  for (auto _ : state) {
    // Starts after the deep cursor, measuring a page far into the list.
    auto page = lib.svc->List(Context::Background(), {.Cursor = lib.deep_cursor, .Limit = 50});
    if (!page || page->photos.size() != 50) state.SkipWithError("list failed");
  }
}
BENCHMARK(BM_ListDeepPage);

void BM_Gallery(benchmark::State& state) {
  auto& lib = Lib();
  for (auto _ : state) {
    auto photos = lib.svc->RandomWeighted(Context::Background(), 48, false);
    if (!photos || photos->size() != 48) state.SkipWithError("gallery failed");
  }
}
BENCHMARK(BM_Gallery);

}  // namespace

// With exactly "--make-db PATH" it only builds the library and exits 0 or 1. Every other command
// line goes to the benchmark runner.
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--make-db") == 0) {
    log::SetSinkForTest([](std::string_view) {});
    auto db = db::DB::Open(argv[2]);
    if (!db) return 1;
    return BuildLibrary(**db) ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

namespace {
// Times only the weighted sampling, with no database. 75,000 rows match the public photo count,
// and the second field cycles 0..199.
void BM_SampleOnly(benchmark::State& state) {
  std::vector<vt::photos::GalleryPoolRow> pool;
  for (int i = 0; i < 75000; ++i) pool.push_back({i, i % 200});
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> u(0, 1);
  for (auto _ : state) {
    auto ids = vt::photos::sampleWeighted(pool, 48, [&] { return u(rng); });
    benchmark::DoNotOptimize(ids);
  }
}
BENCHMARK(BM_SampleOnly);

void BM_GetByIDs48(benchmark::State& state) {
  auto& lib = Lib();
  std::vector<int64_t> ids;
  // ids 1, 2012, …, 94,518: 48 photos spread across the table.
  for (int i = 0; i < 48; ++i) ids.push_back(1 + i * 2011);
  for (auto _ : state) {
    auto photos = lib.svc->GetByIDs(vt::Context::Background(), ids, false);
    benchmark::DoNotOptimize(photos);
  }
}
BENCHMARK(BM_GetByIDs48);
}  // namespace

#include "http/api.h"
#include "http/photo_dto.h"

namespace {
void BM_PageJSON(benchmark::State& state) {
  auto& lib = Lib();
  // The page is fetched once before the loop, so only JSON encoding is timed. The bytes counter
  // reports the size of the last body.
  auto page = lib.svc->List(vt::Context::Background(), {.Limit = 50}).value();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string body;
    for (const auto& p : page.photos) vt::http::AppendPhotoDTO(body, p, lib.store);
    bytes = body.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PageJSON);
}  // namespace

#include "photos/equipment.h"

namespace {
void BM_Cameras(benchmark::State& state) {
  auto& lib = Lib();
  for (auto _ : state) {
    auto cams = lib.svc->ListCameras(vt::Context::Background(), false, 0);
    if (!cams || cams->empty()) state.SkipWithError("cameras failed");
  }
}
BENCHMARK(BM_Cameras);
}  // namespace

namespace {
// The popular page's two queries as a cache miss runs them.
void BM_PopularMiss(benchmark::State& state, const char* window) {
  // Rank and Totals run back to back, as the page needs both. Any failure or an empty ranking
  // flags the run.
  auto& lib = Lib();
  for (auto _ : state) {
    auto ranked = lib.views->Rank(vt::Context::Background(), window, true, false, 50);
    auto totals = lib.views->Totals(vt::Context::Background(), window, true, false);
    if (!ranked || ranked->empty() || !totals) state.SkipWithError("rank failed");
  }
}
// Each capture passes its window name as the second argument.
BENCHMARK_CAPTURE(BM_PopularMiss, week, "week")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PopularMiss, year, "year")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PopularMiss, all_time, "all_time")->Unit(benchmark::kMillisecond);
}  // namespace
