// A small time-to-live cache with a loader: values are kept for a fixed
// lifetime and loaded again on the first request after they expire.
//
// Thread safety: Get may be called from any thread. The lock is never held
// while a loader runs; callers that miss the same key at the same time each
// load, and the last to store wins. Expired entries are swept on a miss.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "base/error.h"

namespace vt::ttlcache {

template <class K, class V>
class Cache {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit Cache(std::chrono::nanoseconds ttl, Clock now = nullptr)
      : ttl_(ttl), now_(now ? std::move(now) : [] { return std::chrono::system_clock::now(); }) {}

  // The cached value of key, or loader()'s when there is none or it
  // expired. A loader error is returned and nothing is stored.
  Result<V> Get(const K& key, const std::function<Result<V>()>& loader) {
    const auto t = now_();
    {
      std::lock_guard lock(mu_);
      auto it = entries_.find(key);
      if (it != entries_.end() && t < it->second.expires) return it->second.value;
    }
    Result<V> loaded = loader();
    if (!loaded) return loaded;
    std::lock_guard lock(mu_);
    std::erase_if(entries_, [&](const auto& e) { return !(e.second.expires > t); });
    entries_.insert_or_assign(key, Entry{*loaded, t + ttl_});
    return loaded;
  }

 private:
  struct Entry {
    V value;
    std::chrono::system_clock::time_point expires;
  };
  const std::chrono::nanoseconds ttl_;
  Clock now_;
  std::mutex mu_;
  std::map<K, Entry> entries_;
};

}  // namespace vt::ttlcache
