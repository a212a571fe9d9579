// Black-box tests of the running server over real HTTP.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <regex>

#include "base/timefmt.h"
#include "httpclient/client.h"
#include "media/testing.h"
#include "storage/s3server_fixture.h"
#include "testproc.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vt::Context;
using vt::httpclient::Client;
using vt::httpclient::Request;
using vt::httpclient::Response;
using vt::testutil::Child;
using vt::testutil::Outcome;

// The single origin allowed by WEB_ORIGIN. The CORS checks below compare request origins against
// it.
constexpr const char* kOrigin = "http://photos.test:5173";

// Each test gets its own directory, a free port and a valid environment. A test may change env_
// before calling Start. TearDown stops the server only if it is still held.
class ServerTest : public testing::Test {
 protected:
  void SetUp() override {
    env_ = vt::testutil::ValidEnv("data/photos.db");
    port_ = vt::testutil::FreePort();
    env_["HTTP_ADDR"] = "127.0.0.1:" + std::to_string(port_);
    env_["WEB_ORIGIN"] = kOrigin;
    // A 1 MB body limit, so the 2 MiB body in FrameHeadersErrorsAndCORS gets a 413.
    env_["BODY_LIMIT_MB"] = "1";
  }
  // Blocks until stderr shows the listening line. On failure it prints the server's stderr file.
  void Start() {
    server_ = std::make_unique<Child>(dir_, VANTORIOD, std::vector<std::string>{}, env_);
    ASSERT_TRUE(server_->WaitForErr(" listening on "))
        << vt::testutil::ReadFile(dir_.path() / "stderr");
  }
  // A test that already waited for the server resets server_, so no second SIGTERM or Wait happens
  // here.
  void TearDown() override {
    if (server_) {
      server_->Signal(SIGTERM);
      server_->Wait();
    }
  }
  // Runs vantorioctl set-password in its own directory with the same database.
  void SetPassword(const std::string& user, const std::string& password_line) {
    // vantorioctl runs in a separate directory, so DB_PATH is made absolute. The relative
    // "data/photos.db" would otherwise point into ctl_dir.
    vt::testutil::TempDir ctl_dir;
    auto env = env_;
    env["DB_PATH"] = (dir_.path() / "data/photos.db").string();
    // password_line is given to the child as input. Tests pass it with "\n" or "\r\n" and later
    // sign in without the line ending.
    Child ctl(ctl_dir, VANTORIOCTL, {"set-password", user}, env, &password_line);
    Outcome r = ctl.Wait();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Password set for \"" + user + "\". Any existing sessions have been invalidated.\n");
  }
  // A plain TCP connection to the server, for requests written by hand.
  int ConnectRaw() {
    // Returns -1 when the connection fails, and callers assert fd >= 0.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  std::string URL(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  Response Do(Request req) {
    // Paths starting with '/' or an empty URL get the server's address. Full URLs, such as a store
    // URL, pass unchanged.
    if (req.url.empty() || req.url[0] == '/') req.url = URL(req.url);
    auto r = http_.Do(Context::Background(), req);
    // A transport failure records a test failure and returns an empty Response, so the test can
    // carry on.
    EXPECT_TRUE(r) << r.error().Message();
    return r ? *r : Response{};
  }
  Response Login(const std::string& user, const std::string& password) {
    return Do({.method = "POST",
               .url = "/api/auth/login",
               .headers = {{"Content-Type", "application/json"}},
               .body = body_ = nlohmann_like(user, password)});
  }
  // Values are not escaped, so user and password must not contain quotes or backslashes.
  static std::string nlohmann_like(const std::string& u, const std::string& p) {
    return "{\"username\":\"" + u + "\",\"password\":\"" + p + "\"}";
  }
  // Keeps only "name=value" before the first ';' and returns "" when there is no set-cookie
  // header, ready to send back as a Cookie header.
  static std::string CookieOf(const Response& r) {
    const std::string* c = r.Find("set-cookie");
    if (c == nullptr) return "";
    return c->substr(0, c->find(';'));
  }

  vt::testutil::TempDir dir_;
  std::map<std::string, std::string> env_;
  int port_ = 0;
  std::unique_ptr<Child> server_;
  // A 20-second timeout, so a stuck request fails the test instead of hanging it.
  Client http_{{.timeout = 20s}};
  std::string body_;
};

