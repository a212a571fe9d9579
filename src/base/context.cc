/*
 * Implements Context as a tree of shared State objects. Each derived state holds a strong pointer
 * to its parent and a Registration in the parent's callback map; that callback cancels the child
 * through a weak pointer. Cancel sets err and runs the swapped-out callbacks outside the lock, so
 * cancellation cascades down the tree. Err checks the stored error first, then compares the
 * deadline with the clock. A Registration removes its entry by id when reset or destroyed, but
 * only while the state still exists.
 */
#include "base/context.h"

#include <map>
#include <mutex>
#include <vector>

namespace vt {

struct Context::Registration::State {
  std::mutex mu;
  bool cancelable = true;
  std::optional<Error> err;
  std::optional<Clock::time_point> deadline;
  // Ids start at 1 because an id of 0 marks an empty Registration.
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  // Keeps the parent alive and unregisters from it when this state dies.
  std::shared_ptr<State> parent;
  // Members are destroyed in reverse order, so parent_registration unregisters before parent is
  // released, while the parent state is still alive.
  Registration parent_registration;
};

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // Reset drops this object's own callback first, before it takes over other's.
    Reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

Context::Registration::~Registration() { Reset(); }

void Context::Registration::Reset() {
  if (id_ == 0) return;
  // If lock() fails, the state is already gone and there is nothing left to unregister.
  if (auto s = state_.lock()) {
    std::lock_guard lock(s->mu);
    s->callbacks.erase(id_);
  }
  id_ = 0;
  state_.reset();
}

Context Context::Background() {
  // One non-cancelable state is shared by every Background context; Cancel and OnCancel return
  // early on it, so callbacks never pile up there.
  static const std::shared_ptr<State> background = [] {
    auto s = std::make_shared<State>();
    s->cancelable = false;
    return s;
  }();
  return Context(background);
}

Context Context::Derive(const Context& parent, std::optional<Clock::time_point> deadline) {
  auto s = std::make_shared<State>();
  auto parent_deadline = parent.Deadline();
  // Example: a parent deadline of 1h and a requested 10h give the child 1h; with no requested
  // deadline, the child takes the parent's.
  if (parent_deadline && (!deadline || *parent_deadline < *deadline)) deadline = parent_deadline;
  s->deadline = deadline;
  s->parent = parent.state_;
  std::weak_ptr<State> weak = s;
  // The callback holds only a weak pointer, because the child already holds its parent, and a
  // strong pointer back would form a cycle that is never freed.
  s->parent_registration = parent.OnCancel([weak] {
    if (auto child = weak.lock()) Context(child).Cancel();
  });
  return Context(s);
}

Context Context::WithCancel(const Context& parent) { return Derive(parent, std::nullopt); }

Context Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  return Derive(parent, deadline);
}

Context Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return Derive(parent, Clock::now() + timeout);
}

void Context::Cancel() const {
  std::map<uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->cancelable || state_->err) return;
    state_->err = kErrCanceled;
    // err is set before the callbacks are swapped out, so later Cancel calls return early; the
    // callbacks run after the lock is released, so they can cancel children or use this context
    // without deadlocking on mu.
    callbacks.swap(state_->callbacks);
  }
  for (auto& [id, fn] : callbacks) fn();
}

std::optional<Error> Context::Err() const {
  std::lock_guard lock(state_->mu);
  if (state_->err) return state_->err;
  if (state_->deadline && Clock::now() >= *state_->deadline) return kErrDeadlineExceeded;
  return std::nullopt;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

Context::Registration Context::OnCancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->cancelable) return Registration();
    if (!state_->err) {
      uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
      return Registration(state_, id);
    }
  }
  // fn runs outside the lock, so it may call back into this context.
  fn();
  return Registration();
}

}  // namespace vt
