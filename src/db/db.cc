/*
 * Opens the SQLite database behind two connection pools, brings its schema up to date from
 * embedded migration files, and runs write jobs one at a time on a background thread. DB::Open
 * builds a read pool of up to eight connections and a single-connection write pool, runs Migrate
 * on the write pool, and only then creates the Writer over it. Writer::Do queues a job and blocks
 * until the writer thread has run it in a transaction; a job can be withdrawn while still queued,
 * but once taken its result is always awaited. DB::Close stops the writer before closing both
 * pools.
 */
#include "db/db.h"

#include <algorithm>
#include <charconv>

#include "base/fsutil.h"
#include "base/log.h"
#include "base/path.h"

namespace vt::db {

// Generated from migrations/*.sql at build time.
namespace migrations {
const std::vector<EmbeddedFile>& EmbeddedFiles();
}  // namespace migrations

namespace {

// Applied on every new connection of both pools, in this order. The busy
// time-out comes first because switching to WAL may itself meet a lock.
const std::vector<std::string> kConnectionSetup = {
    "PRAGMA busy_timeout = 5000", "PRAGMA journal_mode = WAL",  "PRAGMA synchronous = NORMAL",
    "PRAGMA foreign_keys = 1",    "PRAGMA temp_store = MEMORY", "PRAGMA mmap_size = 268435456",
};

constexpr int kMaxReadConns = 8;

constexpr std::string_view kVersionTable = "schema_version";

// SQLite gives '?', '#' and '%' meaning inside a URI; escape them so that a
// path containing them still names the intended file.
std::string URIPath(const std::string& path) {
  std::string out;
  for (char c : path) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '?':
        out += "%3f";
        break;
      case '#':
        out += "%23";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The same settings as kConnectionSetup apart from mmap_size, given as URI parameters.
constexpr std::string_view kPragmaParams =
    "_pragma=busy_timeout(5000)&_pragma=journal_mode(WAL)&_pragma=synchronous(NORMAL)"
    "&_pragma=foreign_keys(1)&_pragma=temp_store(MEMORY)";

struct Migration {
  int64_t version;
  std::string_view name;
  std::string up;
};

// Each file name must begin with a positive number and '_', e.g. "3_tags.sql" gives version 3, and
// the SQL after the Up marker is kept. The list is sorted by version so Migrate applies migrations
// in number order whatever the file order.
Result<std::vector<Migration>> ParseMigrations() {
  constexpr std::string_view kUp = "-- +migrate Up";
  constexpr std::string_view kDown = "-- +migrate Down";
  std::vector<Migration> out;
  for (const auto& f : Migrations()) {
    int64_t version = 0;
    auto [ptr, ec] = std::from_chars(f.name.data(), f.name.data() + f.name.size(), version);
    // Rejects a name without leading digits, digits not followed by '_', or version 0, which is
    // the starting row of the version table.
    if (ec != std::errc() || ptr == f.name.data() || *ptr != '_' || version <= 0) {
      return Errorf("migration {}: name must start with its number and \"_\"", f.name);
    }
    size_t up = f.text.find(kUp);
    if (up == std::string_view::npos) return Errorf("migration {}: no Up section", f.name);
    size_t start = up + kUp.size();
    size_t end = f.text.find(kDown, start);
    // With no Down marker the body runs to the end of the file.
    std::string_view body = f.text.substr(start, end == std::string_view::npos ? end : end - start);
    if (!out.empty() && out.back().version == version) {
      return Errorf("migration {}: duplicate number {}", f.name, version);
    }
    out.push_back(Migration{version, f.name, std::string(body)});
  }
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.version < b.version; });
  return out;
}

// Creates the version table and its version-0 row in one transaction when the table is absent, so
// both appear together or not at all; then returns the highest applied version.
Result<int64_t> EnsureVersionTable(Conn& conn) {
  VT_TRY(RunInTransaction(conn, [](Tx& tx) -> Result<> {
    VT_ASSIGN_OR_RETURN(
        int64_t exists,
        tx.QueryValue<int64_t>(
            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", kVersionTable));
    if (exists != 0) return {};
    VT_TRY(tx.ExecScript(
        fmt::format("CREATE TABLE {} ("
                    "id INTEGER PRIMARY KEY AUTOINCREMENT, version_id INTEGER NOT NULL, "
                    "is_applied INTEGER NOT NULL, tstamp TIMESTAMP DEFAULT (datetime('now')))",
                    kVersionTable)));
    VT_TRY(tx.Exec(
        fmt::format("INSERT INTO {} (version_id, is_applied) VALUES (0, 1)", kVersionTable)));
    return {};
  }));
  // COALESCE gives 0 when no applied row exists.
  return conn.QueryValue<int64_t>(fmt::format(
      "SELECT COALESCE(MAX(version_id), 0) FROM {} WHERE is_applied = 1", kVersionTable));
}

}  // namespace

std::string ReadURI(const std::string& path) {
  return fmt::format("file:{}?{}", URIPath(path), kPragmaParams);
}

std::string WriteURI(const std::string& path) {
  return fmt::format("file:{}?{}&_txlock=immediate", URIPath(path), kPragmaParams);
}

const std::vector<EmbeddedFile>& Migrations() { return migrations::EmbeddedFiles(); }

// Each pending migration runs in its own transaction together with the insert of its version row,
// so a failure rolls back both, keeps earlier migrations, and stops before later ones. Versions at
// or below the current one are skipped, so rerunning is harmless.
Result<> Migrate(Pool& pool) {
  VT_ASSIGN_OR_WRAP(std::vector<Migration> all, ParseMigrations(), "load migrations");
  auto run = [&]() -> Result<> {
    VT_ASSIGN_OR_RETURN(Pool::Handle conn, pool.Acquire(Context::Background()));
    VT_ASSIGN_OR_RETURN(int64_t current, EnsureVersionTable(*conn));
    int applied = 0;
    for (const auto& m : all) {
      if (m.version <= current) continue;
      VT_TRY_CTX(RunInTransaction(*conn,
                                  [&](Tx& tx) -> Result<> {
                                    VT_TRY(tx.ExecScript(m.up));
                                    VT_TRY(tx.Exec(fmt::format("INSERT INTO {} (version_id, "
                                                               "is_applied) VALUES (?, 1)",
                                                               kVersionTable),
                                                   m.version));
                                    return {};
                                  }),
                 m.name);
      log::Info("db: applied migration {}", m.name);
      current = m.version;
      ++applied;
    }
    if (applied > 0) {
      log::Info("db: schema migrated to version {} ({} applied)", current, applied);
    } else {
      log::Info("db: schema up to date at version {}", current);
    }
    return {};
  };
  VT_TRY_CTX(run(), "run migrations");
  return {};
}

// An absent id passes unchecked. When no row matches, not_found is returned with a message ending
// in the id, e.g. "...: 42".
Result<> RequirePhoto(const Context& ctx, Tx& tx, std::optional<int64_t> id,
                      const Error& not_found) {
  (void)ctx;  // the statement is a single indexed lookup inside the caller's transaction
  if (!id) return {};
  VT_ASSIGN_OR_RETURN(Stmt stmt, tx.Query("SELECT 1 FROM photos WHERE id = ?", *id));
  VT_ASSIGN_OR_RETURN(bool found, stmt.Step());
  if (found) return {};
  return Error::WrapWithMessage(not_found, fmt::format("{}: {}", not_found, *id));
}

// ---- Writer ----

struct Writer::Job {
  // A job moves from kQueued to kTaken when the writer pops it and to kDone once result is set;
  // only a kQueued job can be withdrawn by its caller.
  enum class Phase { kQueued, kTaken, kDone };
  Fn fn;
  Phase phase = Phase::kQueued;
  std::optional<Result<>> result;
};

// Held by shared_ptr in the writer thread, in each Do call and in its cancel callback, so it stays
// alive for whichever of them finishes last.
struct Writer::State {
  std::mutex mu;
  std::condition_variable work;      // wakes the writer: a job arrived or Stop
  std::condition_variable progress;  // wakes callers: a job was taken or finished, or a cancel
  std::deque<std::shared_ptr<Job>> queue;
  bool stopping = false;
};

Writer::Writer(Pool& pool) : pool_(pool), state_(std::make_shared<State>()) {
  thread_ = std::thread([this] { Run(); });
}

Writer::~Writer() { Stop(); }

// Jobs still queued are answered with kErrClosed by Run, while a job already running finishes
// first, because Run checks stopping only between jobs. A second call finds the thread already
// joined.
void Writer::Stop() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->work.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Fails at once with kErrClosed after Stop. Otherwise waits while the job is queued, giving up and
// removing it if ctx is cancelled or its deadline passes, then waits unconditionally for the
// result of a taken job.
Result<> Writer::Do(const Context& ctx, Fn fn) {
  auto job = std::make_shared<Job>();
  job->fn = std::move(fn);
  auto state = state_;
  {
    std::lock_guard lock(state->mu);
    if (state->stopping) return kErrClosed;
    state->queue.push_back(job);
  }
  state->work.notify_one();

  // Cancellation does not touch the job, so the callback wakes the waiters to recheck ctx.Err();
  // taking the lock keeps the notify from landing between a waiter's check and its wait.
  auto registration = ctx.OnCancel([state] {
    std::lock_guard lock(state->mu);
    state->progress.notify_all();
  });
  auto deadline = ctx.Deadline();
  std::unique_lock lock(state->mu);
  while (job->phase == Job::Phase::kQueued) {
    if (auto err = ctx.Err()) {
      // Not taken yet: withdraw it so it never runs.
      auto& q = state->queue;
      q.erase(std::remove(q.begin(), q.end(), job), q.end());
      return *err;
    }
    if (deadline) {
      // Waking at the deadline lets the loop recheck ctx.Err() even without a cancel notification.
      state->progress.wait_until(lock, *deadline);
    } else {
      state->progress.wait(lock);
    }
  }
  // Taken: the outcome is waited for whatever happens to ctx.
  state->progress.wait(lock, [&] { return job->phase == Job::Phase::kDone; });
  return std::move(*job->result);
}

Result<> Writer::RunJob(const Fn& fn) {
  // A background context is used because a taken job runs to completion regardless of its caller's
  // ctx.
  VT_ASSIGN_OR_RETURN(Pool::Handle conn, pool_.Acquire(Context::Background()));
  return RunInTransaction(*conn, fn);
}

void Writer::Run() {
  auto state = state_;
  while (true) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(state->mu);
      state->work.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      // Stopping is checked before the queue, so jobs still queued when Stop is called are
      // answered with kErrClosed rather than run.
      if (state->stopping) {
        for (auto& queued : state->queue) {
          queued->result = kErrClosed;
          queued->phase = Job::Phase::kDone;
        }
        state->queue.clear();
        state->progress.notify_all();
        return;
      }
      job = std::move(state->queue.front());
      state->queue.pop_front();
      job->phase = Job::Phase::kTaken;
    }
    // Callers waiting in the kQueued loop see kTaken and switch to waiting for kDone.
    state->progress.notify_all();

    Result<> result = RunJob(job->fn);
    job->fn = nullptr;  // release captures before waking the caller

    {
      std::lock_guard lock(state->mu);
      job->result = std::move(result);
      job->phase = Job::Phase::kDone;
    }
    state->progress.notify_all();
  }
}

