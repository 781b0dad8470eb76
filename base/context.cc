// Cancellation state shared between an operation and its canceler.
#include "base/context.h"

namespace velloran {

// The mutex guards the other fields. Callbacks are keyed by the id handed to their Registration,
// so a guard can erase just its own entry.
struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool canceled = false;
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
};

Context Context::New() {
  Context c;
  c.state_ = std::make_shared<State>();
  return c;
}

// An empty state_ is what marks this context; the methods test for it before they lock.
Context Context::Background() { return Context(); }

bool Context::Canceled() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->canceled;
}

Status Context::Err() const {
  if (Canceled()) return Fail(OperationCanceled());
  return Ok();
}

void Context::Cancel() const {
  if (!state_) return;
  std::map<uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(state_->mu);
    if (state_->canceled) return;
    state_->canceled = true;
    // Swapping the map out under the lock and running it after release lets a callback call back
    // into this context without deadlocking on the mutex.
    callbacks.swap(state_->callbacks);
  }
  state_->cv.notify_all();
  for (auto& [id, fn] : callbacks) fn();
}

bool Context::WaitCanceled(std::chrono::milliseconds timeout) const {
  if (!state_) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  std::unique_lock lock(state_->mu);
  // The predicate covers spurious wake-ups and a cancel that came before the wait.
  return state_->cv.wait_for(lock, timeout, [&] { return state_->canceled; });
}

Context::Registration Context::OnCancel(std::function<void()> fn) const {
  Registration reg;
  if (!state_) return reg;
  {
    std::lock_guard lock(state_->mu);
    // Test and insert share one lock, so a concurrent Cancel() either takes this callback in its
    // swap or has already set the flag, and then fn runs below.
    if (!state_->canceled) {
      reg.id_ = state_->next_id++;
      state_->callbacks.emplace(reg.id_, std::move(fn));
      reg.state_ = state_;
      return reg;
    }
  }
  fn();
  return reg;
}

Context::Registration::Registration(Registration&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) {}

Context::Registration& Context::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    this->~Registration();
    state_ = std::move(o.state_);
    id_ = o.id_;
  }
  return *this;
}

Context::Registration::~Registration() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->callbacks.erase(id_);
  state_.reset();
}

}  // namespace velloran
