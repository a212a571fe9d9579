/*
 * Drives FixedWindowLimiter with a settable clock, a key taken from the peer and a next handler
 * that returns a chosen status. The tests cover window budgets, separate keys, header values and
 * the refund of successes.
 */
#include "http/limiter.h"

#include <gtest/gtest.h>

namespace vt::http {
namespace {

struct Fixture {
  int64_t now = 1000;
  // Returning the limiter as a prvalue relies on guaranteed copy elision, since its mutex makes it
  // neither copyable nor movable; the clock captures the fixture, which must outlive the limiter.
  FixedWindowLimiter Make(int max, bool count_successes) {
    return FixedWindowLimiter(
        max, std::chrono::seconds(60), count_successes, "too many requests",
        [](const Request& r) { return r.peer; }, [this] { return now; });
  }
};

Response Call(FixedWindowLimiter& l, const std::string& peer, int status) {
  Request req;
  req.peer = peer;
  return l.Apply(req, [status](Request&) { return Response{.status = status}; });
}

TEST(LimiterTest, FixedWindowPerKey) {
  Fixture f;
  auto l = f.Make(120, true);
  for (int i = 0; i < 120; ++i) ASSERT_EQ(Call(l, "a", 204).status, 204) << i;
  // The window opened at 1000 ends at 1060, so at 1015 Retry-After is 45.
  f.now += 15;
  Response refused = Call(l, "a", 204);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, R"({"error":"too many requests"})");
  EXPECT_EQ(*refused.Find("Retry-After"), "45");
  EXPECT_EQ(*refused.Find("X-RateLimit-Remaining"), "0");
  EXPECT_EQ(Call(l, "b", 204).status, 204) << "another key has its own budget";
  // This is b's second request: its count is 2, so 120 - 2 = 118 remain.
  Response b = Call(l, "b", 204);
  EXPECT_EQ(*b.Find("X-RateLimit-Limit"), "120");
  EXPECT_EQ(*b.Find("X-RateLimit-Remaining"), "118");
  // At 1060 the clock equals the window end, which starts a new window.
  f.now += 45;
  EXPECT_EQ(Call(l, "a", 204).status, 204) << "a new window";
}

TEST(LimiterTest, SignInCountsOnlyFailures) {
  Fixture f;
  auto l = f.Make(10, false);
  // Nine failures leave a count of 9. Each success sees 9, passes, briefly raises the count to 10
  // and is then refunded.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(Call(l, "a", 401).status, 401);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Call(l, "a", 200).status, 200) << "successes are free";
  // The check sees 9 and lets it through, raising the count to 10.
  EXPECT_EQ(Call(l, "a", 401).status, 401) << "the tenth failure is still evaluated";
  EXPECT_EQ(Call(l, "a", 200).status, 429) << "the eleventh attempt is refused, whatever it is";
}

}  // namespace
}  // namespace vt::http
