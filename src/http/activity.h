// Counts the owner's requests in progress and the time the last one ended,
// so that the updater can find a quiet moment. Atomic counters only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vt::http {

class Activity {
 public:
  void Begin() { in_flight_.fetch_add(1); }
  void End() {
    in_flight_.fetch_sub(1);
    last_write_.store(NowNanos());
  }
  // No counted request running, and none ended within quiet (or none yet).
  bool Idle(std::chrono::nanoseconds quiet) const {
    if (in_flight_.load() > 0) return false;
    int64_t last = last_write_.load();
    return last == 0 || NowNanos() - last >= quiet.count();
  }
  int64_t in_flight() const { return in_flight_.load(); }
  int64_t last_write() const { return last_write_.load(); }

 private:
  static int64_t NowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::atomic<int64_t> last_write_{0};
  std::atomic<int64_t> in_flight_{0};
};

}  // namespace vt::http
