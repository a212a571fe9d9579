// Database layer benchmarks: the cost of one write through the Writer, and a
// deep keyset page over the photo list index.
#include <benchmark/benchmark.h>

#include "base/log.h"
#include "base/testutil.h"
#include "db/db.h"

namespace {

using namespace vt;

struct Fixture {
  testutil::TempDir dir;
  std::unique_ptr<db::DB> db;
  explicit Fixture(int photos) {
    log::SetSinkForTest([](std::string_view) {});
    db = std::move(db::DB::Open(dir.File("bench.db")).value());
    (void)db->Writer().Do(Context::Background(), [&](db::Tx& tx) -> Result<> {
      // Rows get storage keys "k0", "k1", … and every third row is private. taken_at is 2020-01-01
      // plus i % 50000 minutes, so past 50,000 rows the times repeat and only the id keeps the
      // list order total.
      for (int i = 0; i < photos; ++i) {
        VT_TRY(
            tx.Exec("INSERT INTO photos (storage_key, privacy, taken_at) VALUES (?, ?, "
                    "datetime('2020-01-01', ? || ' minutes'))",
                    "k" + std::to_string(i), i % 3 == 0 ? "private" : "public", i % 50000));
      }
      return {};
    });
  }
};

void BM_WriterDo(benchmark::State& state) {
  // Fixture(0) leaves the photos table empty. Each iteration is a whole Do call, so the time per
  // insert includes a full write transaction.
  Fixture f(0);
  int64_t n = 0;
  for (auto _ : state) {
    auto r = f.db->Writer().Do(Context::Background(), [&](db::Tx& tx) -> Result<> {
      // n gives each iteration a distinct tag name ("t0", "t1", …), so no two iterations insert
      // the same row.
      VT_TRY(tx.Exec("INSERT INTO tags (name) VALUES (?)", "t" + std::to_string(n++)));
      return {};
    });
    // A failed write marks the run as errored rather than timing failures.
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_WriterDo);

void BM_KeysetPage(benchmark::State& state) {
  Fixture f(100000);
  // The cursor queries run once, outside the timed loop.
  auto conn = f.db->Read().Acquire(Context::Background()).value();
  // A cursor deep into the list.
  std::string cursor_taken =
      conn->QueryValue<std::string>(
              "SELECT taken_at FROM photos ORDER BY taken_at DESC, id DESC LIMIT 1 OFFSET ?",
              state.range(0))
          .value();
  // Same ORDER BY and OFFSET as the query above, so taken_at and id come from the same row and
  // together form the cursor.
  int64_t cursor_id =
      conn->QueryValue<int64_t>(
              "SELECT id FROM photos ORDER BY taken_at DESC, id DESC LIMIT 1 OFFSET ?",
              state.range(0))
          .value();
  for (auto _ : state) {
    // Keyset condition: rows strictly after the cursor in (taken_at DESC, id DESC) order, with
    // ties on taken_at broken by id.
    auto stmt = conn->Query(
        "SELECT id, title, taken_at FROM photos WHERE privacy = 'public' AND "
        "(taken_at < ? OR (taken_at = ? AND id < ?)) ORDER BY taken_at DESC, id DESC LIMIT 50",
        cursor_taken, cursor_taken, cursor_id);
    int rows = 0;
    while (stmt->Step().value()) ++rows;
    benchmark::DoNotOptimize(rows);
  }
}
// Each Arg is the cursor depth read by state.range(0), so comparing 100 with 60000 shows whether
// page cost grows with depth.
BENCHMARK(BM_KeysetPage)->Arg(100)->Arg(60000);

}  // namespace

BENCHMARK_MAIN();
