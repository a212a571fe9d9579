// A thin C++ layer over SQLite: connections with a prepared-statement cache,
// statements with typed binding and column access, and a bounded connection
// pool. Every SQL text is bound with parameters; nothing outside the program
// is ever spliced into SQL.
//
// Ownership: a Stmt borrows its Conn and must not outlive it; a Pool::Handle
// borrows its Pool, which must outlive it.
// Thread safety: a Conn (and its Stmts) is used by one thread at a time; the
// Pool may be used from any thread.
#pragma once

#include <sqlite3.h>

#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vt::db {

// A query that needed a row found none.
inline const Error kErrNoRows = Error::New("no rows in result set");
// The pool or writer has been closed.
inline const Error kErrClosed = Error::New("database is closed");

// The SQLite result code behind an error, attached to errors from SQLite.
struct SqliteDetail : Error::Detail {
  explicit SqliteDetail(int c) : code(c) {}
  int code;  // extended result code
};

// The extended SQLite result code in err's chain, or SQLITE_OK when none.
int SqliteCode(const Error& err);
// Whether err is a constraint violation (UNIQUE, CHECK, FOREIGN KEY, ...).
bool IsConstraintError(const Error& err);

// Marks bytes to bind as a BLOB rather than TEXT.
struct Blob {
  std::string_view bytes;
};

struct ExecResult {
  int64_t rows_affected = 0;
  int64_t last_insert_id = 0;
};

class Conn;

// A parameter value for statements whose parameters are collected at run
// time (dynamic filters).
using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

class Stmt {
 public:
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Binds args to parameters 1..n.
  template <class... Args>
  Result<> BindAll(const Args&... args) {
    int index = 0;
    int rc = SQLITE_OK;
    ((rc == SQLITE_OK ? (rc = BindOne(++index, args)) : rc), ...);
    if (rc != SQLITE_OK) return StepError(rc);
    return {};
  }

  // Binds values to parameters 1..n.
  Result<> BindList(const std::vector<Value>& values);

  // Advances to the next row: true when a row is available, false when done.
  Result<bool> Step();
  // Steps to completion (for statements that return no rows of interest).
  Result<> Exec();

