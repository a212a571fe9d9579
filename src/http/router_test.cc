/*
 * Checks the router's rules through a table of requests against five photo routes. An earlier
 * fixed route wins over a later ":id" route, and case and a trailing slash are ignored. HEAD
 * reaches the GET handler, extra segments give 404, and an unrouted method gives 405 with the
 * Allow list in route order.
 */
#include "http/router.h"

#include <gtest/gtest.h>

namespace vt::http {
namespace {

// Each handler answers with its own name, so a case can tell which route ran.
Handler Named(std::string name) {
  return [name](Request&) { return Response{.body = name}; };
}

TEST(RouterTest, MatchingRules) {
  Router r;
  r.Add("GET", "/api/photos/popular", Named("popular"));
  r.Add("GET", "/api/photos", Named("list"));
  r.Add("GET", "/api/photos/:id", Named("get"));
  r.Add("PATCH", "/api/photos/:id", Named("update"));
  r.Add("DELETE", "/api/photos/:id", Named("delete"));

  struct {
    const char* method;
    const char* path;
    const char* want;  // handler name, or status text
    const char* id;
  } cases[] = {
      {"GET", "/api/photos/popular", "popular", ""}, {"GET", "/API/Photos/Popular/", "popular", ""},
      {"GET", "/api/photos/", "list", ""},           {"HEAD", "/api/photos/12", "get", "12"},
      {"PATCH", "/api/photos/12/", "update", "12"},  {"GET", "/api/photos/12/extra", "404", ""},
      {"POST", "/api/photos/12", "405", ""},         {"GET", "/nothing", "404", ""},
  };
  for (const auto& c : cases) {
    Request req;
    req.method = c.method;
    req.path = c.path;
    auto m = r.Find(req);
    if (m.route != nullptr) {
      EXPECT_EQ(m.route->handler(req).body, c.want) << c.method << " " << c.path;
      // An empty id in the table skips the parameter check.
      if (*c.id) EXPECT_EQ(req.params["id"], c.id);
      EXPECT_EQ(req.pattern, m.route->pattern);
    } else {
      EXPECT_EQ(std::to_string(m.status), c.want) << c.method << " " << c.path;
    }
  }
  Request post;
  post.method = "POST";
  post.path = "/api/photos/3";
  // The list follows the order routes were added, with HEAD inserted right after GET.
  EXPECT_EQ(r.Find(post).allow, "GET, HEAD, PATCH, DELETE");
}

}  // namespace
}  // namespace vt::http
