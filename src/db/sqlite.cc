/*
 * Wraps the SQLite C API in three layers that work together. A Conn owns one database handle and a
 * cache of prepared statements keyed by SQL text. Prepare lends out a Stmt, which on destruction
 * either resets its statement back into the cache or finalizes it. Errors from SQLite carry a
 * SqliteDetail with the extended result code. A Pool lends Conns up to max_open, opening them
 * lazily and waiting on a condition variable that wakes on return, deadline or cancel;
 * RunInTransaction brackets a function in BEGIN IMMEDIATE/COMMIT and rolls back on any failure.
 */
#include "db/sqlite.h"

#include <fmt/format.h>

#include <deque>

namespace vt::db {

int SqliteCode(const Error& err) {
  const SqliteDetail* d = err.As<SqliteDetail>();
  // An error without a SqliteDetail, such as kErrNoRows, reports SQLITE_OK, meaning no SQLite code
  // is involved.
  return d == nullptr ? SQLITE_OK : d->code;
}

// Extended codes keep the primary code in the low byte, so SQLITE_CONSTRAINT_UNIQUE masked with
// 0xff equals SQLITE_CONSTRAINT.
bool IsConstraintError(const Error& err) { return (SqliteCode(err) & 0xff) == SQLITE_CONSTRAINT; }

namespace {

// The connection's own message is more specific ("UNIQUE constraint failed:
// tags.name") than the generic text of a code, when it belongs to rc.
Error MakeSqliteError(sqlite3* db, int rc) {
  // The connection's last error may belong to an earlier call, so its message is used only when
  // its primary code matches rc. A null db, as when open could not allocate a handle, falls back
  // to the generic text.
  if (db != nullptr && (sqlite3_errcode(db) & 0xff) == (rc & 0xff)) {
    return Error::WithDetail(sqlite3_errmsg(db),
                             std::make_shared<SqliteDetail>(sqlite3_extended_errcode(db)));
  }
  return Error::WithDetail(sqlite3_errstr(rc), std::make_shared<SqliteDetail>(rc));
}

}  // namespace

// ---- Stmt ----

Stmt::Stmt(Stmt&& other) noexcept : conn_(other.conn_), stmt_(other.stmt_), slot_(other.slot_) {
  // Nulling the source makes its destructor's Release a no-op, so the statement is released
  // exactly once.
  other.stmt_ = nullptr;
  other.slot_ = nullptr;
}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    // The statement held now is returned or finalized before this Stmt takes over the other's.
    Release();
    conn_ = other.conn_;
    stmt_ = other.stmt_;
    slot_ = other.slot_;
    other.stmt_ = nullptr;
    other.slot_ = nullptr;
  }
  return *this;
}

Stmt::~Stmt() { Release(); }

void Stmt::Release() {
  if (stmt_ == nullptr) return;
  if (slot_ != nullptr) {
    // Back to the cache, ready for the next user.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    slot_->in_use = false;
  } else {
    // Uncached statements are owned by this Stmt alone.
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  slot_ = nullptr;
}

Error Stmt::StepError(int rc) const { return MakeSqliteError(conn_->db_, rc); }

Result<> Stmt::BindList(const std::vector<Value>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    // SQLite parameter indexes start at 1.
    int index = static_cast<int>(i + 1);
    // std::visit picks the BindOne overload for the held alternative: nullptr_t binds NULL and
    // std::string binds TEXT.
    int rc = std::visit([&](const auto& v) { return BindOne(index, v); }, values[i]);
    if (rc != SQLITE_OK) return StepError(rc);
  }
  return {};
}

Result<bool> Stmt::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is built before the reset so the connection's message still describes this failure.
  Error err = StepError(rc);
  sqlite3_reset(stmt_);
  return err;
}

Result<> Stmt::Exec() {
  while (true) {
    VT_ASSIGN_OR_RETURN(bool row, Step());
    if (!row) return {};
  }
}

