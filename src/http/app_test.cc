/*
 * Exercises the App's middleware chain end to end by calling Handle on hand-built requests, with
 * no database, services or server. Each test builds an App through Make, which supplies only the
 * alert notifier, the web origin, the activity tracker, the forwarded-IP header and an optional
 * ping and UI handler. Every request used must therefore reach a handler that needs none of the
 * other services. The notifier's callback collects alerts in alerts_ and the log sink is silenced
 * for each test, so assertions can count the alerts the chain sends.
 */
#include "http/app.h"

#include <gtest/gtest.h>

#include "base/log.h"

namespace vt::http {
namespace {

class AppTest : public testing::Test {
 protected:
  void SetUp() override {
    log::SetSinkForTest([](std::string_view) {});
    // The first argument records each payload in alerts_, and the clock is the real system clock.
    notifier_ = std::make_unique<alerts::Notifier>(
        [this](const alerts::Payload& p) { alerts_.push_back(p); }, std::chrono::minutes(15),
        [] { return std::chrono::system_clock::now(); });
  }
  void TearDown() override { log::SetSinkForTest(nullptr); }

  App Make(std::function<Result<>(const Context&)> ping = nullptr, Handler ui = nullptr) {
    Deps d;
    d.Alerts = notifier_.get();
    // Mixed case and a trailing slash here check that the configured origin is normalised the same
    // way as request Origin headers.
    d.WebOrigin = "https://Photos.Example.com/";
    d.Activity = &activity_;
    d.ClientIPHeader = "X-Forwarded-For";
    d.Ping = std::move(ping);
    d.UI = std::move(ui);
    return App(std::move(d));
  }
  // Target and path are the same text, so the path never carries a query; the peer is the address
  // clientIP falls back to.
  static Request Req(std::string method, std::string path) {
    Request r;
    r.method = std::move(method);
    r.path = r.target = std::move(path);
    r.peer = "10.0.0.9";
    r.received = std::chrono::steady_clock::now();
    return r;
  }

  Activity activity_;
  std::unique_ptr<alerts::Notifier> notifier_;
  std::vector<alerts::Payload> alerts_;
};

// A parseable URL keeps only scheme, host and port, lower-cased, after surrounding spaces are
// dropped; text that is not a URL, such as "null", is only lower-cased and loses its trailing
// slashes.
TEST_F(AppTest, NormalizeOrigin) {
  EXPECT_EQ(normalizeOrigin(" HTTPS://Photos.Example.com:8443/path?q "),
            "https://photos.example.com:8443");
  EXPECT_EQ(normalizeOrigin("https://photos.example.com/"), "https://photos.example.com");
  EXPECT_EQ(normalizeOrigin("null"), "null");
  EXPECT_EQ(normalizeOrigin("Weird//"), "weird");
}

// The client IP is the last comma-separated element of the configured header, trimmed; a trailing
// comma yields an empty address rather than the peer, and a header of only spaces falls back to
// the peer.
TEST_F(AppTest, ClientIPUsesLastForwardedElement) {
  App app = Make();
  Request r = Req("GET", "/");
  EXPECT_EQ(app.clientIP(r), "10.0.0.9");
  r.headers["x-forwarded-for"] = "1.1.1.1, 2.2.2.2 ,  3.3.3.3 ";
  EXPECT_EQ(app.clientIP(r), "3.3.3.3");
  r.headers["X-Forwarded-For"] = "1.1.1.1,";
  EXPECT_EQ(app.clientIP(r), "");
  r.headers["X-Forwarded-For"] = "   ";
  EXPECT_EQ(app.clientIP(r), "10.0.0.9");
}

TEST_F(AppTest, OriginRulesAndCORS) {
  App app = Make();
  // Only the POST cases are refused: a different port or host gets 403, and a missing Origin
  // header is allowed. A GET from a foreign origin succeeds but gets no CORS header.
  struct {
    const char* method;
    const char* origin;  // null: no header
    int want;
  } cases[] = {
      {"POST", "https://photos.example.com", 200},
      {"POST", "HTTPS://PHOTOS.EXAMPLE.COM/", 200},
      {"POST", "https://photos.example.com:444", 403},
      {"POST", "https://evil.example", 403},
      {"POST", nullptr, 200},
      {"GET", "https://evil.example", 200},
  };
  for (const auto& c : cases) {
    Request r = Req(c.method, c.method == std::string("GET") ? "/api/auth/me" : "/api/auth/logout");
    if (c.origin) r.headers["Origin"] = c.origin;
    // Neither handler needs the database for an anonymous request.
    if (c.want == 200) {
      Response resp = app.Handle(r);
      EXPECT_EQ(resp.status, 200) << c.method << " " << (c.origin ? c.origin : "-");
      bool foreign = c.origin && std::string(c.origin).find("evil") != std::string::npos;
      // Access-Control-Allow-Origin appears only when the request's origin matches the trusted
      // one.
      EXPECT_EQ(resp.Find("Access-Control-Allow-Origin") != nullptr, c.origin && !foreign);
    } else {
      Response resp = app.Handle(r);
      EXPECT_EQ(resp.status, 403);
      EXPECT_EQ(resp.body, R"x({"error":"request origin not allowed (check WEB_ORIGIN)"})x");
      EXPECT_EQ(*resp.Find("X-Frame-Options"), "DENY");
    }
  }
  // A preflight from the trusted origin gets 204 with the allowed methods, the allowed headers,
  // credentials permitted and the security headers.
  Request pre = Req("OPTIONS", "/api/photos/1");
  pre.headers["Origin"] = "https://photos.example.com";
  pre.headers["Access-Control-Request-Method"] = "PATCH";
  Response p = app.Handle(pre);
  EXPECT_EQ(p.status, 204);
  EXPECT_EQ(*p.Find("Access-Control-Allow-Methods"), "GET,POST,PATCH,DELETE,OPTIONS");
  EXPECT_EQ(*p.Find("Access-Control-Allow-Headers"), "Content-Type");
  EXPECT_EQ(*p.Find("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(*p.Find("X-Content-Type-Options"), "nosniff");
}

// The upper-case path with a trailing slash still reaches the health route. The alert key uses the
// route pattern rather than the raw path, so variants of one URL share a single alert.
TEST_F(AppTest, HealthFailureAlertsByRoutePattern) {
  App app = Make([](const Context&) -> Result<> { return Error::New("disk I/O error"); });
  Request r = Req("GET", "/API/Health/");
  Response resp = app.Handle(r);
  EXPECT_EQ(resp.status, 503);
  EXPECT_EQ(resp.body, R"({"ok":false})");
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].key, "GET /api/health 503");
  EXPECT_EQ(alerts_[0].summary, "GET /api/health responded 503");
}

TEST_F(AppTest, FaultsBecome500AndUIServesUnmatchedPaths) {
  App app = Make(nullptr, [](Request& r) -> Response {
    if (r.path == "/boom") throw std::runtime_error("handler blew up");
    return Response{.body = "<html>"};
  });
  Request page = Req("GET", "/albums/3");
  EXPECT_EQ(app.Handle(page).body, "<html>");
  Request boom = Req("GET", "/boom");
  // The exception's message stays out of the body. The alert key uses the raw path because no
  // route matched.
  Response resp = app.Handle(boom);
  EXPECT_EQ(resp.status, 500);
  EXPECT_EQ(resp.body, R"({"error":"internal server error"})");
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].key, "GET /boom 500");

