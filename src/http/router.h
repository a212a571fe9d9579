// Route matching: patterns of fixed segments and ":name" parameters,
// matched case-insensitively with or without a trailing slash, in the order
// added (so fixed segments added first win over parameters). HEAD requests
// match GET routes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http/message.h"

namespace vt::http {

using Handler = std::function<Response(Request&)>;
// A route-level guard: runs before the handler and decides whether to call it.
using Guard = std::function<Response(Request&, const Handler& next)>;

struct Route {
  std::string method;
  std::string pattern;
  std::vector<std::string> segments;
  Handler handler;
  Guard guard;  // may be empty
};

class Router {
 public:
  void Add(std::string method, std::string pattern, Handler handler, Guard guard = nullptr);

  struct Match {
    const Route* route = nullptr;  // null: see status
    int status = 0;                // 404, or 405 with allow
    std::string allow;
  };
  // On success fills req.params and req.pattern.
  Match Find(Request& req) const;

 private:
  std::vector<Route> routes_;
};

}  // namespace vt::http