std::string Stmt::Text(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  // A NULL column reads as an empty string; OptText is the way to tell NULL apart from empty.
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::string Stmt::BlobBytes(int col) const {
  const void* p = sqlite3_column_blob(stmt_, col);
  // An empty BLOB also yields a null pointer, and both cases give an empty string.
  if (p == nullptr) return {};
  return std::string(static_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<int64_t> Stmt::OptInt64(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Int64(col);
}

std::optional<double> Stmt::OptDouble(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Double(col);
}

std::optional<std::string> Stmt::OptText(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Text(col);
}

// ---- Conn ----

Result<std::unique_ptr<Conn>> Conn::Open(const std::string& uri,
                                         const std::vector<std::string>& setup) {
  sqlite3* raw = nullptr;
  // With NOMUTEX, SQLite does not serialize calls on this handle, so one thread at a time must use
  // it.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(uri.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // Open can allocate a handle even when it fails, so the message is taken from it before it is
    // closed.
    Error err = MakeSqliteError(raw, rc);
    sqlite3_close_v2(raw);
    return err;
  }
  // Without this call, errors would carry only primary codes, and SqliteCode could not report, for
  // example, SQLITE_CONSTRAINT_UNIQUE.
  sqlite3_extended_result_codes(raw, 1);
  std::unique_ptr<Conn> conn(new Conn(raw));
  for (const auto& sql : setup) {
    // If a setup statement fails, the returned error destroys conn, which closes the handle.
    VT_TRY(conn->ExecScript(sql));
  }
  return conn;
}

Conn::~Conn() {
  // Cached statements are finalized before the handle is closed.
  for (auto& [sql, slot] : cache_) sqlite3_finalize(slot->stmt);
  sqlite3_close_v2(db_);
}

Error Conn::LastError(int rc) const { return MakeSqliteError(db_, rc); }

Result<Stmt> Conn::Prepare(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  // A cached copy that is in use, for example by an outer loop over the same SQL, falls through to
  // a fresh statement.
  if (it != cache_.end() && !it->second->in_use) {
    it->second->in_use = true;
    return Stmt(this, it->second->stmt, it->second.get());
  }
  sqlite3_stmt* stmt = nullptr;
  // Statements built at run time (say, IN lists of varying length) would
  // grow the cache without end; past the cap new texts are not kept.
  const bool cache = it == cache_.end() && cache_.size() < kMaxCachedStatements;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              cache ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
  if (rc != SQLITE_OK) return MakeSqliteError(db_, rc);
  // Text holding only whitespace or comments prepares with SQLITE_OK but gives no statement.
  if (stmt == nullptr) return Errorf("prepare: empty statement");
  if (!cache) return Stmt(this, stmt, nullptr);  // busy cached copy (nested use), or cache full
  // The slot lives on the heap so its address, held by the Stmt, survives map rehashing.
  auto slot = std::make_unique<Stmt::CacheSlot>();
  slot->stmt = stmt;
  slot->in_use = true;
  Stmt::CacheSlot* raw = slot.get();
  cache_.emplace(std::string(sql), std::move(slot));
  return Stmt(this, stmt, raw);
}

Result<> Conn::ExecScript(const std::string& sql) {
  // sqlite3_exec runs every semicolon-separated statement in turn and stops at the first error.
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return MakeSqliteError(db_, rc);
  return {};
}

// ---- Pool ----

struct Pool::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::unique_ptr<Conn>> idle;
  // Also counts connections being opened: Acquire increments before Open and decrements if Open
  // fails.
  int open = 0;  // idle + lent
  bool closed = false;
};

Pool::Pool(std::string uri, int max_open, std::vector<std::string> setup)
    : uri_(std::move(uri)),
      max_open_(max_open),
      setup_(std::move(setup)),
      state_(std::make_shared<State>()) {}

// Close always succeeds, so its result is dropped.
Pool::~Pool() { (void)Close(); }

Pool::Handle::~Handle() {
  // A moved-from Handle has a null pool_ and an empty conn_, and returns nothing.
  if (pool_ != nullptr && conn_) pool_->Return(std::move(conn_));
}

void Pool::Return(std::unique_ptr<Conn> conn) {
  // A connection left inside a transaction (a caller bailed out early)
  // must not leak that transaction to the next borrower.
  if (!sqlite3_get_autocommit(conn->raw())) (void)conn->ExecScript("ROLLBACK");
  std::unique_ptr<Conn> to_close;
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) {
      // After Close, a returned connection is closed by to_close's destructor once the lock is
      // released.
      --state_->open;
      to_close = std::move(conn);
    } else {
      state_->idle.push_back(std::move(conn));
    }
  }
  // Wakes one waiter to take the connection just made idle.
  state_->cv.notify_one();
}