  // Without a UI handler an unmatched path gets a JSON 404, and a known path with the wrong method
  // gets 405 with the route's methods in Allow.
  App bare = Make();
  Request none = Req("GET", "/robots.txt");
  EXPECT_EQ(bare.Handle(none).body, R"({"error":"Not Found"})");
  Request wrong = Req("DELETE", "/api/health");
  Response w = bare.Handle(wrong);
  EXPECT_EQ(w.status, 405);
  EXPECT_EQ(*w.Find("Allow"), "GET, HEAD");
}

// The UI handler records in_flight while it runs, so seen shows whether the request then in
// progress was counted as an owner write.
TEST_F(AppTest, ActivityCountsOwnerWritesOnly) {
  int64_t seen = -1;
  App app = Make(nullptr, [&](Request&) {
    seen = activity_.in_flight();
    return Response{};
  });
  EXPECT_TRUE(activity_.Idle(std::chrono::minutes(10))) << "idle right after start";
  for (auto [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/api/anything"},
                                                        {"POST", "/api/photos/3/view"},
                                                        {"POST", "/api/page-views"},
                                                        {"OPTIONS", "/api/photos"}}) {
    Request r = Req(method, path);
    (void)app.Handle(r);
    EXPECT_EQ(seen, 0) << method << " " << path;
  }
  // last_write stays zero because none of the requests above was counted.
  EXPECT_EQ(activity_.last_write(), 0) << "reads, views and preflights are not counted";
  Request edit = Req("PATCH", "/api/photos/3");
  (void)app.Handle(edit);
  EXPECT_EQ(seen, 1) << "an owner edit is counted while it runs";
  EXPECT_EQ(activity_.in_flight(), 0);
  EXPECT_NE(activity_.last_write(), 0);
  // Right after a counted write the tracker is busy for a 10-minute window, while a zero window
  // already counts as idle.
  EXPECT_FALSE(activity_.Idle(std::chrono::minutes(10)));
  EXPECT_TRUE(activity_.Idle(std::chrono::nanoseconds(0)));
}

}  // namespace
}  // namespace vt::http
