/*
 * Tests the SQLite layer against a fresh database file in a temporary directory. It covers binding
 * and reading each value type, result codes on errors, statement cache reuse and nested copies,
 * rollback in RunInTransaction, and the Pool's limit, context handling, Close and rollback of
 * returned connections.
 */
#include "db/sqlite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/testutil.h"

namespace vt::db {
namespace {

using namespace std::chrono_literals;

const Error kErrTest = Error::New("test failure");

class SqliteTest : public testing::Test {
 protected:
  void SetUp() override {
    auto c = Conn::Open("file:" + dir_.File("t.db"), {"PRAGMA journal_mode = WAL"});
    ASSERT_TRUE(c) << c.error().Message();
    conn_ = std::move(*c);
    ASSERT_TRUE(conn_->ExecScript(
        "CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT UNIQUE, b BLOB)"));
  }
  testutil::TempDir dir_;
  std::unique_ptr<Conn> conn_;
};

TEST_F(SqliteTest, BindsAndReadsEveryType) {
  std::optional<int64_t> none;
  std::optional<std::string> text = "opt";
  // The value 1<<40 needs more than 32 bits. The quotes in the text are bound, not spliced. The
  // BLOB holds a zero byte and is bound by length.
  auto r = conn_->Exec("INSERT INTO t (i, r, s, b) VALUES (?, ?, ?, ?)", int64_t{1} << 40, 2.5,
                       std::string("a'b\"c"), Blob{std::string_view("\0\1", 2)});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->rows_affected, 1);
  EXPECT_EQ(r->last_insert_id, 1);
  // The empty optional binds NULL, and true goes through the integral overload as 1.
  ASSERT_TRUE(conn_->Exec("INSERT INTO t (i, r, s) VALUES (?, ?, ?)", none, true, text));

  auto stmt = conn_->Query("SELECT i, r, s, b FROM t ORDER BY id");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->Step().value());
  EXPECT_EQ(stmt->Int64(0), int64_t{1} << 40);
  EXPECT_EQ(stmt->Double(1), 2.5);
  EXPECT_EQ(stmt->Text(2), "a'b\"c");
  EXPECT_EQ(stmt->BlobBytes(3), std::string("\0\1", 2));
  ASSERT_TRUE(stmt->Step().value());
  EXPECT_EQ(stmt->OptInt64(0), std::nullopt);
  // Column r stores the bound 1; Get<bool> reads it through Int64 as nonzero.
  EXPECT_EQ(stmt->Get<bool>(1), true);
  EXPECT_EQ(stmt->Get<std::optional<std::string>>(2), "opt");
  EXPECT_EQ(stmt->OptText(3), std::nullopt);
  EXPECT_FALSE(stmt->Step().value());

  EXPECT_EQ(conn_->QueryValue<int64_t>("SELECT COUNT(*) FROM t").value(), 2);
  // No row has id 99, so QueryValue returns kErrNoRows instead of a value.
  auto missing = conn_->QueryValue<std::string>("SELECT s FROM t WHERE id = ?", 99);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(kErrNoRows));
}

TEST_F(SqliteTest, ErrorsCarryResultCodes) {
  ASSERT_TRUE(conn_->Exec("INSERT INTO t (s) VALUES (?)", "x"));
  auto dup = conn_->Exec("INSERT INTO t (s) VALUES (?)", "x");
  ASSERT_FALSE(dup);
  EXPECT_TRUE(IsConstraintError(dup.error()));
  EXPECT_EQ(SqliteCode(dup.error()), SQLITE_CONSTRAINT_UNIQUE);
  // The message comes from the connection, not from the generic text of the code.
  EXPECT_EQ(dup.error().Message(), "UNIQUE constraint failed: t.s");

  // A syntax error fails at prepare time, before any step.
  auto bad = conn_->Prepare("SELEKT 1");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(IsConstraintError(bad.error()));
  EXPECT_NE(bad.error().Message().find("syntax error"), std::string::npos);
}

