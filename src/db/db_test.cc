/*
 * Tests DB::Open, the migration runner, the Writer and RequirePhoto against real database files in
 * temporary directories, along with a few schema rules such as delete cascades and
 * one-view-per-day dedupe. Three helpers keep the tests short: MustOpen opens a database,
 * ReadValue runs one single-value query on a read-pool connection, and Write runs a script as one
 * writer job. Every write goes through the Writer while checks read through the pool, so the tests
 * also see what a reader observes during and after a write. Several Writer tests park a blocking
 * job on the writer with latches, so later Do calls stay queued while their contexts end.
 */
#include "db/db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include "base/log.h"
#include "base/testutil.h"

namespace vt::db {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Passed to RequirePhoto and returned from failing jobs; tests match them by identity with Is as
// well as by their message text.
const Error kErrCoverMissing = Error::New("cover photo does not exist");
const Error kErrJob = Error::New("job failed");

// Silences the migration log lines of every Open in these tests.
class QuietLog : public testing::Environment {
 public:
  // Replacing the sink with a no-op lambda drops every log line, including those Open writes while
  // migrating.
  void SetUp() override {
    log::SetSinkForTest([](std::string_view) {});
  }
};
// Registering in a namespace-scope initializer makes the environment's SetUp run once before the
// first test; gtest takes ownership of the object, and the pointer is kept only so the call
// happens.
const auto* const kQuiet = testing::AddGlobalTestEnvironment(new QuietLog);

std::unique_ptr<DB> MustOpen(const std::string& path) {
  auto db = DB::Open(path);
  EXPECT_TRUE(db) << db.error().Message();
  // A failed Open yields null after a non-fatal failure, so every caller must ASSERT_TRUE on the
  // result before using it.
  return db ? std::move(*db) : nullptr;
}

// The query runs on a connection from the read pool, never the writer; a failed query records a
// failure and returns T{}, that is 0 or an empty string.
template <class T>
T ReadValue(DB& db, const std::string& sql) {
  auto conn = db.Read().Acquire(Context::Background());
  EXPECT_TRUE(conn);
  auto v = (*conn)->QueryValue<T>(sql);
  EXPECT_TRUE(v) << sql << ": " << v.error().Message();
  return v.value_or(T{});
}

// The whole script is one Do job, so its statements commit together or not at all; capturing
// script by reference is fine because Do waits for the outcome.
Result<> Write(DB& db, const std::string& script) {
  return db.Writer().Do(Context::Background(),
                        [&](Tx& tx) -> Result<> { return tx.ExecScript(script); });
}

TEST(OpenTest, CreatesDirectoriesOnlyWhenNeeded) {
  testutil::TempDir dir;
  // With the mask cleared, the mode checked below is exactly the one Open requests, not one cut
  // down by the test process's umask.
  mode_t old_mask = umask(0);
  auto nested = MustOpen(dir.File("a/b/photos.db"));
  umask(old_mask);
  ASSERT_TRUE(nested);
  EXPECT_TRUE(fs::is_directory(dir.path() / "a/b"));
  // Masking with perms::all drops set-id and sticky bits, so only the rwx bits are compared with
  // 0755.
  EXPECT_EQ(fs::status(dir.path() / "a/b").permissions() & fs::perms::all, fs::perms(0755));

  // A bare file name lives in the working directory; no directory is made.
  auto old = fs::current_path();
  // The working directory is restored before the ASSERT, because an ASSERT failure returns from
  // the test and would otherwise leave the process inside a directory that is about to be deleted.
  fs::current_path(dir.path());
  auto here = MustOpen("here.db");
  fs::current_path(old);
  ASSERT_TRUE(here);
  EXPECT_TRUE(fs::exists(dir.path() / "here.db"));
  EXPECT_TRUE(here->Close());
}

TEST(OpenTest, ReportsUnusablePaths) {
  testutil::TempDir dir;
  // A regular file named plain stands where a directory is needed; the expected message names that
  // first path component, which is not a directory.
  std::ofstream(dir.File("plain")) << "x";
  auto under_file = DB::Open(dir.File("plain/sub/photos.db"));
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().Message(),
            "create db directory: mkdir " + dir.File("plain") + ": Not a directory");

