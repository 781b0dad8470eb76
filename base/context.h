// The cancellation token of one operation.
//
// A Context is shared by the work of one operation and whoever may cancel
// it (the progress window's watcher, a test). Once canceled it stays
// canceled and Err() yields OperationCanceled(). Background() is never
// canceled; command-line tasks and short internal steps use it. Callbacks
// registered with OnCancel run once, on the canceling thread, so that a
// blocked dialog can be closed when its operation is canceled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/error.h"

namespace velloran {

class Context {
  struct State;

 public:
  // A new cancellable context.
  static Context New();
  // The context that is never canceled.
  static Context Background();

  bool Canceled() const;
  // Ok() while not canceled, else the OperationCanceled() error.
  Status Err() const;
  // Cancels; idempotent and safe from any thread. No-op on Background().
  void Cancel() const;
  // Waits until canceled or the timeout passes; returns whether canceled.
  bool WaitCanceled(std::chrono::milliseconds timeout) const;

  // Runs `fn` when the context is canceled (at once when it already is).
  // The returned guard unregisters the callback when destroyed.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept;
    Registration& operator=(Registration&&) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class Context;
    std::shared_ptr<Context::State> state_;
    uint64_t id_ = 0;
  };
  [[nodiscard]] Registration OnCancel(std::function<void()> fn) const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velloran