Result<Pool::Handle> Pool::Acquire(const Context& ctx) {
  auto state = state_;
  // The callback holds its own reference to State. It locks before notifying so the wakeup cannot
  // slip between a waiter's ctx.Err check and its wait.
  auto registration = ctx.OnCancel([state] {
    std::lock_guard lock(state->mu);
    state->cv.notify_all();
  });
  auto deadline = ctx.Deadline();
  std::unique_lock lock(state->mu);
  while (true) {
    if (state->closed) return kErrClosed;
    if (!state->idle.empty()) {
      auto conn = std::move(state->idle.front());
      state->idle.pop_front();
      return Handle(this, std::move(conn));
    }
    // Below the limit, the loop exits so a new connection is opened outside the lock.
    if (state->open < max_open_) break;
    // A deadline wait_until returns here on the next pass, and ctx.Err reports the expiry;
    // spurious wakeups simply loop.
    if (auto err = ctx.Err()) return *err;
    if (deadline) {
      state->cv.wait_until(lock, *deadline);
    } else {
      state->cv.wait(lock);
    }
  }
  // The slot is reserved before unlocking, so concurrent Acquires cannot open more than max_open_.
  ++state->open;
  lock.unlock();
  auto conn = Conn::Open(uri_, setup_);
  if (!conn) {
    lock.lock();
    // Gives the reservation back and wakes a waiter, which may now open a connection of its own.
    --state->open;
    lock.unlock();
    state->cv.notify_one();
    return conn.error();
  }
  return Handle(this, std::move(*conn));
}

Result<> Pool::Close() {
  std::deque<std::unique_ptr<Conn>> idle;
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    // After this, open counts only lent connections, and Return decrements it as each one comes
    // back.
    state_->open -= static_cast<int>(state_->idle.size());
    idle.swap(state_->idle);
  }
  state_->cv.notify_all();
  // The connections are closed outside the lock.
  idle.clear();  // finalizes cached statements and closes each connection
  return {};
}

}  // namespace vt::db

namespace vt::db {

Result<> RunInTransaction(Conn& conn, const std::function<Result<>(Tx&)>& fn) {
  // IMMEDIATE takes the write lock at BEGIN, so lock contention fails here before fn runs.
  VT_TRY(conn.ExecScript("BEGIN IMMEDIATE"));
  Result<> result;
  try {
    result = fn(conn);
  } catch (const std::exception& e) {
    // Exceptions become errors so the rollback below still runs.
    result = Errorf("write transaction: unexpected exception: {}", e.what());
  } catch (...) {
    result = Errorf("write transaction: unexpected exception");
  }
  if (result) {
    result = conn.ExecScript("COMMIT");
    if (result) return {};
  }
  // After a failed COMMIT (say, a busy lock) SQLite keeps the transaction
  // open; roll it back too, so the connection is clean for the next job.
  if (!sqlite3_get_autocommit(conn.raw())) (void)conn.ExecScript("ROLLBACK");
  // fn's own error comes back unchanged; otherwise this is COMMIT's error.
  return result;
}

}  // namespace vt::db
