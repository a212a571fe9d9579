/*
 * Implements DecodeBudget as a ticket queue under one mutex. Acquire takes a ticket, waits until
 * that ticket is at the front and enough units are free, then takes the units and wakes the rest.
 * Release returns units and wakes all waiters so they recheck.
 */
#include "media/budget.h"

#include <algorithm>
#include <thread>

namespace vt::media {

DecodeBudget::DecodeBudget(int64_t capacity) : capacity_(std::max<int64_t>(capacity, 1)) {}

int64_t DecodeBudget::UnitsFor(int64_t pixels) const {
  // For example, 120,000,000 pixels gives (120,000,000 + 49,999,999) / 50,000,000 = 3 units, while
  // 0 pixels gives 0, which is clamped up to 1.
  int64_t units = (pixels + 49'999'999) / 50'000'000;
  return std::clamp<int64_t>(units, 1, capacity_);
}

int64_t DecodeBudget::Acquire(int64_t n) {
  n = std::clamp<int64_t>(n, 1, capacity_);
  std::unique_lock lock(mu_);
  const uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  cv_.wait(lock, [&] { return queue_.front() == ticket && capacity_ - used_ >= n; });
  queue_.pop_front();
  used_ += n;
  // The next in line may fit in what is left.
  cv_.notify_all();
  return n;
}

void DecodeBudget::Release(int64_t n) {
  {
    std::lock_guard lock(mu_);
    used_ -= n;
  }
  cv_.notify_all();
}

DecodeBudget& DecodeBudget::Process() {
  static DecodeBudget budget(
      std::max<int64_t>(2, static_cast<int64_t>(std::thread::hardware_concurrency())));
  return budget;
}

}  // namespace vt::media