TEST_F(ServerTest, FrameHeadersErrorsAndCORS) {
  Start();
  // The three security headers appear on a success (200), an unknown path (404) and a wrong method
  // (405).
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/health"}, {"GET", "/nothing-here"}, {"POST", "/api/health"}}) {
    Response r = Do({.method = method, .url = path});
    EXPECT_EQ(*r.Find("x-content-type-options"), "nosniff") << path;
    EXPECT_EQ(*r.Find("x-frame-options"), "DENY");
    EXPECT_EQ(*r.Find("referrer-policy"), "strict-origin-when-cross-origin");
  }
  // Route matching ignores case and a trailing slash.
  EXPECT_EQ(Do({.url = "/API/HEALTH/"}).body, R"({"ok":true})");
  EXPECT_EQ(Do({.method = "HEAD", .url = "/api/health"}).status, 200);
  Response missing = Do({.url = "/nothing-here"});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"Not Found"})");
  Response wrong = Do({.method = "POST", .url = "/api/health"});
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.body, R"({"error":"Method Not Allowed"})");
  EXPECT_EQ(*wrong.Find("allow"), "GET, HEAD");

  // A CORS preflight from the allowed origin gets 204 and still carries the frame headers.
  Response pre = Do({.method = "OPTIONS",
                     .url = "/api/auth/login",
                     .headers = {{"Origin", kOrigin}, {"Access-Control-Request-Method", "POST"}}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(*pre.Find("access-control-allow-origin"), kOrigin);
  EXPECT_EQ(*pre.Find("x-frame-options"), "DENY");

  // A GET from a foreign origin is still served but gets no CORS header. A POST from another port
  // of the same host is refused with 403.
  Response foreign_get = Do({.url = "/api/health", .headers = {{"Origin", "https://evil.test"}}});
  EXPECT_EQ(foreign_get.status, 200);
  EXPECT_EQ(foreign_get.Find("access-control-allow-origin"), nullptr);
  Response foreign_post = Do({.method = "POST",
                              .url = "/api/auth/logout",
                              .headers = {{"Origin", "http://photos.test:5174"}}});
  EXPECT_EQ(foreign_post.status, 403);
  // The allowed origin matches regardless of case and a trailing slash.
  Response own_post = Do({.method = "POST",
                          .url = "/api/auth/logout",
                          .headers = {{"Origin", "HTTP://PHOTOS.TEST:5173/"}}});
  EXPECT_EQ(own_post.status, 200);

  // 2 << 20 is 2,097,152 bytes, twice the 1 MB limit set in SetUp.
  std::string big(2 << 20, 'x');
  Response too_big = Do({.method = "POST",
                         .url = "/api/auth/login",
                         .headers = {{"Content-Type", "application/json"}},
                         .body = big});
  EXPECT_EQ(too_big.status, 413);
  EXPECT_EQ(too_big.body, R"({"error":"Payload Too Large"})");

  // A 5000-byte header value gets 431. The next request still succeeds, so the server keeps
  // running.
  Response huge_header = Do({.url = "/api/health", .headers = {{"X-Big", std::string(5000, 'h')}}});
  EXPECT_EQ(huge_header.status, 431);
  EXPECT_EQ(huge_header.body, R"({"error":"Request Header Fields Too Large"})");
  EXPECT_EQ(Do({.url = "/api/health"}).status, 200) << "the server carries on";

  Response bad_json = Do({.method = "POST",
                          .url = "/api/auth/login",
                          .headers = {{"Content-Type", "application/json"}},
                          .body = "{oops"});
  EXPECT_EQ(bad_json.status, 400);
  EXPECT_EQ(bad_json.body, R"({"error":"invalid request body"})");
}

TEST_F(ServerTest, SignInSessionsAndRevocation) {
  Start();
  // Before any password is set, sign-in gives a plain 401.
  EXPECT_EQ(Login("owner", "whatever1").status, 401) << "no account yet: plain 401";
  SetPassword("owner", "correct-horse\r\n");
  EXPECT_EQ(Do({.url = "/api/auth/me"}).body, R"({"authenticated":false})");

  Response ok = Login("owner", "correct-horse");
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"ok":true})");
  const std::string set_cookie = *ok.Find("set-cookie");
  EXPECT_TRUE(set_cookie.starts_with("photos_session=")) << set_cookie;
  // The session cookie is HttpOnly, Secure and SameSite=Lax, scoped to "/", with an explicit
  // expiry.
  for (const char* attr : {"; Path=/", "; HttpOnly", "; Secure", "; SameSite=Lax", "; Expires="}) {
    EXPECT_NE(set_cookie.find(attr), std::string::npos) << attr;
  }
  // Expires a year from now.
  std::smatch m;
  // Captures the four-digit year of Expires, which must be the current year plus one.
  ASSERT_TRUE(
      std::regex_search(set_cookie, m, std::regex(R"(Expires=\w{3}, \d{2} \w{3} (\d{4}))")));
  auto year_now = std::chrono::year_month_day(
                      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()))
                      .year();
  EXPECT_EQ(std::stoi(m[1]), static_cast<int>(year_now) + 1);

  std::string cookie = CookieOf(ok);
  EXPECT_EQ(Do({.url = "/api/auth/me", .headers = {{"Cookie", cookie}}}).body,
            R"({"authenticated":true,"username":"owner"})");
  Response backup = Do({.url = "/api/backup", .headers = {{"Cookie", cookie}}});
  ASSERT_EQ(backup.status, 200);
  // The 16-byte SQLite header ends in a NUL byte. The explicit length keeps the NUL, which the
  // string constructor would otherwise stop at.
  EXPECT_TRUE(backup.body.starts_with(std::string("SQLite format 3\0", 16)));
  // The download's file name carries today's UTC date.
  std::string today = vt::FormatUTCDate(std::chrono::system_clock::now());
  EXPECT_EQ(*backup.Find("content-disposition"),
            "attachment; filename=\"vantorio-backup-" + today + ".db\"");
  EXPECT_EQ(Do({.url = "/api/backup"}).body, R"({"error":"authentication required"})");

  // Logout answers with an expired, empty cookie and also ends the session on the server, so the
  // old cookie no longer authenticates.
  Response out = Do({.method = "POST", .url = "/api/auth/logout", .headers = {{"Cookie", cookie}}});
  EXPECT_EQ(out.status, 200);
  EXPECT_TRUE(out.Find("set-cookie")
                  ->starts_with("photos_session=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT"));
  EXPECT_EQ(Do({.url = "/api/auth/me", .headers = {{"Cookie", cookie}}}).body,
            R"({"authenticated":false})")
      << "logout ends the session everywhere";

  // Setting a password for a different user ("owner2") still ends the owner's session. The new
  // password then works only for owner2.
  std::string second = CookieOf(Login("owner", "correct-horse"));
  EXPECT_EQ(Do({.url = "/api/backup", .headers = {{"Cookie", second}}}).status, 200);
  SetPassword("owner2", "another-password\n");
  EXPECT_EQ(Do({.url = "/api/backup", .headers = {{"Cookie", second}}}).status, 401)
      << "set-password ends every session";
  EXPECT_EQ(Login("owner", "another-password").status, 401);
  EXPECT_EQ(Login("owner2", "another-password").status, 200);
}