  // Eight kilobytes of one letter are not a valid SQLite header, so the failure only surfaces when
  // migration runs its first statement. The file is then read back to prove that Open did not
  // rewrite it.
  std::string junk(8192, 'j');
  std::ofstream(dir.File("junk.db"), std::ios::binary) << junk;
  auto not_db = DB::Open(dir.File("junk.db"));
  ASSERT_FALSE(not_db);
  EXPECT_EQ(not_db.error().Message(), "migrate: run migrations: file is not a database");
  std::ifstream in(dir.File("junk.db"), std::ios::binary);
  std::string after((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(after, junk) << "a foreign file is left as it was";

  // The temporary directory itself is used as the database path. Only the prefix of the error is
  // pinned, not the SQLite text that follows it.
  auto is_dir = DB::Open(dir.path().string());
  ASSERT_FALSE(is_dir);
  EXPECT_TRUE(is_dir.error().Message().starts_with("migrate: run migrations: "))
      << is_dir.error().Message();
}

TEST(OpenTest, PathsWithURICharactersOpenTheNamedFile) {
  testutil::TempDir dir;
  // The characters ?, # and % have meaning inside a URI; the file must still be created under its
  // literal name.
  auto db = MustOpen(dir.File("odd?name#1%.db"));
  ASSERT_TRUE(db);
  EXPECT_TRUE(fs::exists(dir.path() / "odd?name#1%.db"));
  EXPECT_EQ(WriteURI("/x/a?b.db"),
            "file:/x/a%3fb.db?_pragma=busy_timeout(5000)&_pragma=journal_mode(WAL)"
            "&_pragma=synchronous(NORMAL)&_pragma=foreign_keys(1)&_pragma=temp_store(MEMORY)"
            "&_txlock=immediate");
}

TEST(OpenTest, ReopeningAppliesNothingAndKeepsData) {
  testutil::TempDir dir;
  std::string path = dir.File("photos.db");
  {
    auto db = MustOpen(path);
    ASSERT_TRUE(Write(*db, "INSERT INTO photos (storage_key, title) VALUES ('k1', 'kept')"));
    ASSERT_TRUE(db->Close());
  }
  auto db = MustOpen(path);
  // There are 20 bookkeeping rows, one for each version from 0 to 19. The count is unchanged after
  // reopening, so no migration ran a second time, and site_settings still holds only its one
  // seeded row.
  EXPECT_EQ(ReadValue<int64_t>(*db, "SELECT COUNT(*) FROM schema_version"), 20);
  EXPECT_EQ(ReadValue<std::string>(*db, "SELECT title FROM photos"), "kept");
  EXPECT_EQ(ReadValue<int64_t>(*db, "SELECT COUNT(*) FROM site_settings"), 1);
}

TEST(OpenTest, ConnectionsUseWALAndForeignKeys) {
  testutil::TempDir dir;
  auto db = MustOpen(dir.File("photos.db"));
  EXPECT_EQ(ReadValue<std::string>(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(ReadValue<int64_t>(*db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(ReadValue<int64_t>(*db, "PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(ReadValue<int64_t>(*db, "PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(ReadValue<int64_t>(*db, "PRAGMA temp_store"), 2);   // MEMORY
}

// Takes a fully migrated file back to version 17 with the Down sections of
// 19 and 18, so that the last two migrations run again on the next open.
Result<> RollBackTo17(DB& db) {
  // Migrations() is sorted by name, so 018 is seen first. Prepending each Down section makes the
  // script run 19's Down before 18's. Each Down section runs from its marker to the end of that
  // migration's text.
  std::string script;
  for (const auto& m : Migrations()) {
    if (m.name.starts_with("019_") || m.name.starts_with("018_")) {
      script.insert(0, std::string(m.text.substr(m.text.find("-- +migrate Down"))));
    }
  }
  // Removing the two bookkeeping rows in the same job as the Down sections leaves the file
  // consistently at version 17.
  script += "DELETE FROM schema_version WHERE version_id IN (18, 19);";
  return Write(db, script);
}

TEST(MigrateTest, FailingMigrationLeavesFileAtPreviousVersion) {
  testutil::TempDir dir;
  std::string path = dir.File("photos.db");
  {
    auto db = MustOpen(path);
    // Photo 1 gets three views (v1 on two different days, v2 once), photo 2 none and photo 3 one.
    // These are the counts the 18 backfill must produce later: 3,0,1.
    ASSERT_TRUE(Write(*db,
                      "INSERT INTO photos (id, storage_key) VALUES (1, 'a'), (2, 'b'), (3, 'c');"
                      "INSERT INTO photo_views (photo_id, viewer_hash, viewed_at) VALUES "
                      "(1, 'v1', '2025-01-01 10:00:00'), (1, 'v2', '2025-01-01 10:00:00'),"
                      "(1, 'v1', '2025-01-02 10:00:00'), (3, 'v1', '2025-01-01 10:00:00');"));
    ASSERT_TRUE(RollBackTo17(*db));
    // An object in the way makes migration 18 fail part-way.
    ASSERT_TRUE(Write(*db, "CREATE INDEX idx_photos_view_count ON photos(title)"));
    ASSERT_TRUE(db->Close());
  }
  // The error names the migration file and SQLite's reason, proving that migration 18 started and
  // then failed.
  auto failed = DB::Open(path);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(),
            "migrate: run migrations: 018_photo_view_count.sql: "
            "index idx_photos_view_count already exists");
  {
    // Nothing of 18 remains: no column, version still 17.
    auto conn = Conn::Open("file:" + path, {});
    ASSERT_TRUE(conn);
    EXPECT_EQ((*conn)->QueryValue<int64_t>("SELECT MAX(version_id) FROM schema_version").value(),
              17);
    // Prepare fails because view_count does not exist, so the column added by migration 18 was
    // rolled back along with its failed index.
    EXPECT_FALSE((*conn)->Prepare("SELECT view_count FROM photos"));
    // Dropping the blocking index lets the next Open apply 18 and 19 cleanly.
    ASSERT_TRUE((*conn)->ExecScript("DROP INDEX idx_photos_view_count"));
  }
  auto db = MustOpen(path);
  ASSERT_TRUE(db);
  // Version 19 shows that both rolled-back migrations were applied again on this open.
  EXPECT_EQ(ReadValue<int64_t>(*db, "SELECT MAX(version_id) FROM schema_version"), 19);
  // The backfill counted each photo's views.
  EXPECT_EQ(ReadValue<std::string>(*db,
                                   "SELECT group_concat(view_count, ',') FROM "
                                   "(SELECT view_count FROM photos ORDER BY id)"),
            "3,0,1");
}

// The job makes two writes and then returns an error, so the Writer must roll back both the tag
// insert and the settings update.
TEST(WriterTest, FailedJobLeavesNoTraceAndReturnsItsError) {
  testutil::TempDir dir;
  auto db = MustOpen(dir.File("photos.db"));
  auto r = db->Writer().Do(Context::Background(), [](Tx& tx) -> Result<> {
    VT_TRY(tx.Exec("INSERT INTO tags (name) VALUES ('a')"));
    VT_TRY(tx.Exec("UPDATE site_settings SET style = 'mono'"));
    return Error::Wrap(kErrJob, "tag photo");
  });
  ASSERT_FALSE(r);
  // Is finds kErrJob through the Wrap context that the job added.
  EXPECT_TRUE(r.error().Is(kErrJob));
  EXPECT_EQ(ReadValue<int64_t>(*db, "SELECT COUNT(*) FROM tags"), 0);
  EXPECT_EQ(ReadValue<std::string>(*db, "SELECT style FROM site_settings"), "classic");

  // The value 'neon' breaks the style CHECK. The resulting constraint error is returned to the
  // caller, and the next Write proves the writer thread survived it.
  auto check = Write(*db, "UPDATE site_settings SET style = 'neon'");
  ASSERT_FALSE(check);
  EXPECT_TRUE(IsConstraintError(check.error()));
  ASSERT_TRUE(Write(*db, "INSERT INTO tags (name) VALUES ('b')")) << "writer still usable";
}

TEST(WriterTest, ContextDoneBeforeHandOverNeverRuns) {
  testutil::TempDir dir;
  auto db = MustOpen(dir.File("photos.db"));
  // started confirms the busy job has been taken before the other Do calls queue behind it;
  // release holds that job until every queued call has given up.
  std::latch started(1), release(1);
  std::thread busy([&] {
    (void)db->Writer().Do(Context::Background(), [&](Tx&) -> Result<> {
      started.count_down();
      release.wait();
      return {};
    });
  });
  started.wait();

  std::atomic<int> ran{0};
  Context cancelled = Context::WithCancel(Context::Background());
  cancelled.Cancel();
  // r1's context is already cancelled when Do is called, r2's deadline of 30ms passes while it
  // waits in the queue, and r3 is cancelled from another thread while waiting. None of their
  // functions may run.
  auto r1 = db->Writer().Do(cancelled, [&](Tx&) -> Result<> {
    ++ran;
    return {};
  });
  ASSERT_FALSE(r1);
  EXPECT_TRUE(r1.error().Is(kErrCanceled));

  auto r2 =
      db->Writer().Do(Context::WithTimeout(Context::Background(), 30ms), [&](Tx&) -> Result<> {
        ++ran;
        return {};
      });
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().Is(kErrDeadlineExceeded));

  Context later = Context::WithCancel(Context::Background());
  std::thread canceller([later] {
    std::this_thread::sleep_for(30ms);
    later.Cancel();
  });
  auto r3 = db->Writer().Do(later, [&](Tx&) -> Result<> {
    ++ran;
    return {};
  });
  canceller.join();
  ASSERT_FALSE(r3);
  EXPECT_TRUE(r3.error().Is(kErrCanceled));

  release.count_down();
  busy.join();
  // After the busy job is released, a fresh Write must still succeed. This shows the abandoned
  // jobs did not block or break the queue, and ran proves none of them executed late.
  ASSERT_TRUE(Write(*db, "SELECT 1"));
  EXPECT_EQ(ran, 0);
}

TEST(WriterTest, TakenJobFinishesEvenWhenContextEnds) {
  testutil::TempDir dir;
  auto db = MustOpen(dir.File("photos.db"));
  Context ctx = Context::WithCancel(Context::Background());
  auto r = db->Writer().Do(ctx, [&](Tx& tx) -> Result<> {
    // The cancellation happens after the writer has taken the job, so the insert still commits and
    // Do reports success.
    ctx.Cancel();
    return tx.ExecScript("INSERT INTO tags (name) VALUES ('committed')");
  });
  EXPECT_TRUE(r);
  EXPECT_EQ(ReadValue<int64_t>(*db, "SELECT COUNT(*) FROM tags"), 1);
}

// Six threads each submit 20 jobs, 120 in all, and every job inserts two rows with a yield between
// them. Any overlap between jobs would put another job's row between a step 1 and its step 2.
TEST(WriterTest, ConcurrentJobsNeverInterleave) {
  testutil::TempDir dir;
  auto db = MustOpen(dir.File("photos.db"));
  ASSERT_TRUE(Write(*db, "CREATE TABLE steps (job INTEGER, step INTEGER)"));
  constexpr int kThreads = 6, kJobs = 20;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int j = 0; j < kJobs; ++j) {
        int job = t * kJobs + j;
        auto r = db->Writer().Do(Context::Background(), [job](Tx& tx) -> Result<> {
          VT_TRY(tx.Exec("INSERT INTO steps VALUES (?, 1)", job));
          std::this_thread::yield();
          VT_TRY(tx.Exec("INSERT INTO steps VALUES (?, 2)", job));
          return {};
        });
        if (!r) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  auto conn = db->Read().Acquire(Context::Background());
  ASSERT_TRUE(conn);
  auto stmt = (*conn)->Query("SELECT job, step FROM steps ORDER BY rowid");
  ASSERT_TRUE(stmt);
  int rows = 0;
  int64_t prev_job = -1;
  while (stmt->Step().value()) {
    int64_t job = stmt->Int64(0), step = stmt->Int64(1);
    // In rowid order, even rows must be step 1 and each odd row must be step 2 of the job just
    // before it. The total must be 6 × 20 × 2 = 240 rows.
    if (rows % 2 == 0) {
      EXPECT_EQ(step, 1);
    } else {
      EXPECT_EQ(step, 2);
      EXPECT_EQ(job, prev_job) << "another job's statements came in between";
    }
    prev_job = job;
    ++rows;
  }
  EXPECT_EQ(rows, kThreads * kJobs * 2);
}

TEST(WriterTest, ReadsProceedWhileWriterHoldsTransaction) {
  testutil::TempDir dir;
  auto db = MustOpen(dir.File("photos.db"));
  std::latch inside(1), release(1);
  std::thread writer([&] {
    (void)db->Writer().Do(Context::Background(), [&](Tx& tx) -> Result<> {
      VT_TRY(tx.Exec("INSERT INTO tags (name) VALUES ('pending')"));
      inside.count_down();
      release.wait();
      return {};
    });
  });
  inside.wait();
  // The read runs while the writer holds an open transaction with an uncommitted insert. Under WAL
  // the reader goes ahead without waiting and sees only committed data.
  EXPECT_EQ(ReadValue<int64_t>(*db, "SELECT COUNT(*) FROM tags"), 0) << "uncommitted is invisible";
  release.count_down();
  writer.join();
  EXPECT_EQ(ReadValue<int64_t>(*db, "SELECT COUNT(*) FROM tags"), 1);
}

TEST(WriterTest, DoAfterCloseFails) {
  testutil::TempDir dir;
  auto db = MustOpen(dir.File("photos.db"));
  // After Close the writer is stopped, so Do returns kErrClosed immediately instead of blocking;
  // calling Close a second time must also succeed.
  ASSERT_TRUE(db->Close());
  auto r = Write(*db, "SELECT 1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrClosed));
  EXPECT_TRUE(db->Close()) << "closing twice is harmless";
}

TEST(RequirePhotoTest, ChecksInsideTheTransaction) {
  testutil::TempDir dir;
  auto db = MustOpen(dir.File("photos.db"));
  ASSERT_TRUE(Write(*db, "INSERT INTO photos (id, storage_key) VALUES (7, 'k')"));
  auto ctx = Context::Background();
  ASSERT_TRUE(db->Writer().Do(ctx, [&](Tx& tx) -> Result<> {
    // An absent id succeeds without a lookup, and id 7 succeeds because it was committed by the
    // earlier Write.
    VT_TRY(RequirePhoto(ctx, tx, std::nullopt, kErrCoverMissing));
    VT_TRY(RequirePhoto(ctx, tx, 7, kErrCoverMissing));
    return {};
  }));
  auto missing = db->Writer().Do(
      ctx, [&](Tx& tx) -> Result<> { return RequirePhoto(ctx, tx, 42, kErrCoverMissing); });
  ASSERT_FALSE(missing);
  // The message is the error's own text followed by ": 42", and Is still matches the original
  // error.
  EXPECT_EQ(missing.error().Message(), "cover photo does not exist: 42");
  EXPECT_TRUE(missing.error().Is(kErrCoverMissing));

  // An absent id issues no query: it succeeds even where there is no table.
  auto bare = Conn::Open("file:" + dir.File("empty.db"), {});
  ASSERT_TRUE(bare);
  EXPECT_TRUE(RequirePhoto(ctx, **bare, std::nullopt, kErrCoverMissing));
  EXPECT_FALSE(RequirePhoto(ctx, **bare, 1, kErrCoverMissing));
}

TEST(SchemaBehaviourTest, DeletingPhotoNullsReferencesAndDeletesLinks) {
  testutil::TempDir dir;
  auto db = MustOpen(dir.File("photos.db"));
  // A single script sets up references to photo 1 from every table and then deletes the photo.
  // This relies on foreign_keys being on for the write connection.
  ASSERT_TRUE(Write(*db, R"(
    INSERT INTO photos (id, storage_key) VALUES (1, 'a'), (2, 'b');
    INSERT INTO albums (id, title, cover_photo_id) VALUES (1, 'al', 1);
    INSERT INTO album_photos VALUES (1, 1, 0), (1, 2, 1);
    INSERT INTO tags (id, name) VALUES (1, 't');
    INSERT INTO photo_tags VALUES (1, 1), (2, 1);
    INSERT INTO people (id, name, primary_photo_id) VALUES (1, 'p', 1);
    INSERT INTO photo_people VALUES (1, 1);
    INSERT INTO photo_views (photo_id, viewer_hash) VALUES (1, 'v');
    UPDATE site_settings SET about_photo_id = 1;
    DELETE FROM photos WHERE id = 1;
  )"));
  // The optional references (album cover, person's primary photo, about photo) become NULL, while
  // link and view rows for photo 1 are deleted. Rows belonging to photo 2 and the tag itself
  // remain.
  EXPECT_EQ(ReadValue<int64_t>(*db, "SELECT cover_photo_id IS NULL FROM albums"), 1);
  EXPECT_EQ(ReadValue<int64_t>(*db, "SELECT primary_photo_id IS NULL FROM people"), 1);
  EXPECT_EQ(ReadValue<int64_t>(*db, "SELECT about_photo_id IS NULL FROM site_settings"), 1);
  EXPECT_EQ(ReadValue<int64_t>(*db, "SELECT COUNT(*) FROM album_photos WHERE photo_id = 1"), 0);
  EXPECT_EQ(ReadValue<int64_t>(*db, "SELECT COUNT(*) FROM photo_tags WHERE photo_id = 1"), 0);
  EXPECT_EQ(ReadValue<int64_t>(*db, "SELECT COUNT(*) FROM photo_people"), 0);
  EXPECT_EQ(ReadValue<int64_t>(*db, "SELECT COUNT(*) FROM photo_views"), 0);
  EXPECT_EQ(ReadValue<int64_t>(*db, "SELECT COUNT(*) FROM album_photos"), 1) << "others stay";
  EXPECT_EQ(ReadValue<int64_t>(*db, "SELECT COUNT(*) FROM tags"), 1);
}

// The unique dedupe index keys on date(viewed_at). So 08:00:00 and 23:59:59 on the same day
// conflict, while the next day's midnight and a different viewer on the same day are both allowed.
TEST(SchemaBehaviourTest, DedupeIndexesAllowOneViewPerSubjectViewerAndDay) {
  testutil::TempDir dir;
  auto db = MustOpen(dir.File("photos.db"));
  ASSERT_TRUE(Write(*db, "INSERT INTO photos (id, storage_key) VALUES (1, 'a')"));
  auto view = [&](const char* table_values) {
    return Write(*db, std::string("INSERT INTO ") + table_values);
  };
  ASSERT_TRUE(view(
      "photo_views (photo_id, viewer_hash, viewed_at) VALUES (1, 'v', '2025-05-01 08:00:00')"));
  auto dup =
      view("photo_views (photo_id, viewer_hash, viewed_at) VALUES (1, 'v', '2025-05-01 23:59:59')");
  ASSERT_FALSE(dup);
  EXPECT_TRUE(IsConstraintError(dup.error()));
  EXPECT_TRUE(view(
      "photo_views (photo_id, viewer_hash, viewed_at) VALUES (1, 'v', '2025-05-02 00:00:00')"));
  EXPECT_TRUE(view(
      "photo_views (photo_id, viewer_hash, viewed_at) VALUES (1, 'w', '2025-05-01 08:00:00')"));

  ASSERT_TRUE(
      view("page_views (page_type, viewer_hash, viewed_at) VALUES ('gallery', 'v', '2025-05-01 "
           "08:00:00')"));
  // An omitted entity_key defaults to an empty string, so an explicit '' on the same day collides
  // with the first gallery view.
  auto page_dup = view(
      "page_views (page_type, entity_key, viewer_hash, viewed_at) VALUES ('gallery', '', 'v', "
      "'2025-05-01 09:00:00')");
  ASSERT_FALSE(page_dup);
  EXPECT_TRUE(IsConstraintError(page_dup.error()));
  EXPECT_TRUE(
      view("page_views (page_type, entity_key, viewer_hash, viewed_at) VALUES ('album', '3', 'v', "
           "'2025-05-01 09:00:00')"));
  EXPECT_TRUE(
      view("page_views (page_type, viewer_hash, viewed_at) VALUES ('gallery', 'v', '2025-05-02 "
           "09:00:00')"));

  // Conflicting views are skipped, not failed, by ON CONFLICT DO NOTHING.
  ASSERT_TRUE(
      view("photo_views (photo_id, viewer_hash, viewed_at) VALUES (1, 'v', '2025-05-01 12:00:00') "
           "ON CONFLICT DO NOTHING"));
  // Three rows remain: the first view, the next-day view and viewer w. The ON CONFLICT insert was
  // skipped without adding a row.
  EXPECT_EQ(ReadValue<int64_t>(*db, "SELECT COUNT(*) FROM photo_views"), 3);
}

}  // namespace
}  // namespace vt::db
