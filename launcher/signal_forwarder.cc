// Signals received through a signalfd by one task; forwarding through a
// pidfd where the kernel has one, so that a signal can never reach another
// process that took over the pid of a child just reaped.
#include "launcher/signal_forwarder.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"

namespace velloran {
namespace {

// Turns the blocked signals into records read by one thread: Loop polls the signalfd and the stop
// eventfd and hands what it reads to Forward. Wait puts Attach and Detach around the child's own
// wait, so signal and child may come in either order, and whichever comes second does the sending.
// The lock mu_ guards first_, forwarded_, child_ and childFd_, which both threads use.
sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSendSignal(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

}  // namespace

Result<std::unique_ptr<SignalForwarder>> SignalForwarder::Start() {
  sigset_t set = HandledSignals();
  // Blocking has to come before the signalfd is of use: an unblocked signal would take its normal
  // action instead of waiting to be read.
  if (int e = pthread_sigmask(SIG_BLOCK, &set, nullptr); e != 0) {
    return Fail(Errorf("sigprocmask: %s", ErrnoText(e)));
  }
  std::unique_ptr<SignalForwarder> f(new SignalForwarder());
  f->signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (f->signalFd_ < 0) return Fail(Errorf("signalfd: %s", ErrnoText(errno)));
  f->stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (f->stopFd_ < 0) return Fail(Errorf("eventfd: %s", ErrnoText(errno)));
  // The thread starts last, when both descriptors exist. After an earlier return the destructor
  // finds no thread to join and closes only what was opened.
  f->task_ = std::thread([p = f.get()] { p->Loop(); });
  return f;
}

SignalForwarder::~SignalForwarder() {
  Stop();
  if (signalFd_ >= 0) ::close(signalFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
}

void SignalForwarder::Stop() {
  if (!task_.joinable()) return;
  uint64_t one = 1;
  (void)!::write(stopFd_, &one, sizeof one);
  task_.join();
}

void SignalForwarder::Loop() {
  for (;;) {
    struct pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop event is checked first, so a signal that arrives together with it stays unread.
    if (fds[1].revents) return;
    if (fds[0].revents) {
      struct signalfd_siginfo info;
      if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        Forward(static_cast<int>(info.ssi_signo));
      }
    }
  }
}

void SignalForwarder::Forward(int sig) {
  std::lock_guard lock(mu_);
  if (first_ != 0) return;  // absorbed
  first_ = sig;
  ctx_.Cancel();
  if (child_ > 0) {
    if (childFd_ >= 0) {
      PidfdSendSignal(childFd_, sig);
    } else {
      ::kill(child_, sig);
    }
    forwarded_ = true;
  }
}

int SignalForwarder::received() const {
  std::lock_guard lock(mu_);
  return first_;
}

void SignalForwarder::Attach(pid_t pid) {
  std::lock_guard lock(mu_);
  child_ = pid;
  childFd_ = PidfdOpen(pid);
  // Catches up on a signal that came before the child; forwarded_ keeps it from being sent again
  // to a later child.
  if (first_ != 0 && !forwarded_) {
    if (childFd_ >= 0) {
      PidfdSendSignal(childFd_, first_);
    } else {
      ::kill(child_, first_);
    }
    forwarded_ = true;
  }
}

void SignalForwarder::Detach() {
  std::lock_guard lock(mu_);
  if (childFd_ >= 0) ::close(childFd_);
  childFd_ = -1;
  child_ = -1;
}

Result<ExitStatus> SignalForwarder::Wait(Process& child) {
  Attach(child.pid());
  Result<ExitStatus> status = child.Wait();
  Detach();
  return status;
}

void SignalForwarder::DieOfReceivedSignal() {
  Stop();
  const int sig = received();
  if (sig == 0) ::_exit(1);
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::raise(sig);
  // The raised signal is still blocked and stays pending until this call lets it act with the
  // default action set above. The exit below serves only if the process survives that, with status
  // 143 for SIGTERM (128 + 15).
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::_exit(128 + sig);
}

}  // namespace velloran
