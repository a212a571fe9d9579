// A weighted counting semaphore served in arrival order: a waiter that
// cannot be satisfied yet holds back everyone who came after it, so large
// requests are never starved by a stream of small ones.
//
// Thread safety: all methods may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace vt::media {

class DecodeBudget {
 public:
  explicit DecodeBudget(int64_t capacity);
  int64_t capacity() const { return capacity_; }
  // Blocks until n units (clamped to 1..capacity) are free and every earlier
  // waiter has been served; returns the number taken.
  int64_t Acquire(int64_t n);
  void Release(int64_t n);

  // Units an image of that many pixels takes: ⌈pixels / 50,000,000⌉,
  // at least 1, at most the capacity.
  int64_t UnitsFor(int64_t pixels) const;

  // The process-wide budget: as many units as logical processors, at
  // least 2.
  static DecodeBudget& Process();

 private:
  const int64_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t used_ = 0;
  uint64_t next_ticket_ = 0;  // handed to the next arrival
  std::deque<uint64_t> queue_;
};

// Holds units until destroyed.
class BudgetUnits {
 public:
  BudgetUnits(DecodeBudget& b, int64_t n) : budget_(b), n_(b.Acquire(n)) {}
  ~BudgetUnits() { budget_.Release(n_); }
  BudgetUnits(const BudgetUnits&) = delete;
  BudgetUnits& operator=(const BudgetUnits&) = delete;

 private:
  DecodeBudget& budget_;
  int64_t n_;
};

}  // namespace vt::media
