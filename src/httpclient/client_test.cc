/*
 * Runs Client against an in-process TestServer whose handler lambdas script each answer. The tests
 * cover the round trip of method, headers and bodies, a body streamed from a file, a cap on the
 * kept response body, the ways a request ends early (client time-out, cancelled or expired
 * context, refused connection, unsupported scheme), and DoAll's concurrency and early stop. Each
 * test builds its own server and client, and checks both the returned Response and what the server
 * recorded through requests() and connections().
 */
#include "httpclient/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "base/testutil.h"
#include "httpclient/testserver.h"

namespace vt::httpclient {
namespace {

using namespace std::chrono_literals;
using testutil::TestRequest;
using testutil::TestResponse;
using testutil::TestServer;

TEST(ClientTest, SendsMethodHeadersAndBodyAndReadsAnswer) {
  TestServer server([](const TestRequest& r) {
    TestResponse resp;
    // The status reveals which method arrived: 204 for DELETE, 201 for everything else.
    resp.status = r.method == "DELETE" ? 204 : 201;
    resp.headers = {{"Content-Type", "text/plain"},
                    {"X-Echo", r.headers.count("x-a") ? r.headers.at("x-a") : ""}};
    // The answer "METHOD:body" shows that both the method and the exact bytes arrived, for example
    // "PUT:payload".
    resp.body = r.method == "DELETE" ? "" : r.method + ":" + r.body;
    return resp;
  });
  Client client({.timeout = 5s, .user_agent = "vt-test/1"});
  Request put{
      .method = "PUT", .url = server.URL("/b/k"), .headers = {{"X-A", "1"}}, .body = "payload"};
  auto r = client.Do(Context::Background(), put);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "PUT:payload");
  // Find is tried with two spellings, lower and mixed case, so that both match the names the
  // Response stores.
  ASSERT_NE(r->Find("x-echo"), nullptr);
  EXPECT_EQ(*r->Find("X-Echo"), "1");
  EXPECT_EQ(*r->Find("content-type"), "text/plain");

  Request post{.method = "POST",
               .url = server.URL("/p"),
               .headers = {{"Content-Type", "application/json"}},
               .body = "{}"};
  EXPECT_EQ(client.Do(Context::Background(), post)->body, "POST:{}");
  Request del{.method = "DELETE", .url = server.URL("/b/k")};
  EXPECT_EQ(client.Do(Context::Background(), del)->status, 204);
  // A PUT with no body still gets an answer; the server reads zero body bytes and echoes "PUT:".
  Request empty_put{.method = "PUT", .url = server.URL("/e")};
  EXPECT_EQ(client.Do(Context::Background(), empty_put)->body, "PUT:");

  // Four requests were recorded, in the order put, post, del, empty_put.
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].headers["user-agent"], "vt-test/1");
  // The test server never sends an interim answer before reading the body, so the PUT must not
  // carry an Expect header.
  EXPECT_EQ(seen[0].headers.count("expect"), 0u);
  EXPECT_EQ(seen[1].headers["content-type"], "application/json");
  // connections() counts accepted sockets, so 1 means all four requests travelled over the same
  // connection.
  EXPECT_EQ(server.connections(), 1) << "one kept-alive connection serves every request";
}

TEST(ClientTest, StreamsBodyFromFile) {
  TestServer server([](const TestRequest& r) {
    return TestResponse{.body = std::to_string(r.body.size()) + ":" + r.body.substr(0, 3)};
  });
  testutil::TempDir dir;
  std::string path = dir.File("big");
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    // 3 << 20 is 3,145,728 bytes of 'z'. Overwriting the first three with "abc" lets the echo show
    // that the read began at the file's start.
    std::string data(3 << 20, 'z');
    data.replace(0, 3, "abc");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  Client client({});
  auto r = client.Do(
      Context::Background(),
      Request{.method = "PUT", .url = server.URL("/f"), .body_file = f, .body_size = 3 << 20});
  // The file is closed only after Do returns, since the client reads from it during the call.
  std::fclose(f);
  ASSERT_TRUE(r) << r.error().Message();
  // The handler answers "<size>:<first three bytes>", which here is "3145728:abc".
  EXPECT_EQ(r->body, std::to_string(3 << 20) + ":abc");
}

TEST(ClientTest, LimitsKeptResponseBody) {
  TestServer server(
      [](const TestRequest&) { return TestResponse{.body = std::string(200000, 'b')}; });
  Client client({});
  auto r =
      client.Do(Context::Background(), Request{.url = server.URL("/"), .max_response_bytes = 10});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, std::string(10, 'b'));
  EXPECT_TRUE(r->truncated);
}

