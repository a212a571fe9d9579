/*
 * Tests the error-to-status mapping and the request readers in api.cc. The suite registers one
 * not-found sentinel and one bad-request sentinel once for all tests. Each test captures log
 * output through a test sink, so the logging on the 500 path can be checked. kErrAlreadyThere is
 * never registered, which makes it exercise the 500 branch.
 */
#include "http/api.h"

#include <gtest/gtest.h>

#include "base/log.h"

namespace vt::http {
namespace {

const Error kErrAlbumNotFound = Error::New("album not found");
const Error kErrInvalidStyle = Error::New("invalid style");
const Error kErrAlreadyThere = Error::New("photo is already in the library");

class ApiTest : public testing::Test {
 protected:
  // Registration only appends to process-wide lists, so it runs once per suite. Doing it in SetUp
  // would add the same sentinels again for every test.
  static void SetUpTestSuite() {
    RegisterNotFound(kErrAlbumNotFound);
    RegisterBadRequest(kErrInvalidStyle);
  }
  void SetUp() override {
    // The sink is installed per test and removed in TearDown, so lines_ receives nothing after the
    // fixture is gone.
    log::SetSinkForTest([this](std::string_view l) { lines_.emplace_back(l); });
  }
  void TearDown() override { log::SetSinkForTest(nullptr); }
  std::vector<std::string> lines_;
};

TEST_F(ApiTest, ErrorsMapToStatusesThroughTheChain) {
  Request req;
  req.method = "GET";
  req.path = "/api/albums/7";
  // Two wraps around the sentinel check that matching walks the whole chain, and that the 404 body
  // keeps every wrap prefix in order.
  Error twice = Wrapf(Wrapf(kErrAlbumNotFound, "load album {}", 7), "get album");
  EXPECT_EQ(errorStatus(twice), 404);
  Response r = writeError(req, twice);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error":"get album: load album 7: album not found"})");
  EXPECT_EQ(errorStatus(Error::Wrap(kErrInvalidStyle, "update settings")), 400);

  Response hidden = writeError(req, Error::Wrap(kErrAlreadyThere, "create photo"));
  EXPECT_EQ(hidden.status, 500);
  EXPECT_EQ(hidden.body, R"({"error":"internal server error"})");
  // Exactly one line is expected: the 404 above is not logged, only the 500.
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(
      lines_[0].ends_with("GET /api/albums/7: create photo: photo is already in the library\n"));
  // A new error with identical text is a different identity, so it falls through to 500.
  EXPECT_EQ(errorStatus(Error::New("album not found")), 500) << "identity, not text";
}

TEST_F(ApiTest, ParseID) {
  // "-3" is expected to succeed because parseID does not reject non-positive ids. The 20-digit
  // value overflows int64 and must fail, while INT64_MAX itself parses.
  struct {
    const char* param;
    bool ok;
    int64_t want;
  } cases[] = {{"42", true, 42},
               {"-3", true, -3},
               {"12abc", false, 0},
               {"", false, 0},
               {"99999999999999999999", false, 0},
               {"9223372036854775807", true, INT64_MAX}};
  for (const auto& c : cases) {
    Request req;
    req.params["id"] = c.param;
    auto id = parseID(req);
    EXPECT_EQ(id.has_value(), c.ok) << c.param;
    if (id) EXPECT_EQ(*id, c.want);
    if (!id) {
      EXPECT_EQ(id.error().status, 400);
      EXPECT_EQ(id.error().body, R"({"error":"invalid id"})");
    }
  }
}

TEST_F(ApiTest, BindBody) {
  Request req;
  // The lower-case header name and the charset parameter are both expected to pass the header
  // lookup and the media-type comparison.
  req.headers["content-type"] = "application/json; charset=utf-8";
  req.body = R"({"username":"a","extra":1})";
  auto j = bindBody(req);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["username"], "a");
  // Malformed JSON, a JSON array, a non-JSON type and a missing header must all give the same 400
  // body.
  for (auto [ct, body] :
       std::vector<std::pair<std::string, std::string>>{{"application/json", "{bad"},
                                                        {"application/json", "[1,2]"},
                                                        {"text/plain", "{}"},
                                                        {"", "{}"}}) {
    Request bad;
    // An empty ct means no header is set at all, which drives bindBody's null-header path.
    if (!ct.empty()) bad.headers["Content-Type"] = ct;
    bad.body = body;
    auto r = bindBody(bad);
    ASSERT_FALSE(r) << ct << " " << body;
    EXPECT_EQ(r.error().body, R"({"error":"invalid request body"})");
  }
}

TEST_F(ApiTest, QueryAndCommaLists) {
  Request req;
  req.query = {{"limit", "abc"}, {"offset", "-5"}};
  // "abc" falls back to 0, while "-5" is kept as is.
  EXPECT_EQ(queryLimitOffset(req), std::make_pair(int64_t{0}, int64_t{-5}));
  // Blank pieces between commas are dropped and surrounding spaces are trimmed, so only "a" and
  // "b" remain.
  EXPECT_EQ(splitCSV("  a , ,, b  "), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(splitCSV("   ").empty());
  EXPECT_EQ(splitCSVInts("1, 2,3").value(), (std::vector<int64_t>{1, 2, 3}));
  auto bad = splitCSVInts("1,x2");
  ASSERT_FALSE(bad);
  // Only the prefix is checked, so the rest of the parse message may change without breaking the
  // test.
  EXPECT_TRUE(bad.error().Message().starts_with("invalid person id \"x2\": "));
}

}  // namespace
}  // namespace vt::http