TEST_F(SqliteTest, CachedStatementsAreResetAndNestedUseGetsACopy) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(conn_->Exec("INSERT INTO t (i) VALUES (?)", i));
  const char* sql = "SELECT i FROM t WHERE i >= ? ORDER BY i";
  {
    // This first use of sql caches its statement and marks it in use.
    auto outer = conn_->Query(sql, 0);
    ASSERT_TRUE(outer);
    ASSERT_TRUE(outer->Step().value());  // outer is mid-iteration...
    // The cached copy is busy, so Prepare returns an uncached statement that is finalized when
    // inner goes out of scope.
    auto inner = conn_->Query(sql, 2);   // ...so the same SQL needs a second statement
    ASSERT_TRUE(inner);
    ASSERT_TRUE(inner->Step().value());
    EXPECT_EQ(inner->Int64(0), 2);
    ASSERT_TRUE(outer->Step().value());
    // Outer continues at its second row, 1, unaffected by inner.
    EXPECT_EQ(outer->Int64(0), 1);
  }
  // Reused from the cache: fresh bindings, iteration from the start.
  auto again = conn_->Query(sql, 1);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->Step().value());
  EXPECT_EQ(again->Int64(0), 1);
}

TEST_F(SqliteTest, RunInTransactionRollsBackOnErrorAndException) {
  auto failed = RunInTransaction(*conn_, [](Tx& tx) -> Result<> {
    VT_TRY(tx.Exec("INSERT INTO t (s) VALUES ('gone')"));
    return kErrTest;
  });
  ASSERT_FALSE(failed);
  // The kErrTest returned by the function comes back as is.
  EXPECT_EQ(failed.error(), kErrTest) << "the function's error comes back unchanged";

  auto threw = RunInTransaction(*conn_, [](Tx& tx) -> Result<> {
    (void)tx.Exec("INSERT INTO t (s) VALUES ('gone too')");
    throw std::runtime_error("boom");
  });
  ASSERT_FALSE(threw);
  EXPECT_NE(threw.error().Message().find("boom"), std::string::npos);

  // Both inserts were rolled back, so the table is still empty.
  EXPECT_EQ(conn_->QueryValue<int64_t>("SELECT COUNT(*) FROM t").value(), 0);
  EXPECT_TRUE(sqlite3_get_autocommit(conn_->raw())) << "no transaction left open";

  ASSERT_TRUE(RunInTransaction(*conn_, [](Tx& tx) -> Result<> {
    VT_TRY(tx.Exec("INSERT INTO t (s) VALUES ('kept')"));
    return {};
  }));
  EXPECT_EQ(conn_->QueryValue<int64_t>("SELECT COUNT(*) FROM t").value(), 1);
}

TEST(PoolTest, LimitsConnectionsAndHonoursContext) {
  testutil::TempDir dir;
  Pool pool("file:" + dir.File("p.db"), 2, {});
  auto a = pool.Acquire(Context::Background());
  auto b = pool.Acquire(Context::Background());
  ASSERT_TRUE(a && b);

  // Both connections are lent, so this call waits until its 20ms deadline.
  auto timed = pool.Acquire(Context::WithTimeout(Context::Background(), 20ms));
  ASSERT_FALSE(timed);
  EXPECT_TRUE(timed.error().Is(kErrDeadlineExceeded));

  Context ctx = Context::WithCancel(Context::Background());
  // Cancelling from another thread wakes the blocked Acquire through its OnCancel callback.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  auto cancelled = pool.Acquire(ctx);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(kErrCanceled));

  // A returned connection goes to the next waiter.
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto c = pool.Acquire(Context::Background());
    got = c.has_value();
  });
  // The sleep lets the waiter block before the handle is destroyed; the Handle destructor then
  // returns the connection and notifies.
  std::this_thread::sleep_for(20ms);
  { auto release = std::move(*a); }
  waiter.join();
  EXPECT_TRUE(got);

  ASSERT_TRUE(pool.Close());
  auto closed = pool.Acquire(Context::Background());
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().Is(kErrClosed));
}

TEST(PoolTest, ReturnedConnectionLeftInTransactionIsRolledBack) {
  testutil::TempDir dir;
  Pool pool("file:" + dir.File("p.db"), 1, {});
  {
    auto c = pool.Acquire(Context::Background());
    ASSERT_TRUE(c);
    // CREATE TABLE commits on its own, but the INSERT stays inside the open transaction when the
    // handle is dropped.
    ASSERT_TRUE((*c)->ExecScript("CREATE TABLE x (v); BEGIN; INSERT INTO x VALUES (1);"));
  }
  // With max_open 1, this gets the same connection, already rolled back by Return, so x is empty.
  auto c = pool.Acquire(Context::Background());
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->QueryValue<int64_t>("SELECT COUNT(*) FROM x").value(), 0);
}

}  // namespace
}  // namespace vt::db