// ---- DB ----

DB::DB(std::unique_ptr<Pool> read, std::unique_ptr<Pool> write)
    : read_(std::move(read)), write_(std::move(write)) {}

// A close error is dropped here; call Close directly to see it.
DB::~DB() { (void)Close(); }

// Creates the parent directory unless the path has none. If migration fails, both pools are closed
// and no DB is returned.
Result<std::unique_ptr<DB>> DB::Open(const std::string& path) {
  std::string dir = DirName(path);
  if (dir != ".") VT_TRY_CTX(MakeDirs(dir, 0755), "create db directory");

  // Creating the pools touches nothing; the first real connection is made by
  // the migration run, so an unreadable or foreign file surfaces there.
  auto read = std::make_unique<Pool>(ReadURI(path), kMaxReadConns, kConnectionSetup);
  auto write = std::make_unique<Pool>(WriteURI(path), 1, kConnectionSetup);

  if (auto r = Migrate(*write); !r) {
    (void)write->Close();
    (void)read->Close();
    return Error::Wrap(r.error(), "migrate");
  }

  {
    auto conn = write->Acquire(Context::Background());
    // An optimize failure, or failure to get a connection for it, is only logged; Open still
    // succeeds.
    Result<> opt = conn ? (*conn)->ExecScript("PRAGMA optimize=0x10002") : Result<>(conn.error());
    if (!opt) log::Info("db: PRAGMA optimize: {}", opt.error());
  }

  std::unique_ptr<DB> db(new DB(std::move(read), std::move(write)));
  // Created last, once migration has finished with the write pool.
  db->writer_ = std::make_unique<db::Writer>(*db->write_);
  return db;
}

// A second call does nothing. The writer is stopped before the pools close; both pools are always
// closed, and the write pool's error is returned in preference to the read pool's.
Result<> DB::Close() {
  if (closed_) return {};
  closed_ = true;
  if (writer_) writer_->Stop();
  Result<> write_result = write_->Close();
  Result<> read_result = read_->Close();
  if (!write_result) return write_result;
  return read_result;
}

}  // namespace vt::db
