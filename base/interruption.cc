// One task receives SIGINT, SIGTERM and SIGHUP through a self-pipe.
//
// The three signals are blocked in every thread but the receiving task, so
// no system call of the program's work is interrupted by them. Their
// handler only writes the signal's number into a pipe (a thread the
// program did not start, with its own mask, may run it as well); the task
// reads the pipe and reacts on its own stack, where locks and the
// cancellation callbacks may be used.
#include "base/interruption.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/posix/process.h"

namespace velloran {
namespace {

constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::chrono::seconds kRepeatGrace{1};

int gPipe[2] = {-1, -1};
std::atomic<int> gSignal{0};
std::atomic<int64_t> gFirstAt{0};  // steady-clock nanoseconds of the first signal

const Context& TheContext() {
  static const Context* ctx = new Context(Context::New());  // outlives every thread
  return *ctx;
}

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

extern "C" void WriteSignalToPipe(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  (void)!::write(gPipe[1], &byte, 1);
  errno = saved;
}

sigset_t HandledSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kHandled) sigaddset(&set, sig);
  return set;
}

void React(int sig) {
  int expected = 0;
  if (gSignal.compare_exchange_strong(expected, sig)) {
    gFirstAt = Now();
    // The operation's own cancel paths first, so that the dialogs bound to
    // it end as canceled; then every other child, and no new one.
    TheContext().Cancel();
    EndChildrenForShutdown();
    return;
  }
  if (Now() - gFirstAt.load() >= std::chrono::nanoseconds(kRepeatGrace).count()) {
    ::_exit(InterruptedExitStatus(expected));
  }
}

void ReceiveLoop() {
  sigset_t set = HandledSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  for (;;) {
    unsigned char byte = 0;
    ssize_t n = ::read(gPipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    React(byte);
  }
}

}  // namespace

void HandleInterruptions() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  if (::pipe2(gPipe, O_CLOEXEC) != 0) return;  // without the pipe the signals keep their default
  ::fcntl(gPipe[1], F_SETFL, ::fcntl(gPipe[1], F_GETFL) | O_NONBLOCK);
  sigset_t set = HandledSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  struct sigaction sa {};
  sa.sa_handler = WriteSignalToPipe;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : kHandled) {
    struct sigaction previous {};
    ::sigaction(sig, nullptr, &previous);
    // A signal the program was started to ignore (nohup) stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
  std::thread(ReceiveLoop).detach();
}

int InterruptingSignal() { return gSignal.load(); }

const Context& InterruptionContext() { return TheContext(); }

int InterruptedExitStatus(int signal) { return 128 + signal; }

void InterruptForTesting(int signal) { React(signal); }

}  // namespace velloran
