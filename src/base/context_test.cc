/*
 * Checks Context behaviour: Background ignores Cancel, cancellation flows only downward, deadlines
 * are capped by the parent and reported as exceeded, and an OnCancel callback runs once unless its
 * Registration was dropped.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vt {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundIsNeverDone) {
  Context bg = Context::Background();
  bg.Cancel();
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Deadline());
}

TEST(ContextTest, CancelPropagatesToDescendantsNotAncestors) {
  Context parent = Context::WithCancel(Context::Background());
  Context child = Context::WithCancel(parent);
  // The grandchild has its own timeout but still ends through its parent child's cancellation.
  Context grandchild = Context::WithTimeout(child, 1h);
  Context sibling = Context::WithCancel(parent);

  child.Cancel();
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(sibling.Done());
  ASSERT_TRUE(grandchild.Err());
  EXPECT_TRUE(grandchild.Err()->Is(kErrCanceled));

  parent.Cancel();
  EXPECT_TRUE(sibling.Err()->Is(kErrCanceled));
}

TEST(ContextTest, DeadlineIsCappedByParentAndReportedAsExceeded) {
  auto now = Context::Clock::now();
  Context parent = Context::WithDeadline(Context::Background(), now + 1h);
  Context child = Context::WithTimeout(parent, 10h);
  EXPECT_EQ(*child.Deadline(), now + 1h);

  Context past = Context::WithDeadline(Context::Background(), now - 1s);
  ASSERT_TRUE(past.Err());
  EXPECT_TRUE(past.Err()->Is(kErrDeadlineExceeded));
}

TEST(ContextTest, OnCancelRunsOnceAndNotAfterUnregistering) {
  Context ctx = Context::WithCancel(Context::Background());
  auto calls = std::make_shared<std::atomic<int>>(0);
  // The callbacks share the counter through a shared_ptr, because OnCancel requires fn to own
  // whatever it touches.
  auto kept = ctx.OnCancel([calls] { ++*calls; });
  {
    // dropped is destroyed at the end of this block, which unregisters the +100 callback.
    auto dropped = ctx.OnCancel([calls] { *calls += 100; });
  }
  std::thread t([ctx] { ctx.Cancel(); });
  t.join();
  // A second Cancel is a no-op, so the count stays at 1.
  ctx.Cancel();
  EXPECT_EQ(*calls, 1);

  // Registering on a cancelled context runs the callback at once.
  auto late = ctx.OnCancel([calls] { ++*calls; });
  EXPECT_EQ(*calls, 2);
}

}  // namespace
}  // namespace vt
