#include "storage/sigv4.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/testutil.h"

namespace vt::storage {
namespace {

using namespace std::chrono;

TEST(SigV4Test, EncodingFollowsRFC3986) {
  EXPECT_EQ(URIEncode("a b+c/d~e_f.g-h", true), "a%20b%2Bc/d~e_f.g-h");
  EXPECT_EQ(URIEncode("a/b", false), "a%2Fb");
  EXPECT_EQ(URIEncode("ü*", false), "%C3%BC%2A");
  EXPECT_EQ(CanonicalQuery({{"prefix", "backups/"}, {"list-type", "2"}, {"a b", "x+y"}}),
            "a%20b=x%2By&list-type=2&prefix=backups%2F");
}

// The example of the Signature Version 4 documentation for a GET of an
// object ("Example: GET Object"), with the published signature.
TEST(SigV4Test, MatchesPublishedExample) {
  SignInput in;
  in.method = "GET";
  in.host = "examplebucket.s3.amazonaws.com";
  in.canonical_uri = "/test.txt";
  in.headers = {{"Range", "bytes=0-9"}};
  in.payload_sha256_hex = HexEncode(Sha256Sum(""));
  SigningKey key{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1"};
  auto headers = SignV4(in, key, sys_days{2013y / May / 24});
  EXPECT_EQ(headers.back().name, "Authorization");
  EXPECT_EQ(headers.back().value,
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

struct Case {
  std::string method, host, key;
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<httpclient::Header> headers;
  std::string body, region;
};

// Every case is also signed by an independent implementation (the aws4 npm
// package, run under Node) and the Authorization headers must agree byte for
// byte.
TEST(SigV4Test, AgreesWithIndependentImplementation) {
  const Case cases[] = {
      {"PUT",
       "127.0.0.1:9000",
       "k/thumb.webp",
       {},
       {{"Content-Type", "image/webp"}},
       "RIFF....",
       "us-east-1"},
      {"GET", "s3.us-west-004.backblazeb2.com", "photos 2024/o.jpg", {}, {}, "", "us-east-1"},
      {"GET", "acct.r2.cloudflarestorage.com", "Fotos/Größe ü/日本.jpg", {}, {}, "", "auto"},
      {"PUT",
       "s3.example.com",
       "a+b=c&d;e,f/o.jpg",
       {},
       {{"Content-Type", "image/png"}},
       "png",
       "eu-central-1"},
      {"DELETE", "s3.example.com", "odd!*'()~/x$@:.webp", {}, {}, "", "us-east-1"},
      {"GET", "s3.example.com", "%41literal percent/o.jpg", {}, {}, "", "us-east-1"},
      {"GET",
       "s3.example.com:8443",
       "",
       {{"list-type", "2"}, {"prefix", "backups/"}},
       {},
       "",
       "us-east-1"},
      {"GET",
       "s3.example.com",
       "",
       {{"list-type", "2"}, {"prefix", "backups/"}, {"continuation-token", "1/a+b=c d"}},
       {},
       "",
       "us-east-1"},
      {"PUT",
       "s3.example.com",
       "backups/vantorio-backup-2025-03-07.db",
       {},
       {{"Content-Type", "application/vnd.sqlite3"}},
       std::string(5000, 'q'),
       "us-east-1"},
      {"PUT",
       "s3.example.com",
       "vantorio-check/00ff.txt",
       {},
       {{"Content-Type", "text/plain;   charset=utf-8 "}},
       "probe\n",
       "us-east-1"},
  };
  const SysTime when = sys_days{2025y / March / 7} + 14h + 5min + 9s;
  const SigningKey base_key{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};

  nlohmann::json input = nlohmann::json::array();
  std::vector<std::string> ours;
  for (const auto& c : cases) {
    SigningKey key = base_key;
    key.region = c.region;
    SignInput in;
    in.method = c.method;
    in.host = c.host;
    in.canonical_uri =
        "/bucket" + (c.key.empty() && !c.query.empty() ? "" : "/" + URIEncode(c.key, true));
    in.canonical_query = CanonicalQuery(c.query);
    in.headers = c.headers;
    in.payload_sha256_hex = HexEncode(Sha256Sum(c.body));
    auto signed_headers = SignV4(in, key, when);
    ours.push_back(signed_headers.back().value);

    nlohmann::json headers = nlohmann::json::object();
    for (const auto& h : signed_headers) {
      if (h.name != "Authorization" && h.name != "Host") headers[h.name] = h.value;
    }
    input.push_back({{"method", c.method},
                     {"host", c.host},
                     {"path", in.canonical_uri},
                     {"query", in.canonical_query},
                     {"headers", headers},
                     {"region", key.region},
                     {"accessKey", key.access_key_id},
                     {"secret", key.secret_access_key}});
  }

  testutil::TempDir dir;
  std::ofstream(dir.File("in.json")) << input.dump();
  std::string cmd = "node " VT_SOURCE_DIR "/testenv/sign.js < " + dir.File("in.json") + " > " +
                    dir.File("out.json");
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "the independent signer did not run";
  std::ifstream out(dir.File("out.json"));
  auto theirs = nlohmann::json::parse(out);
  ASSERT_EQ(theirs.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i], theirs[i].get<std::string>()) << "case " << i << ": " << cases[i].key;
  }
}

}  // namespace
}  // namespace vt::storage