TEST_F(ServerTest, SignInLimiterCountsFailuresOnly) {
  Start();
  SetPassword("owner", "correct-horse\n");
  // Nine failures, then a success that does not count against the limit.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(Login("owner", "wrong").status, 401) << i;
  EXPECT_EQ(Login("owner", "correct-horse").status, 200) << "a success costs nothing";
  // The tenth failure leaves no attempts. After it even the right password gets 429, with a
  // Retry-After above 800 seconds.
  Response tenth = Login("owner", "wrong");
  EXPECT_EQ(tenth.status, 401);
  EXPECT_EQ(*tenth.Find("x-ratelimit-remaining"), "0");
  Response refused = Login("owner", "correct-horse");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, R"({"error":"too many failed sign-in attempts; try again later"})");
  ASSERT_NE(refused.Find("retry-after"), nullptr);
  EXPECT_GT(std::stoi(*refused.Find("retry-after")), 800);
}

// A request still being sent when the stop signal comes is served before
// the server exits.
TEST_F(ServerTest, GracefulShutdownFinishesRequestInProgress) {
  Start();
  int fd = ConnectRaw();
  ASSERT_GE(fd, 0);
  std::string body = R"({"username":"nobody","password":"nothing"})";
  std::string head =
      "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  // Sends the headers and only the first 5 body bytes, so the request is still in progress when
  // the signal arrives.
  ASSERT_GT(send(fd, head.data(), head.size(), 0), 0);
  ASSERT_GT(send(fd, body.data(), 5, 0), 0);
  // The pause lets the server start reading before SIGTERM. The second pause, after the shutdown
  // log line, lets the rest of the body arrive during shutdown.
  std::this_thread::sleep_for(200ms);
  server_->Signal(SIGTERM);
  ASSERT_TRUE(server_->WaitForErr("vantoriod shutting down"));
  std::this_thread::sleep_for(300ms);
  ASSERT_GT(send(fd, body.data() + 5, body.size() - 5, 0), 0);
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << answer;
  Outcome r = server_->Wait();
  // server_ is reset so TearDown does not signal or wait a second time.
  server_.reset();
  EXPECT_EQ(r.status, 0) << r.err;
}

