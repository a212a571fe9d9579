// Fixed-window rate limiting per client key, in process memory.
//
// Thread safety: Apply may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "http/router.h"

namespace vt::http {

class FixedWindowLimiter {
 public:
  using Clock = std::function<int64_t()>;  // whole seconds
  // count_successes false: an answer below 400 gives its count back (the
  // sign-in limiter counts only failed attempts).
  FixedWindowLimiter(int max, std::chrono::seconds window, bool count_successes,
                     std::string refusal, std::function<std::string(const Request&)> key,
                     Clock now = nullptr);

  // The guard: refuses with 429 and Retry-After when the key's budget is
  // spent, otherwise runs next; every answer carries X-RateLimit-* headers.
  Response Apply(Request& req, const Handler& next);

 private:
  struct Window {
    int64_t end = 0;
    int count = 0;
  };
  const int max_;
  const int64_t window_;
  const bool count_successes_;
  const std::string refusal_;
  std::function<std::string(const Request&)> key_;
  Clock now_;
  std::mutex mu_;
  std::map<std::string, Window> windows_;
};

}  // namespace vt::http
