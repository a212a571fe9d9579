/*
 * Splits request paths into non-empty segments and compares them with each route's pattern, which
 * is split once when the route is added. Fixed segments compare case-insensitively and ":name"
 * segments capture the value. Find returns the first route, in the order added, whose path and
 * method both fit, with HEAD looked up as GET. If routes fit the path but none fits the method,
 * their methods become a 405 Allow list; if none fits the path, the result is 404.
 */
#include "http/router.h"

#include <algorithm>

namespace vt::http {
namespace {

// Empty pieces are dropped, so "/api/photos/", "api/photos" and "//api//photos" all give {"api",
// "photos"}. For "/a/b": i=0 finds '/' at 0 and adds nothing; i=1 finds j=2 and adds "a"; i=3
// finds no slash, so j=4 and it adds "b".
std::vector<std::string> Segments(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // The size check comes first, so std::equal never reads past b. The cast to unsigned char keeps
  // std::tolower defined for bytes above 127.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Writes nothing unless params is non-null. Find calls it first with nullptr, so a route whose
// later segment fails never leaves partial captures in req.params.
bool Matches(const Route& r, const std::vector<std::string>& segs,
             std::map<std::string, std::string>* params) {
  if (r.segments.size() != segs.size()) return false;
  for (size_t i = 0; i < segs.size(); ++i) {
    const std::string& p = r.segments[i];
    if (!p.empty() && p[0] == ':') {
      if (params) (*params)[p.substr(1)] = segs[i];
    } else if (!EqualFold(p, segs[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

void Router::Add(std::string method, std::string pattern, Handler handler, Guard guard) {
  Route r{std::move(method), pattern, Segments(pattern), std::move(handler), std::move(guard)};
  routes_.push_back(std::move(r));
}

Router::Match Router::Find(Request& req) const {
  auto segs = Segments(req.path);
  std::string method = req.method == "HEAD" ? "GET" : req.method;
  std::vector<std::string> allowed;
  for (const auto& r : routes_) {
    // The path is tested before the method, so the Allow list only collects methods of routes
    // whose path fits.
    if (!Matches(r, segs, nullptr)) continue;
    if (r.method == method) {
      // Cleared because the same Request may already hold captures from an earlier Find.
      req.params.clear();
      Matches(r, segs, &req.params);
      req.pattern = r.pattern;
      return Match{&r, 0, {}};
    }
    if (std::find(allowed.begin(), allowed.end(), r.method) == allowed.end()) {
      allowed.push_back(r.method);
      // Each GET route also serves HEAD, so HEAD follows GET in the list. The test's routes give
      // "GET, HEAD, PATCH, DELETE".
      if (r.method == "GET") allowed.push_back("HEAD");
    }
  }
  if (allowed.empty()) return Match{nullptr, 404, {}};
  std::string allow;
  for (const auto& m : allowed) allow += (allow.empty() ? "" : ", ") + m;
  return Match{nullptr, 405, allow};
}

}  // namespace vt::http
