// Alerts about server errors, rate-limited per key: the first alert of a key
// is logged and dispatched at once; further ones within the cooldown are
// only counted and reported with the next one that goes out.
//
// Thread safety: Notify may be called from any thread; it never blocks on
// the network (deliveries run on their own threads).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "httpclient/client.h"

namespace vt::alerts {

struct Payload {
  std::string key;
  std::string summary;
  int64_t suppressed_since_last = 0;
  std::chrono::system_clock::time_point at;
};

// The webhook body: {"key", "summary", "suppressed_since_last", "at"} with
// "at" in RFC 3339 with local offset and up to nine fractional digits.
std::string PayloadJSON(const Payload& p);

class Notifier {
 public:
  using Dispatch = std::function<void(const Payload&)>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  Notifier(Dispatch dispatch, std::chrono::nanoseconds cooldown, Clock now);

  void Notify(const std::string& key, const std::string& summary);

 private:
  struct KeyState {
    std::chrono::system_clock::time_point last_sent{};
    bool sent = false;
    int64_t suppressed = 0;
  };
  Dispatch dispatch_;
  std::chrono::nanoseconds cooldown_;
  Clock now_;
  std::mutex mu_;
  std::map<std::string, KeyState> state_;
};

// A notifier with a 15-minute cooldown and the wall clock. With a webhook
// URL, each alert is posted from a background thread with a 10-second limit;
// without one, alerts are only logged.
std::unique_ptr<Notifier> NewNotifier(const std::string& webhook_url);

// One delivery attempt; problems are logged, never retried.
void postPayload(httpclient::Client& client, const std::string& url, const Payload& p);

}  // namespace vt::alerts