// A client that sends "Expect: 100-continue" is told to go on at once.
TEST_F(ServerTest, ExpectContinueIsAnswered) {
  Start();
  int fd = ConnectRaw();
  ASSERT_GE(fd, 0);
  // A 5-second receive timeout, so a missing "100 Continue" fails the test instead of blocking.
  timeval tv{.tv_sec = 5, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string body = R"({"username":"nobody","password":"nothing"})";
  std::string head =
      "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Expect: 100-continue\r\nConnection: close\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_GT(send(fd, head.data(), head.size(), 0), 0);
  char buf[4096];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_GT(send(fd, body.data(), body.size(), 0), 0);
  std::string answer;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << answer;
}

TEST_F(ServerTest, UploadedPhotoIsServedFromTheStore) {
  vt::testutil::S3Server s3;
  // The server is pointed at the local S3 test server, using its single key for both buckets.
  env_["S3_ENDPOINT"] = s3.Endpoint();
  for (const char* k :
       {"S3_PUBLIC_KEY_ID", "S3_PUBLIC_SECRET", "S3_PRIVATE_KEY_ID", "S3_PRIVATE_SECRET"}) {
    env_[k] = vt::testutil::S3Server::kKey;
  }
  env_["S3_PUBLIC_BUCKET"] = vt::testutil::S3Server::kPublicBucket;
  env_["S3_PRIVATE_BUCKET"] = vt::testutil::S3Server::kPrivateBucket;
  env_["PUBLIC_IMAGE_BASE_URL"] = s3.PublicBaseURL();
  env_.erase("BODY_LIMIT_MB");  // the default of 64 MB
  Start();
  SetPassword("owner", "correct-horse\n");
  std::string cookie = CookieOf(Login("owner", "correct-horse"));

  // The uint8_t casts wrap x and y modulo 256, giving a repeating, non-uniform pattern.
  auto img = vt::media::testutil::MakeNRGBA(3000, 2000, [](int x, int y) {
    return std::array<uint8_t, 4>{static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                                  static_cast<uint8_t>(x ^ y), 255};
  });
  const std::string jpeg = vt::media::testutil::EncodeJPEG(img, 90);
  const std::string boundary = "vt-e2e-boundary";
  const std::string body =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nHarbour\r\n" +
      "--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"harbour.jpg\"\r\n"
      "Content-Type: image/jpeg\r\n\r\n" +
      jpeg + "\r\n--" + boundary + "--\r\n";
  auto upload = [&] {
    return Do({.method = "POST",
               .url = "/api/photos",
               .headers = {{"Cookie", cookie},
                           {"Content-Type", "multipart/form-data; boundary=" + boundary}},
               .body = body});
  };
  Response created = upload();
  ASSERT_EQ(created.status, 201) << created.body;
  std::smatch m;
  // Pulls the thumb URL out of the JSON reply. It must be under the public base URL, so it is
  // fetched from the store rather than the server.
  ASSERT_TRUE(std::regex_search(created.body, m, std::regex(R"re("thumb":"([^"]+)")re")));
  const std::string thumb_url = m[1];
  EXPECT_TRUE(thumb_url.starts_with(s3.PublicBaseURL())) << thumb_url;
  // The reply reports the uploaded size, 3000×2000.
  EXPECT_NE(created.body.find(R"("width":3000,"height":2000)"), std::string::npos);

  // A browser loads the rendition straight from the store.
  Response thumb = Do({.url = thumb_url});
  EXPECT_EQ(thumb.status, 200);
  EXPECT_EQ(*thumb.Find("content-type"), "image/webp");
  EXPECT_TRUE(thumb.body.starts_with("RIFF")) << "a WebP file";

  // The same bytes again are refused with 409 and the ids of the matching photos. The public
  // bucket is expected to hold 4 objects after both uploads.
  Response again = upload();
  EXPECT_EQ(again.status, 409);
  EXPECT_NE(again.body.find("\"duplicate_of_ids\":["), std::string::npos);
  EXPECT_EQ(s3.CountObjects(vt::testutil::S3Server::kPublicBucket), 4u);
}

}  // namespace
