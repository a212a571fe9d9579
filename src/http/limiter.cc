/*
 * Each key gets a counter and a window end, kept in a map under one mutex; Apply either refuses
 * with 429 or calls the next handler. A key's window opens on its first request and restarts on
 * the first request at or after its end, not on a fixed grid shared by all keys.
 */
#include "http/limiter.h"

#include "http/api.h"

namespace vt::http {

FixedWindowLimiter::FixedWindowLimiter(int max, std::chrono::seconds window, bool count_successes,
                                       std::string refusal,
                                       std::function<std::string(const Request&)> key, Clock now)
    : max_(max),
      window_(window.count()),
      count_successes_(count_successes),
      refusal_(std::move(refusal)),
      key_(std::move(key)),
      now_(now ? std::move(now) : [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
      }) {}

Response FixedWindowLimiter::Apply(Request& req, const Handler& next) {
  const std::string key = key_(req);
  int64_t now = now_();
  int64_t window_end;
  int count;
  bool refused;
  {
    std::lock_guard lock(mu_);
    Window& w = windows_[key];
    if (w.end == 0 || now >= w.end) {
      w.count = 0;
      w.end = now + window_;
    }
    // The decision comes before the increment, and refused requests still count; e.g. with max 120
    // the 121st request sees 120, is refused and leaves 121.
    refused = w.count >= max_;
    ++w.count;
    window_end = w.end;
    count = w.count;
  }
  auto headers = [&](Response& r, int current) {
    r.Set("X-RateLimit-Limit", std::to_string(max_));
    r.Set("X-RateLimit-Remaining", std::to_string(std::max(0, max_ - current)));
    r.Set("X-RateLimit-Reset", std::to_string(std::max<int64_t>(0, window_end - now_())));
  };
  if (refused) {
    Response r = FrameworkError(429, refusal_);
    r.Set("Retry-After", std::to_string(std::max<int64_t>(0, window_end - now)));
    headers(r, count);
    return r;
  }
  // The handler runs outside the lock, so a slow handler does not hold up other keys.
  Response r = next(req);
  if (!count_successes_ && r.status < 400) {
    std::lock_guard lock(mu_);
    Window& w = windows_[key];
    // The refund applies only while the window that counted this request is still current, so a
    // success finishing after a reset does not lower the new window's count.
    if (w.end == window_end && w.count > 0) --w.count;
    count = w.count;
  }
  headers(r, count);
  return r;
}

}  // namespace vt::http