  int ColumnCount() const { return sqlite3_column_count(stmt_); }
  bool IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  int64_t Int64(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool Bool(int col) const { return Int64(col) != 0; }
  double Double(int col) const { return sqlite3_column_double(stmt_, col); }
  std::string Text(int col) const;
  std::string BlobBytes(int col) const;
  std::optional<int64_t> OptInt64(int col) const;
  std::optional<double> OptDouble(int col) const;
  std::optional<std::string> OptText(int col) const;

  // Column col as T (int64_t, int, bool, double, std::string or an
  // std::optional of one of them).
  template <class T>
  T Get(int col) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Conn;
  struct CacheSlot {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  Stmt(Conn* conn, sqlite3_stmt* stmt, CacheSlot* slot) : conn_(conn), stmt_(stmt), slot_(slot) {}
  void Release();
  Error StepError(int rc) const;

  int BindOne(int i, std::nullptr_t) { return sqlite3_bind_null(stmt_, i); }
  int BindOne(int i, std::nullopt_t) { return sqlite3_bind_null(stmt_, i); }
  int BindOne(int i, double v) { return sqlite3_bind_double(stmt_, i, v); }
  int BindOne(int i, std::string_view v) {
    return sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  int BindOne(int i, const std::string& v) { return BindOne(i, std::string_view(v)); }
  int BindOne(int i, const char* v) { return BindOne(i, std::string_view(v)); }
  int BindOne(int i, Blob v) {
    return sqlite3_bind_blob64(stmt_, i, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
  }
  template <std::integral T>
  int BindOne(int i, T v) {
    return sqlite3_bind_int64(stmt_, i, static_cast<sqlite3_int64>(v));
  }
  template <class T>
  int BindOne(int i, const std::optional<T>& v) {
    return v ? BindOne(i, *v) : sqlite3_bind_null(stmt_, i);
  }

  Conn* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  CacheSlot* slot_ = nullptr;  // non-null when the statement belongs to the cache
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
T Stmt::Get(int col) const {
  if constexpr (IsOptional<T>::value) {
    if (IsNull(col)) return std::nullopt;
    return Get<typename T::value_type>(col);
  } else if constexpr (std::is_same_v<T, bool>) {
    return Bool(col);
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(Int64(col));
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(Double(col));
  } else {
    static_assert(std::is_same_v<T, std::string>, "unsupported column type");
    return Text(col);
  }
}

// One SQLite connection. In a write transaction the Writer hands its
// connection to the caller's function as a Tx.
class Conn {
 public:
  // Opens uri (a "file:" URI) and runs each of setup's statements on it.
  static Result<std::unique_ptr<Conn>> Open(const std::string& uri,
                                            const std::vector<std::string>& setup);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // A prepared statement, from the connection's cache when possible.
  Result<Stmt> Prepare(std::string_view sql);

  // Prepares sql and binds args; step through the rows with Step().
  template <class... Args>
  Result<Stmt> Query(std::string_view sql, const Args&... args) {
    VT_ASSIGN_OR_RETURN(Stmt stmt, Prepare(sql));
    VT_TRY(stmt.BindAll(args...));
    return stmt;
  }

  // Runs one statement with args to completion.
  template <class... Args>
  Result<ExecResult> Exec(std::string_view sql, const Args&... args) {
    VT_ASSIGN_OR_RETURN(Stmt stmt, Query(sql, args...));
    VT_TRY(stmt.Exec());
    return ExecResult{sqlite3_changes64(db_), sqlite3_last_insert_rowid(db_)};
  }

  // Column 0 of the first row as T; kErrNoRows when there is no row.
  template <class T, class... Args>
  Result<T> QueryValue(std::string_view sql, const Args&... args) {
    VT_ASSIGN_OR_RETURN(Stmt stmt, Query(sql, args...));
    VT_ASSIGN_OR_RETURN(bool row, stmt.Step());
    if (!row) return kErrNoRows;
    return stmt.Get<T>(0);
  }

  // Runs a script of several statements without parameters (migrations,
  // BEGIN/COMMIT).
  Result<> ExecScript(const std::string& sql);

  sqlite3* raw() const { return db_; }
  // The connection's last error as an Error carrying its result code.
  Error LastError(int rc) const;

 private:
  friend class Stmt;
  explicit Conn(sqlite3* db) : db_(db) {}

  static constexpr size_t kMaxCachedStatements = 256;

  sqlite3* db_;
  std::unordered_map<std::string, std::unique_ptr<Stmt::CacheSlot>> cache_;
};

// The connection handed to a write transaction's function.
using Tx = Conn;

// Runs fn inside "BEGIN IMMEDIATE" ... "COMMIT" on conn. When fn fails (or
// throws), or the commit fails, the transaction is rolled back and the error
// returned; nothing of it remains.
Result<> RunInTransaction(Conn& conn, const std::function<Result<>(Tx&)>& fn);

// A pool of at most max_open connections to one URI, opened lazily.
class Pool {
 public:
  Pool(std::string uri, int max_open, std::vector<std::string> setup);
  ~Pool();

  // A connection lent to the caller; returned to the pool on destruction.
  class Handle {
   public:
    Handle(Handle&& other) noexcept : pool_(other.pool_), conn_(std::move(other.conn_)) {
      other.pool_ = nullptr;
    }
    Handle& operator=(Handle&&) = delete;
    ~Handle();
    Conn* operator->() const { return conn_.get(); }
    Conn& operator*() const { return *conn_; }

   private:
    friend class Pool;
    Handle(Pool* pool, std::unique_ptr<Conn> conn) : pool_(pool), conn_(std::move(conn)) {}
    Pool* pool_;
    std::unique_ptr<Conn> conn_;
  };

  // Waits for a free connection (or opens a new one) until ctx is done.
  Result<Handle> Acquire(const Context& ctx);

  // Closes idle connections now and lent ones when they come back; later
  // Acquire calls fail with kErrClosed.
  Result<> Close();

  const std::string& uri() const { return uri_; }

 private:
  struct State;
  void Return(std::unique_ptr<Conn> conn);

  const std::string uri_;
  const int max_open_;
  const std::vector<std::string> setup_;
  std::shared_ptr<State> state_;
};

}  // namespace vt::db
