/*
 * Drives a Cache through an injected clock. It checks that a value is served until load time plus
 * ttl, that keys load separately, and that loader errors are returned without being stored.
 */
#include "ttlcache/ttlcache.h"

#include <gtest/gtest.h>

namespace vt::ttlcache {
namespace {

using namespace std::chrono;

TEST(TTLCacheTest, ServesUntilExpiryAndDoesNotCacheErrors) {
  system_clock::time_point now = sys_days{2025y / March / 7};
  Cache<bool, int> cache(seconds(60), [&] { return now; });
  int loads = 0;
  auto loader = [&]() -> Result<int> { return ++loads; };

  EXPECT_EQ(cache.Get(false, loader).value(), 1);
  now += 59s;
  EXPECT_EQ(cache.Get(false, loader).value(), 1) << "within the lifetime";
  EXPECT_EQ(cache.Get(true, loader).value(), 2) << "keys are separate";
  now += 1s;
  // Now equals load time plus 60s, so the strict t < expires test fails and the loader runs again:
  // loads becomes 3.
  EXPECT_EQ(cache.Get(false, loader).value(), 3) << "expired exactly at load time + ttl";

  auto failing = [&]() -> Result<int> {
    ++loads;
    return Error::New("pool query failed");
  };
  now += 61s;
  EXPECT_FALSE(cache.Get(false, failing));
  EXPECT_FALSE(cache.Get(false, failing)) << "an error is not cached: the loader runs again";
  // Both failing calls ran the loader: 3 successful loads plus 2 failures gives 5.
  EXPECT_EQ(loads, 5);
  EXPECT_EQ(cache.Get(false, loader).value(), 6);
}

}  // namespace
}  // namespace vt::ttlcache
