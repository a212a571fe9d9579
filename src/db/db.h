// The database: one SQLite file, a read pool of at most 8 connections, and
// one write connection owned by the Writer, through which every write of the
// process passes, one immediate transaction at a time.
//
// Ownership: Open returns the only DB of the process; services hold a
// reference to it. Close it once, after every user has stopped.
// Thread safety: Read() and Writer() may be used from any thread.
// Errors: Open's errors read "create db directory: ...", "open read
// connection: ...", "open write connection: ..." or "migrate: ...".
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/embedded.h"
#include "base/error.h"
#include "db/sqlite.h"

namespace vt::db {

// Serialises writes: each Do runs its function inside one BEGIN IMMEDIATE
// transaction on the writer's own thread, after every job taken before it.
class Writer {
 public:
  using Fn = std::function<Result<>(Tx&)>;

  // Starts the writer's thread on pool (limited to one connection).
  explicit Writer(Pool& pool);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Queues fn and waits for its outcome: fn's error (the transaction rolled
  // back), or the commit's or BEGIN's error, or success. If ctx is done
  // before the writer takes the job, returns ctx's error and fn never runs;
  // once taken, the job runs to its end regardless of ctx. fn must not call
  // Do (the writer would wait for itself). After Stop, fails with kErrClosed.
  Result<> Do(const Context& ctx, Fn fn);

  // Finishes the job in progress, fails queued ones with kErrClosed, and
  // waits for the thread to end. Idempotent.
  void Stop();

 private:
  struct Job;
  struct State;
  void Run();
  Result<> RunJob(const Fn& fn);

  Pool& pool_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

class DB {
 public:
  // Opens (creating when needed) the database file at path, migrates it to
  // the current schema, and starts the writer.
  static Result<std::unique_ptr<DB>> Open(const std::string& path);

  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // The read pool: services run their SELECTs on connections from it.
  Pool& Read() { return *read_; }
  db::Writer& Writer() { return *writer_; }

  // Stops the writer (after its current job), then closes the write pool and
  // the read pool. No Do may start once Close has begun.
  Result<> Close();

 private:
  DB(std::unique_ptr<Pool> read, std::unique_ptr<Pool> write);

  std::unique_ptr<Pool> read_;
  std::unique_ptr<Pool> write_;
  std::unique_ptr<db::Writer> writer_;
  bool closed_ = false;
};

// The SQLite URIs of the two pools for a database path.
std::string ReadURI(const std::string& path);
std::string WriteURI(const std::string& path);

// The migrations compiled into the program, sorted by name.
const std::vector<EmbeddedFile>& Migrations();

// Applies every migration above the file's current version, each in its own
// transaction together with its bookkeeping row.
Result<> Migrate(Pool& pool);

// For use inside a Do function before writing a reference to a photo:
// success when id is absent or the photo exists; otherwise an error whose
// cause is not_found and whose text is not_found's text, ": " and the id.
Result<> RequirePhoto(const Context& ctx, Tx& tx, std::optional<int64_t> id,
                      const Error& not_found);

}  // namespace vt::db
