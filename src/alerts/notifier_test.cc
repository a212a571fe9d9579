/*
 * Tests for Notifier's per-key cooldown, the webhook JSON format and real delivery to a local
 * server. Log lines are collected under a mutex because webhook results are logged from background
 * threads.
 */
#include "alerts/notifier.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/log.h"
#include "httpclient/testserver.h"

namespace vt::alerts {
namespace {

using namespace std::chrono;
using testutil::TestRequest;
using testutil::TestResponse;
using testutil::TestServer;

class NotifierTest : public testing::Test {
 protected:
  void SetUp() override {
    log::SetSinkForTest([this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
    });
  }
  void TearDown() override { log::SetSinkForTest(nullptr); }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(NotifierTest, CooldownPerKeyCountsHeldBackAlerts) {
  system_clock::time_point now = sys_days{2025y / March / 7};
  std::vector<Payload> sent;
  // The clock is a variable that the test moves by hand, so the cooldown can be checked without
  // waiting.
  Notifier n([&](const Payload& p) { sent.push_back(p); }, minutes(15), [&] { return now; });
  n.Notify("GET /api/health 503", "GET /api/health responded 503");
  now += 20s;
  n.Notify("GET /api/health 503", "GET /api/health responded 503");
  now += 20s;
  n.Notify("GET /api/health 503", "GET /api/health responded 503");
  // The alerts at +20 s and +40 s are suppressed for their key, while the other key has its own
  // state and goes out at once.
  n.Notify("POST /api/photos 500", "POST /api/photos responded 500");
  ASSERT_EQ(sent.size(), 2u) << "one per key within the cooldown";
  EXPECT_EQ(sent[0].suppressed_since_last, 0);
  EXPECT_EQ(sent[1].key, "POST /api/photos 500");

  // 16 minutes after the first send is past the 15-minute cooldown, so this alert goes out and
  // reports the two suppressed alerts.
  now = sys_days{2025y / March / 7} + 16min;
  n.Notify("GET /api/health 503", "GET /api/health responded 503");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].suppressed_since_last, 2);
  auto lines = Lines();
  // Only alerts that go out are logged, which gives three lines.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(
      lines[2].ends_with("alerts: GET /api/health responded 503 (suppressed since last: 2)\n"));
}

TEST_F(NotifierTest, PayloadMembersAndTime) {
  // RFC3339Nano uses local time, so TZ is fixed and tzset applies it before formatting.
  setenv("TZ", "UTC", 1);
  tzset();
  Payload p{"k", "s", 4, sys_days{2025y / March / 7} + 1h + 2min + 3s + 500ms};
  EXPECT_EQ(PayloadJSON(p),
            R"({"key":"k","summary":"s","suppressed_since_last":4,"at":"2025-03-07T01:02:03.5Z"})");
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // Berlin is at UTC+1 in early March, so 01:00 UTC prints as 02:00+01:00.
  p.at = sys_days{2025y / March / 7} + 1h;
  EXPECT_EQ(nlohmann::json::parse(PayloadJSON(p))["at"], "2025-03-07T02:00:00+01:00");
  unsetenv("TZ");
  tzset();
}

TEST_F(NotifierTest, WebhookDeliveryAndFailures) {
  std::atomic<int> posts{0};
  TestServer hook([&](const TestRequest& r) {
    ++posts;
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
    auto j = nlohmann::json::parse(r.body);
    EXPECT_EQ(j["key"], "GET /x 500");
    return TestResponse{.status = 500};
  });
  auto n = NewNotifier(hook.URL("/hook/secret-token"));
  n->Notify("GET /x 500", "GET /x responded 500");
  // The test polls for up to two seconds: the first line comes from Notify, the second from the
  // delivery thread reporting the 500.
  for (int i = 0; i < 200 && Lines().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(posts, 1);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with("alerts: webhook responded 500\n")) << lines[1];

  // Without a URL there is no dispatch, and the line is logged synchronously, so it can be checked
  // at once.
  auto quiet = NewNotifier("");
  quiet->Notify("k", "only logged");
  EXPECT_TRUE(Lines().back().ends_with("alerts: only logged (suppressed since last: 0)\n"));
}

}  // namespace
}  // namespace vt::alerts
