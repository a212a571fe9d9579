/*
 * Rate-limits and delivers alerts. Notify checks and updates the per-key state under the mutex,
 * then logs and calls the dispatch function outside the lock. NewNotifier's dispatch posts each
 * payload from a detached thread through postPayload, which sends the JSON from PayloadJSON.
 * Timestamps are written in local time by RFC3339Nano.
 */
#include "alerts/notifier.h"

#include <fmt/format.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/log.h"

namespace vt::alerts {
namespace {

// Floors toward negative infinity so the fraction is never negative. For -0.25 s, ns is
// -250000000, which becomes secs -1 and frac 750000000.
std::string RFC3339Nano(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1'000'000'000);
  long frac = static_cast<long>(ns % 1'000'000'000);
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    std::string digits = fmt::format("{:09}", frac);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  if (tm.tm_gmtoff == 0) return out + "Z";
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  // The offset is written as ±HH:MM. For example, -19800 s becomes "-05:30".
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, off % 3600 / 60);
}

}  // namespace

std::string PayloadJSON(const Payload& p) {
  // Members in their documented order (nlohmann's ordered_json keeps it).
  nlohmann::ordered_json j;
  j["key"] = p.key;
  j["summary"] = p.summary;
  j["suppressed_since_last"] = p.suppressed_since_last;
  j["at"] = RFC3339Nano(p.at);
  // The replace handler swaps invalid UTF-8 in the summary for replacement characters instead of
  // throwing.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Notifier::Notifier(Dispatch dispatch, std::chrono::nanoseconds cooldown, Clock now)
    : dispatch_(std::move(dispatch)), cooldown_(cooldown), now_(std::move(now)) {}

void Notifier::Notify(const std::string& key, const std::string& summary) {
  auto now = now_();
  int64_t held_back;
  {
    std::lock_guard lock(mu_);
    KeyState& s = state_[key];
    // The first alert for a key always passes, because sent is false. The comparison is strict, so
    // an alert exactly one cooldown after the last send goes out.
    if (s.sent && now - s.last_sent < cooldown_) {
      ++s.suppressed;
      return;
    }
    // The count is read and reset under the same lock, so each held-back alert is reported exactly
    // once. Dispatch runs after the lock is released, so a slow dispatch does not block other
    // keys.
    held_back = s.suppressed;
    s.suppressed = 0;
    s.last_sent = now;
    s.sent = true;
  }
  log::Info("alerts: {} (suppressed since last: {})", summary, held_back);
  if (dispatch_) dispatch_(Payload{key, summary, held_back, now});
}

void postPayload(httpclient::Client& client, const std::string& url, const Payload& p) {
  std::string body = PayloadJSON(p);
  httpclient::Request req;
  req.method = "POST";
  req.url = url;
  req.label = "webhook";  // the URL often embeds a secret token
  req.headers = {{"Content-Type", "application/json"}};
  req.body = body;
  req.max_response_bytes = 0;
  auto resp = client.Do(Context::WithTimeout(Context::Background(), std::chrono::seconds(10)), req);
  if (!resp) {
    log::Info("alerts: post to webhook: {}", resp.error());
    return;
  }
  // Any non-2xx status, including redirects, is only logged.
  if (resp->status >= 300) log::Info("alerts: webhook responded {}", resp->status);
}

std::unique_ptr<Notifier> NewNotifier(const std::string& webhook_url) {
  Notifier::Dispatch dispatch;
  if (!webhook_url.empty()) {
    auto client = std::make_shared<httpclient::Client>(
        httpclient::Options{.timeout = std::chrono::seconds(10), .user_agent = "vantorio-alerts"});
    // The lambda captures the shared client and the URL by value, so the thread keeps them alive
    // after NewNotifier returns. The try/catch matters because an exception escaping a std::thread
    // terminates the process.
    dispatch = [client, webhook_url](const Payload& p) {
      std::thread([client, webhook_url, p] {
        try {
          postPayload(*client, webhook_url, p);
        } catch (const std::exception& e) {
          log::Info("alerts: post to webhook: {}", e.what());
        }
      }).detach();
    };
  }
  return std::make_unique<Notifier>(std::move(dispatch), std::chrono::minutes(15),
                                    [] { return std::chrono::system_clock::now(); });
}

}  // namespace vt::alerts
