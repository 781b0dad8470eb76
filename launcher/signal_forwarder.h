// The launcher's handling of interrupt and termination signals.
//
// Started first thing, it blocks SIGINT, SIGTERM and SIGHUP in the whole
// program (the calling thread's mask is inherited by every thread started
// later; children start with an empty mask) and lets one task receive them
// through a signalfd. The first such signal cancels context() and is
// passed on to the child being waited for through Wait(), at once or as
// soon as one is; every later signal is absorbed. So an interrupted
// unpacking stops at its next read, a running helper program ends, and the
// main program receives the operator's signal once while the launcher
// waits for its end and then removes the runtime folder.
//
// SIGHUP is handled like the other two: closing the terminal must not
// leave an unpacked runtime of several hundred megabytes behind.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/posix/process.h"

namespace velloran {

class SignalForwarder {
 public:
  static Result<std::unique_ptr<SignalForwarder>> Start();
  ~SignalForwarder();
  SignalForwarder(const SignalForwarder&) = delete;
  SignalForwarder& operator=(const SignalForwarder&) = delete;

  // Canceled by the first signal.
  const Context& context() const { return ctx_; }
  // The first signal received, or 0.
  int received() const;

  // Waits for `child` (started by the caller, not yet waited for), passing
  // the first signal on to it.
  Result<ExitStatus> Wait(Process& child);

  // Ends the receiving task. Signals arriving later stay blocked.
  void Stop();

  // Ends the program the way the first signal would have ended it, after
  // the caller has cleaned up: the default action of that signal.
  [[noreturn]] void DieOfReceivedSignal();

 private:
  SignalForwarder() = default;
  void Loop();
  void Attach(pid_t pid);
  void Detach();
  void Forward(int sig);

  int signalFd_ = -1;
  int stopFd_ = -1;
  Context ctx_ = Context::New();
  std::thread task_;
  mutable std::mutex mu_;
  int first_ = 0;
  bool forwarded_ = false;
  pid_t child_ = -1;
  int childFd_ = -1;  // pidfd of the child, immune to the reuse of its pid
};

}  // namespace velloran