TEST(ClientTest, TimeoutsCancellationAndRefusedConnections) {
  // With hang set, every request is held unanswered until the server is destroyed, so each Do
  // below can only end through a time-out, a cancel or a deadline.
  TestServer server([](const TestRequest&) { return TestResponse{.hang = true}; });
  {
    // The client's own 200 ms limit, with a background context that never ends, has to produce
    // kErrTimeout.
    Client client({.timeout = 200ms});
    auto r = client.Do(Context::Background(), Request{.url = server.URL("/slow")});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(kErrTimeout));
    EXPECT_TRUE(r.error().Message().starts_with("GET " + server.URL("/slow") + ": "))
        << r.error().Message();
  }
  // A 30 s client limit ensures it is the context, not the client time-out, that ends the next two
  // requests.
  Client client({.timeout = 30s});
  Context ctx = Context::WithCancel(Context::Background());
  // A second thread cancels the context after 100 ms while Do is still blocked.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(100ms);
    ctx.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = client.Do(ctx, Request{.url = server.URL("/slow"), .label = "the webhook"});
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(kErrCanceled));
  EXPECT_EQ(r.error().Message(), "GET the webhook: context canceled") << "label hides the URL";
  // The 5 s bound shows that cancelling interrupts the request at once instead of waiting for the
  // 30 s limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // A context deadline of 100 ms yields kErrDeadlineExceeded, which is a different error from the
  // client's kErrTimeout.
  auto deadline = client.Do(Context::WithTimeout(Context::Background(), 100ms),
                            Request{.url = server.URL("/slow")});
  ASSERT_FALSE(deadline);
  EXPECT_TRUE(deadline.error().Is(kErrDeadlineExceeded));

  int closed_port;
  {
    // This server is destroyed at the end of the block, so nothing listens on its port when the
    // request below is sent.
    TestServer gone([](const TestRequest&) { return TestResponse{}; });
    closed_port = gone.port();
  }
  auto refused = client.Do(Context::Background(),
                           Request{.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/"});
  ASSERT_FALSE(refused);
  // A refused connection is an error, but it does not carry kErrTimeout.
  EXPECT_FALSE(refused.error().Is(kErrTimeout));

  auto bad_scheme = client.Do(Context::Background(), Request{.url = "file:///etc/passwd"});
  EXPECT_FALSE(bad_scheme) << "only http and https are spoken";
}

TEST(ClientTest, DoAllRunsAtOnceAndStopsOnFirstFailure) {
  // in_flight counts handler calls that reach the wait; most holds the highest count seen.
  std::atomic<int> in_flight{0}, most{0};
  TestServer server([&](const TestRequest& r) {
    if (r.target == "/fail") return TestResponse{.status = 500, .delay = 50ms};
    if (r.target == "/slow") return TestResponse{.hang = true};
    // Each answer waits until all four requests have arrived (bounded).
    int now = ++in_flight;
    // Raises most to now without a lock. On failure, compare_exchange_weak reloads prev, and the
    // loop ends once most is already at least now or the swap succeeds.
    for (int prev = most; prev < now && !most.compare_exchange_weak(prev, now);) {
    }
    // Each handler waits up to 200 × 5 ms = 1 s for most to reach 4. That can only happen when all
    // four requests are held at once, so requests sent one at a time would still finish but would
    // fail the check on most.
    for (int i = 0; i < 200 && most < 4; ++i) std::this_thread::sleep_for(5ms);
    return TestResponse{.body = r.target};
  });
  Client client({.timeout = 30s});
  std::vector<Request> four(4);
  for (int i = 0; i < 4; ++i) four[i].url = server.URL("/" + std::to_string(i));
  // No stop function is given, so all four requests run to the end.
  auto all = client.DoAll(Context::Background(), four);
  ASSERT_EQ(all.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(all[i]) << all[i].error().Message();
    // Outcomes come back in request order, each carrying its own target as body.
    EXPECT_EQ(all[i]->body, "/" + std::to_string(i));
  }
  EXPECT_EQ(most, 4) << "the four requests were in flight together";

  // /slow hangs until the server stops, while /fail answers 500 after 50 ms.
  std::vector<Request> mixed{{.url = server.URL("/slow")}, {.url = server.URL("/fail")}};
  auto out = client.DoAll(Context::Background(), mixed,
                          [](const Result<Response>& r) { return !r || r->status >= 300; });
  ASSERT_TRUE(out[1]);
  EXPECT_EQ(out[1]->status, 500);
  ASSERT_FALSE(out[0]);
  EXPECT_TRUE(out[0].error().Is(kErrCanceled));
}

}  // namespace
}  // namespace vt::httpclient
