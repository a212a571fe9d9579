#include "storage/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "httpclient/testserver.h"
#include "storage/s3server_fixture.h"

namespace vt::storage {
namespace {

using namespace std::chrono_literals;
using testutil::TestRequest;
using testutil::TestResponse;
using testutil::TestServer;

// One S3 test server for the whole binary; every test uses its own keys.
testutil::S3Server* g_s3 = nullptr;
// Creates the shared S3 server before the first test and destroys it after the last. g_s3 is null
// outside that span, so it can be used only inside test bodies.
class S3Environment : public testing::Environment {
 public:
  void SetUp() override { g_s3 = new testutil::S3Server(); }
  void TearDown() override {
    delete g_s3;
    g_s3 = nullptr;
  }
};
// Registered during static initialisation; googletest takes ownership of the environment.
const auto* const kEnv = testing::AddGlobalTestEnvironment(new S3Environment);

// On failure this records a non-fatal expectation with the error text and returns nullptr. Callers
// dereference the result unchecked, so that message is the clue to read first.
std::unique_ptr<Store> NewStore(Config cfg, Options opts = {}) {
  auto s = Store::New(cfg, opts);
  EXPECT_TRUE(s) << s.error().Message();
  return s ? std::move(*s) : nullptr;
}

std::string UniqueKey(const std::string& base) {
  // Process ID plus an atomic counter give each call a distinct key, even when tests call it from
  // several threads.
  static std::atomic<int> n{0};
  return base + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
}

const Context kCtx = Context::Background();

TEST(ObjectKeyTest, KeysAndPublicURLs) {
  EXPECT_EQ(ObjectKey("k", kThumb), "k/thumb.webp");
  EXPECT_EQ(ObjectKey("k//", kLarge), "k/large.webp");
  EXPECT_EQ(ObjectKey("2024/abc", kOriginal), "2024/abc/o.jpg");
  Config cfg;
  // This endpoint is never contacted, since only string formatting is tested, but New still needs
  // an endpoint that parses.
  cfg.Endpoint = "http://127.0.0.1:1";
  cfg.PublicBaseURL = "https://img.example.com///";
  auto store = NewStore(cfg);
  EXPECT_EQ(store->PublicURL("k//", kLarge), "https://img.example.com/k/large.webp");
  EXPECT_EQ(store->PublicURL("k", kOriginal), "https://img.example.com/k/o.jpg");
  auto urls = store->PurgeURLs("k");
  // Each size contributes the bare URL and then ?v=0, 90, 180 and 270. Index 4 therefore ends the
  // thumb group, 5 starts medium, and 19 is the original's last variant.
  ASSERT_EQ(urls.size(), 20u);
  EXPECT_EQ(urls[0], "https://img.example.com/k/thumb.webp");
  EXPECT_EQ(urls[1], "https://img.example.com/k/thumb.webp?v=0");
  EXPECT_EQ(urls[4], "https://img.example.com/k/thumb.webp?v=270");
  EXPECT_EQ(urls[5], "https://img.example.com/k/medium.webp");
  EXPECT_EQ(urls[19], "https://img.example.com/k/o.jpg?v=270");
}

TEST(EndpointTest, SigningRegionAndParsing) {
  struct {
    const char* endpoint;
    const char* region;
    const char* want;
  } regions[] = {
      {"https://s3.us-west-004.BackBlazeB2.com", "eu-west-1", "us-east-1"},
      {"  https://acct.r2.cloudflarestorage.com ", "eu-west-1", "auto"},
      {"https://minio.local:9000", "", "us-east-1"},
      {"https://minio.local:9000", "   ", "us-east-1"},
      {"https://minio.local:9000", " eu-west-1 ", "eu-west-1"},
      {"https://x.backblazeb2.com.r2.cloudflarestorage.com", "", "us-east-1"},
  };
  // Each row pins the signing region chosen for an endpoint and configured region. The rows
  // include whitespace that must be trimmed and provider hosts whose region replaces the
  // configured one.
  for (const auto& c : regions) {
    EXPECT_EQ(SigningRegionForEndpoint(c.endpoint, c.region), c.want) << c.endpoint;
  }
  // Whitespace is trimmed, the default https port 443 is dropped from the authority, and the
  // trailing slash is removed from the base path.
  auto ep = ParseEndpoint(" https://s3.example.com:443/prefix/ ", "x");
  ASSERT_TRUE(ep);
  EXPECT_EQ(ep->scheme, "https");
  EXPECT_EQ(ep->authority, "s3.example.com");
  EXPECT_EQ(ep->base_path, "/prefix");
  // An empty endpoint falls back to the regional AWS host for the region given.
  EXPECT_EQ(ParseEndpoint("", "eu-west-1")->authority, "s3.eu-west-1.amazonaws.com");
  // Rejected in turn: no scheme, a non-HTTP scheme, no host, user info, and a query.
  for (const char* bad :
       {"s3.example.com", "ftp://x", "https://", "https://u@h", "https://h/p?q"}) {
    EXPECT_FALSE(ParseEndpoint(bad, "")) << bad;
  }
  Config cfg;
  cfg.Endpoint = "not a url";
  auto s = Store::New(cfg);
  ASSERT_FALSE(s);
  // The error carries the public bucket's label because that bucket is built first.
  EXPECT_TRUE(
      s.error().Message().starts_with("public bucket client: load aws config: invalid endpoint"))
      << s.error().Message();
}

// The strings live in a static map because Renditions holds views. A view stays valid until Sample
// runs again with the same tag and rebuilds that tag's strings.
Renditions Sample(const std::string& tag) {
  static std::map<std::string, std::array<std::string, 4>> keep;  // buffers outlive the call
  auto& b = keep[tag];
  b = {"thumb-" + tag, "medium-" + tag, "large-" + tag, "original-" + tag};
  return {{kThumb, b[0]}, {kMedium, b[1]}, {kLarge, b[2]}, {kOriginal, b[3]}};
}

TEST(StoreTest, UploadOpenAndPublicReadInTheRightBucket) {
  auto store = NewStore(g_s3->StoreConfig());
  std::string k = UniqueKey("up");
  ASSERT_TRUE(store->Upload(kCtx, k, "public", Sample("a"), "image/png"));
  for (Size size : kAllSizes) {
    auto obj = store->Open(kCtx, k, "public", size);
    ASSERT_TRUE(obj) << obj.error().Message();
    // Only the original keeps the caller's content type; the other three are always image/webp.
    EXPECT_EQ(obj->content_type, size == kOriginal ? "image/png" : "image/webp") << size;
    EXPECT_EQ(obj->body, std::string(Sample("a").at(size)));
    EXPECT_FALSE(store->Open(kCtx, k, "private", size)) << "nothing in the private bucket";
  }
  // Browsers read public objects anonymously under the public base URL.
  httpclient::Client plain({});
  // A client without credentials, reading as a browser would.
  auto anon = plain.Do(kCtx, {.url = store->PublicURL(k, kOriginal)});
  ASSERT_TRUE(anon);
  EXPECT_EQ(anon->status, 200);
  EXPECT_EQ(anon->body, "original-a");

  std::string p = UniqueKey("priv");
  // "Public" is not the exact string "public", so these objects land in the private bucket.
  ASSERT_TRUE(store->Upload(kCtx, p, "Public", Sample("b"), "image/jpeg"));
  EXPECT_TRUE(store->Open(kCtx, p, "private", kThumb)) << "only exactly \"public\" is public";
  EXPECT_FALSE(store->Open(kCtx, p, "public", kThumb));
}

TEST(StoreTest, UploadRefusesIncompleteRenditionsBeforeWriting) {
  auto store = NewStore(g_s3->StoreConfig());
  std::string k = UniqueKey("incomplete");
  Renditions r = Sample("c");
  r.erase(kLarge);
  auto missing = store->Upload(kCtx, k, "public", r, "image/jpeg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "missing rendition \"large\" for storage key \"" + k + "\"");
  // With thumb also missing, thumb is reported because the check walks kAllSizes in order.
  r.erase(kThumb);
  EXPECT_EQ(store->Upload(kCtx, k, "public", r, "image/jpeg").error().Message(),
            "missing rendition \"thumb\" for storage key \"" + k + "\"");
  EXPECT_FALSE(store->Open(kCtx, k, "public", kMedium)) << "nothing was written";
}

TEST(StoreTest, ReplaceRenditionsAndOriginal) {
  auto store = NewStore(g_s3->StoreConfig());
  std::string k = UniqueKey("replace");
  ASSERT_TRUE(store->Upload(kCtx, k, "private", Sample("old"), "image/jpeg"));

  // The call also names the thumb, yet the refusal comes before any write, so the thumb keeps its
  // old bytes.
  auto refused = store->ReplaceRenditions(kCtx, k, "private", {{kThumb, "new"}, {kOriginal, "x"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "refusing to replace the original rendition for storage key \"" + k + "\"");
  EXPECT_EQ(store->Open(kCtx, k, "private", kThumb)->body, "thumb-old");

  ASSERT_TRUE(store->ReplaceRenditions(kCtx, k, "private", {{kThumb, "thumb-new"}}));
  EXPECT_EQ(store->Open(kCtx, k, "private", kThumb)->body, "thumb-new");
  EXPECT_EQ(store->Open(kCtx, k, "private", kLarge)->body, "large-old");

  // With both arguments empty, the empty-object message wins because data is checked first.
  EXPECT_EQ(store->ReplaceOriginal(kCtx, k, "private", "", "").error().Message(),
            "refusing to replace the original for storage key \"" + k + "\" with an empty object");
  EXPECT_EQ(
      store->ReplaceOriginal(kCtx, k, "private", "data", "").error().Message(),
      "refusing to replace the original for storage key \"" + k + "\" without a content type");
  ASSERT_TRUE(store->ReplaceOriginal(kCtx, k, "private", "scrubbed", "image/heic"));
  auto o = store->Open(kCtx, k, "private", kOriginal);
  EXPECT_EQ(o->body, "scrubbed");
  EXPECT_EQ(o->content_type, "image/heic");
}

TEST(StoreTest, OpenReportsMissingObjectsAndDefaultContentType) {
  auto store = NewStore(g_s3->StoreConfig());
  std::string k = UniqueKey("missing");
  auto missing = store->Open(kCtx, k, "public", kOriginal);
  ASSERT_FALSE(missing);
  // The wrapped message carries the object key, the status and the S3 error code, and the
  // structured S3ErrorDetail survives the wrapping.
  EXPECT_TRUE(missing.error().Message().starts_with("open " + k + "/o.jpg: HTTP 404 NoSuchKey"))
      << missing.error().Message();
  ASSERT_NE(missing.error().As<S3ErrorDetail>(), nullptr);
  EXPECT_EQ(missing.error().As<S3ErrorDetail>()->code, "NoSuchKey");

  // An object stored without a content type (answered here by a stand-in
  // service that sends none).
  TestServer bare([](const TestRequest&) { return TestResponse{.body = "raw"}; });
  Config cfg = g_s3->StoreConfig();
  cfg.Endpoint = bare.URL();
  auto bare_store = NewStore(cfg);
  auto obj = bare_store->Open(kCtx, "k", "public", kOriginal);
  ASSERT_TRUE(obj) << obj.error().Message();
  EXPECT_EQ(obj->content_type, "application/octet-stream");
  // Path-style addressing: the bucket name comes first in the target, then the object key.
  EXPECT_EQ(bare.requests().at(0).target, "/vt-public/k/o.jpg");
}

TEST(StoreTest, CopyBetweenBucketsKeepsContentTypes) {
  auto store = NewStore(g_s3->StoreConfig());
  std::string k = UniqueKey("copy");
  ASSERT_TRUE(store->Upload(kCtx, k, "private", Sample("d"), "image/gif"));
  ASSERT_TRUE(store->CopyAllRenditions(kCtx, k, "private", "public"));
  for (Size size : kAllSizes) {
    auto copied = store->Open(kCtx, k, "public", size);
    ASSERT_TRUE(copied) << size;
    EXPECT_EQ(copied->body, std::string(Sample("d").at(size)));
    // Content types carry over because each object is re-put with the type its read returned.
    EXPECT_EQ(copied->content_type, size == kOriginal ? "image/gif" : "image/webp");
    EXPECT_TRUE(store->Open(kCtx, k, "private", size)) << "the source stays";
  }
  auto deleted = store->DeleteAllRenditions(kCtx, k, "private");
  ASSERT_TRUE(deleted) << deleted.error().Message();
  for (Size size : kAllSizes) EXPECT_FALSE(store->Open(kCtx, k, "private", size));

  std::string absent = UniqueKey("absent");
  // The copy walks kAllSizes and stops at the first miss, so the error names the thumb.
  auto failed = store->CopyAllRenditions(kCtx, absent, "public", "private");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("read " + absent +
                                                   "/thumb.webp from vt-public: HTTP 404"))
      << failed.error().Message();
}

TEST(StoreTest, KeysNeedingEscapesRoundTrip) {
  auto store = NewStore(g_s3->StoreConfig());
  // Spaces, non-ASCII letters and "+", "=", "&", ";" must survive signing and URL encoding on
  // upload, read and delete.
  std::string k = UniqueKey("Fotos 2024/Größe+a=b&c;d ü");
  ASSERT_TRUE(store->Upload(kCtx, k, "public", Sample("e"), "image/jpeg"));
  EXPECT_EQ(store->Open(kCtx, k, "public", kMedium)->body, "medium-e");
  ASSERT_TRUE(store->DeleteAllRenditions(kCtx, k, "public"));
  EXPECT_FALSE(store->Open(kCtx, k, "public", kMedium));
}

// A stand-in service that fails chosen requests in chosen ways.
TEST(StoreTest, ServiceFailuresAreReportedWithTheirObject) {
  TestServer fake([](const TestRequest& r) {
    // Routing: PUT thumb gets a 403 with an S3 XML error, PUT medium hangs, large gets a 500 HTML
    // page for any method, any other thumb request gets a 503, and everything else succeeds (204
    // for DELETE).
    if (r.target.ends_with("/thumb.webp") && r.method == "PUT") {
      return TestResponse{
          .status = 403,
          .body =
              "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code><Message>Access "
              "Denied</Message></Error>"};
    }
    if (r.target.ends_with("/medium.webp") && r.method == "PUT") return TestResponse{.hang = true};
    if (r.target.ends_with("/large.webp"))
      return TestResponse{.status = 500, .body = "<html>oops</html>"};
    if (r.target.ends_with("/thumb.webp")) return TestResponse{.status = 503};
    return TestResponse{.status = r.method == "DELETE" ? 204 : 200};
  });
  Config cfg = g_s3->StoreConfig();
  cfg.Endpoint = fake.URL();
  // The two-second S3 timeout bounds the hanging medium write.
  auto store = NewStore(cfg, Options{.s3_timeout = 2000ms});

  auto up = store->Upload(kCtx, "k", "public", Sample("f"), "image/jpeg");
  ASSERT_FALSE(up);
  // The first failure is reported; the hanging write was stopped, not waited for.
  EXPECT_TRUE(up.error().Message() == "upload k/thumb.webp: HTTP 403 AccessDenied: Access Denied" ||
              up.error().Message().starts_with(
                  "upload k/large.webp: HTTP 500: unexpected answer: <html>oops</html>"))
      << up.error().Message();

  auto del = store->DeleteAllRenditions(kCtx, "k", "public");
  ASSERT_FALSE(del);
  // Every delete runs. Medium and original succeed, and the thumb and large failures are joined
  // with a newline in kAllSizes order.
  EXPECT_EQ(del.error().Message(),
            "delete k/thumb.webp from vt-public: HTTP 503\n"
            "delete k/large.webp from vt-public: HTTP 500: unexpected answer: <html>oops</html>");

  // With only medium written, no other failure cancels it, so it runs into the client timeout and
  // is reported under "replace".
  auto slow = store->ReplaceRenditions(kCtx, "k", "public", {{kMedium, "m"}});
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().Is(httpclient::kErrTimeout)) << slow.error().Message();
  EXPECT_TRUE(slow.error().Message().starts_with("replace k/medium.webp: PUT "))
      << slow.error().Message();
}

TEST(BackupObjectsTest, ListingWalksEveryPageSorted) {
  Config cfg = g_s3->StoreConfig();
  auto store = NewStore(cfg);
  auto empty = store->ListBackupKeys(kCtx);
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_TRUE(empty->empty());

  httpclient::Client http({});
  auto ep = ParseEndpoint(cfg.Endpoint, "");
  // A separate bucket handle with the private credentials writes straight into the private bucket,
  // bypassing Store.
  S3Bucket priv(http, *ep, {cfg.PrivateKeyID, cfg.PrivateAppKey, "us-east-1"}, cfg.PrivateBucket);
  // 1,500 objects: more than one listing page. Written newest first, so
  // only sorting puts them in order.
  constexpr int kCount = 1500;
  for (int i = kCount - 1; i >= 0; --i) {
    // "{:04}" pads the names so bytewise order equals numeric order; they are written from 1499
    // down to 0.
    ASSERT_TRUE(priv.Put(kCtx, fmt::format("backups/{:04}.db", i), "x", "application/vnd.sqlite3"));
  }
  // This object lies outside the "backups/" prefix and must not appear in the listing.
  ASSERT_TRUE(priv.Put(kCtx, "elsewhere/1.db", "x", ""));
  auto keys = store->ListBackupKeys(kCtx);
  ASSERT_TRUE(keys) << keys.error().Message();
  ASSERT_EQ(keys->size(), static_cast<size_t>(kCount));
  EXPECT_EQ(keys->front(), "backups/0000.db");
  EXPECT_EQ(keys->back(), "backups/1499.db");
  EXPECT_TRUE(std::is_sorted(keys->begin(), keys->end()));

  // DeleteBackup gets the full keys, prefix included, and afterwards the listing is empty.
  for (const auto& k : *keys) ASSERT_TRUE(store->DeleteBackup(kCtx, k));
  EXPECT_TRUE(store->ListBackupKeys(kCtx)->empty());
}

TEST(CheckTest, AllSevenStepsPassAgainstARealService) {
  auto store = NewStore(g_s3->StoreConfig());
  auto steps = store->Check(kCtx);
  std::vector<std::string> labels;
  for (const auto& s : steps) {
    labels.push_back(s.Step);
    EXPECT_FALSE(s.Err) << s.Step << ": " << s.Err->Message();
  }
  // The public bucket's four steps come first, with the anonymous read between read and delete,
  // and then the private bucket's three.
  EXPECT_EQ(labels,
            (std::vector<std::string>{
                "public bucket \"vt-public\": write", "public bucket \"vt-public\": read",
                "public URL " + g_s3->PublicBaseURL() + "/…: anonymous read",
                "public bucket \"vt-public\": delete", "private bucket \"vt-private\": write",
                "private bucket \"vt-private\": read", "private bucket \"vt-private\": delete"}));
}

TEST(CheckTest, AnonymousReadAndCredentialFailures) {
  TestServer forbidden([](const TestRequest&) { return TestResponse{.status = 403}; });
  TestServer other_site(
      [](const TestRequest&) { return TestResponse{.body = "<html>home</html>"}; });

  Config cfg = g_s3->StoreConfig();
  // A base URL with a path and a trailing slash, on a server that answers 403 to everything.
  cfg.PublicBaseURL = forbidden.URL("/img/");
  auto steps = NewStore(cfg)->Check(kCtx);
  ASSERT_EQ(steps.size(), 7u);
  ASSERT_TRUE(steps[2].Err);
  EXPECT_TRUE(steps[2].Err->Message().find(
                  ": HTTP 403 — is the bucket public, and is PUBLIC_IMAGE_BASE_URL its URL?") !=
              std::string::npos)
      << steps[2].Err->Message();
  // The trailing slash is stripped and "/" plus the probe key under "vantorio-check/" is appended.
  EXPECT_TRUE(steps[2].Err->Message().starts_with("GET " + forbidden.URL("/img/vantorio-check/")));
  // Index 6 is the private delete; a failing public step does not stop the private bucket's steps.
  EXPECT_FALSE(steps[6].Err) << "the private bucket's steps still run";

  // A 200 carrying an HTML page produces the mismatch message instead of a status message.
  cfg.PublicBaseURL = other_site.URL();
  steps = NewStore(cfg)->Check(kCtx);
  ASSERT_TRUE(steps[2].Err);
  EXPECT_NE(steps[2].Err->Message().find("returned something other than the object just written — "
                                         "does PUBLIC_IMAGE_BASE_URL point at the public bucket?"),
            std::string::npos);

  cfg = g_s3->StoreConfig();
  // With a wrong private key ID, the public bucket's four steps pass, the private write fails, and
  // its read and delete are skipped, leaving five steps.
  cfg.PrivateKeyID = "WRONG";
  steps = NewStore(cfg)->Check(kCtx);
  ASSERT_EQ(steps.size(), 5u) << "no read or delete after a failed write";
  EXPECT_EQ(steps[4].Step, "private bucket \"vt-private\": write");
  ASSERT_TRUE(steps[4].Err);
  EXPECT_NE(steps[4].Err->Message().find("InvalidAccessKeyId"), std::string::npos);
}

TEST(PurgeTest, NoTokenSendsNothing) {
  std::atomic<int> calls{0};
  TestServer api([&](const TestRequest&) {
    ++calls;
    return TestResponse{};
  });
  Config cfg = g_s3->StoreConfig();
  auto store = NewStore(cfg, Options{.cdn_api_base = api.URL()});
  EXPECT_TRUE(store->PurgeCDN(kCtx, "k"));
  EXPECT_EQ(calls, 0);
}

TEST(PurgeTest, RequestsAndOutcomes) {
  // The cases cover both purges succeeding, one failing alone (still success), both failing, and
  // one unsuccessful beside one garbled answer. For the last, only a prefix is compared because
  // the JSON parser's own text follows.
  struct Case {
    const char* name;
    TestResponse by_tag, by_url;
    const char* want_error;  // null: success
  } cases[] = {
      {"both succeed",
       {.body = R"({"success":true,"errors":[]})"},
       {.body = R"({"success":true})"},
       nullptr},
      {"tag purge not in plan",
       {.body = R"({"success":false,"errors":[{"code":1,"message":"not entitled"}]})"},
       {.body = R"({"success":true})"},
       nullptr},
      {"forbidden",
       {.status = 403},
       {.status = 403},
       "cloudflare purge by tag: status 403; by URL: status 403"},
      {"unsuccessful and garbage",
       {.body = R"({"success":false,"errors":[{"message":"x"},{"message":"y"}]})"},
       {.body = "<html>"},
       "cloudflare purge by tag: unsuccessful: [{Message:x} {Message:y}]; by URL: decode purge "
       "response: "},
  };
  for (const auto& c : cases) {
    TestServer api([&](const TestRequest& r) {
      return r.body.find("\"tags\"") != std::string::npos ? c.by_tag : c.by_url;
    });
    Config cfg = g_s3->StoreConfig();
    cfg.PublicBaseURL = "https://img.example.com";
    cfg.CloudflareAPIToken = "tok";
    cfg.CloudflareZoneID = "zone1";
    auto store = NewStore(cfg, Options{.cdn_api_base = api.URL("/client/v4")});
    auto r = store->PurgeCDN(kCtx, "2024/k");
    if (c.want_error == nullptr) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().Message();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().Message().starts_with(c.want_error))
          << c.name << ": " << r.error().Message();
    }
    auto seen = api.requests();
    // seen[0] is the tag purge because Store sends the two purges one after the other, tag first.
    ASSERT_EQ(seen.size(), 2u) << c.name << ": the URL purge runs whatever the tag purge did";
    for (const auto& req : seen) {
      EXPECT_EQ(req.method, "POST");
      EXPECT_EQ(req.target, "/client/v4/zones/zone1/purge_cache");
      // Header names are looked up in lower case, as the test server records them.
      EXPECT_EQ(req.headers.at("authorization"), "Bearer tok");
      EXPECT_EQ(req.headers.at("content-type"), "application/json");
    }
    EXPECT_EQ(nlohmann::json::parse(seen[0].body),
              nlohmann::json::parse(R"({"tags":["vantorio/2024/k"]})"));
    auto files = nlohmann::json::parse(seen[1].body).at("files");
    ASSERT_EQ(files.size(), 20u);
    EXPECT_EQ(files[0], "https://img.example.com/2024/k/thumb.webp");
    EXPECT_EQ(files[19], "https://img.example.com/2024/k/o.jpg?v=270");
  }
}

}  // namespace
}  // namespace vt::storage
