// Cancellation for blocking operations.
//
// A Context is a cheap, copyable handle; copies share one state. A context is
// done when it (or an ancestor) is cancelled or its deadline has passed; Err()
// then tells which, as one of the two sentinels below. Blocking operations
// (the database writer's hand-over, outgoing HTTP calls, waits on queues)
// take a const Context& and give up when it is done.
//
// Deadlines are checked, not timed: nothing wakes a waiter when a deadline
// passes, so waiters wait with a time limit of Deadline() and register
// OnCancel() for explicit cancellation.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace vt {

inline const Error kErrCanceled = Error::New("context canceled");
inline const Error kErrDeadlineExceeded = Error::New("context deadline exceeded");

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // Never cancelled, no deadline.
  static Context Background();
  // A child that can be cancelled on its own and ends with its parent.
  static Context WithCancel(const Context& parent);
  // A child that is also done once the deadline (capped by the parent's) passes.
  static Context WithDeadline(const Context& parent, Clock::time_point deadline);
  static Context WithTimeout(const Context& parent, Clock::duration timeout);

  // Cancels this context and every context derived from it. Idempotent; a
  // no-op on Background().
  void Cancel() const;

  // Empty while the context is live; kErrCanceled or kErrDeadlineExceeded after.
  std::optional<Error> Err() const;
  bool Done() const { return Err().has_value(); }

  // The effective deadline, if any.
  std::optional<Clock::time_point> Deadline() const;

  // Unregisters its callback when destroyed.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class Context;
    struct State;
    Registration(std::weak_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
    void Reset();
    std::weak_ptr<State> state_;
    uint64_t id_ = 0;
  };

  // Runs fn once when this context is cancelled (on the cancelling thread),
  // or at once if it already is. Not called for a passed deadline. fn must
  // own whatever it touches: it may run while the Registration is being
  // destroyed on another thread.
  [[nodiscard]] Registration OnCancel(std::function<void()> fn) const;

 private:
  using State = Registration::State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static Context Derive(const Context& parent, std::optional<Clock::time_point> deadline);

  std::shared_ptr<State> state_;
};

}  // namespace vt
