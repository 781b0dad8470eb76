// The Zenity progress window and the task that feeds it.
//
// One task owns the Zenity process: it writes the lines it is handed and
// watches the process through a pidfd, so that the end of the window is
// seen at once even while nothing is written, and the process is reaped by
// the same task that writes to it. A Close() ends standard input first and
// then terminates the dialog (Zenity keeps its window open at the end of
// its input), escalating to SIGKILL if it does not go.
//
// Text lines: Zenity reads "#text" lines, strips surrounding blanks and
// unescapes C escapes (g_strcompress) before showing the text as plain
// text; so a line break travels as "\n" and a backslash as "\\".
#include "ui/progress_window.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
// glibc 2.36 declares the pidfd calls without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/format.h"
#include "ui/zenity.h"

namespace velloran {

namespace {

constexpr int kTerminateGraceMs = 3000;

// Waits until `pidfd` reports the end of its process or `timeoutMs` passes.
bool WaitExit(int pidfd, int timeoutMs) {
  struct pollfd p = {pidfd, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

}  // namespace

struct ProgressWindow::Shared {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::string pending;  // lines not yet taken by the task
  uint64_t submitted = 0;
  uint64_t accepted = 0;
  bool closeRequested = false;
  bool ended = false;
  std::optional<ExitStatus> status;
  Context endSignal = Context::New();
  int wakeFd = -1;
  int pidFd = -1;

  ~Shared() {
    if (wakeFd >= 0) ::close(wakeFd);
    if (pidFd >= 0) ::close(pidFd);
  }
  void Wake() const {
    uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
  }
};

std::string ProgressTextLine(std::string_view text) {
  std::string line = "#";
  for (char c : text) {
    switch (c) {
      case '\\':
        line += "\\\\";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      default:
        line += c;
    }
  }
  line += '\n';
  return line;
}

Result<std::unique_ptr<ProgressWindow>> ProgressWindow::Open(const ProgressWindowOptions& options) {
  ProcessSpec spec;
  spec.argv = {std::string(kZenityProgram), "--progress", ZenityTitleArgument(options.title),
               Sprintf("--width=%d", options.width), "--percentage=0",
               // Empty rather than Zenity's own English "Running..." until the
               // first update arrives.
               "--text="};
  if (!options.iconPath.empty()) spec.argv.push_back("--window-icon=" + options.iconPath);
  if (!options.cancelLabel.empty()) spec.argv.push_back("--cancel-label=" + options.cancelLabel);
  spec.env = ZenityEnvironment();
  spec.pipeStdin = true;

  auto shared = std::make_shared<Shared>();
  shared->wakeFd = ::eventfd(0, EFD_CLOEXEC);
  if (shared->wakeFd < 0) return Fail(Errorf("eventfd: %s", ErrnoText(errno)));
  Process process = VL_TRY(Process::Start(std::move(spec)));
  shared->pidFd = ::pidfd_open(process.pid(), 0);
  if (shared->pidFd < 0) return Fail(Errorf("pidfd_open: %s", ErrnoText(errno)));

  std::unique_ptr<ProgressWindow> window(new ProgressWindow());
  window->shared_ = shared;
  window->maximum_ = std::max(1, options.maximum);
  window->feeder_ = std::thread([shared, process = std::move(process)]() mutable {
    Shared& s = *shared;
    bool closing = false;
    bool exited = false;
    bool inputBroken = false;
    while (!exited && !closing) {
      struct pollfd fds[2] = {{s.pidFd, POLLIN, 0}, {s.wakeFd, POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;  // cannot watch any more: end the window
      }
      if (fds[0].revents != 0) {
        exited = true;
        break;
      }
      uint64_t count;
      (void)!::read(s.wakeFd, &count, sizeof count);
      std::string lines;
      uint64_t upTo;
      {
        std::lock_guard lock(s.mu);
        closing = s.closeRequested;
        lines.swap(s.pending);
        upTo = s.submitted;
      }
      // A failed write means the dialog stopped reading: it is ending, and
      // the pidfd will say so.
      if (!lines.empty() && !inputBroken && !process.WriteStdin(lines)) inputBroken = true;
      {
        std::lock_guard lock(s.mu);
        s.accepted = upTo;
      }
      s.cv.notify_all();
    }
    if (!exited) {
      process.CloseStdin();
      process.Signal(SIGTERM);
      if (!WaitExit(s.pidFd, kTerminateGraceMs)) process.Signal(SIGKILL);
    }
    Result<ExitStatus> status = process.Wait();
    {
      std::lock_guard lock(s.mu);
      s.ended = true;
      s.status = status ? *status : ExitStatus{-1, 0};
    }
    s.cv.notify_all();
    s.endSignal.Cancel();
  });
  return window;
}

ProgressWindow::~ProgressWindow() { Close(); }

void ProgressWindow::Submit(std::string lines) {
  Shared& s = *shared_;
  std::unique_lock lock(s.mu);
  if (s.ended || s.closeRequested) return;
  s.pending += lines;
  uint64_t mine = ++s.submitted;
  s.Wake();
  s.cv.wait(lock, [&] { return s.ended || s.accepted >= mine; });
}

void ProgressWindow::Set(std::string_view text, int value) {
  int clamped = std::clamp(value, 0, maximum_);
  int percent = static_cast<int>(int64_t{clamped} * 100 / maximum_);
  Submit(ProgressTextLine(text) + Sprintf("%d\n", percent));
}

void ProgressWindow::Complete() { Submit("100\n"); }

void ProgressWindow::Close() {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mu);
    shared_->closeRequested = true;
  }
  shared_->Wake();
  if (feeder_.joinable()) feeder_.join();
}

bool ProgressWindow::Ended() const {
  std::lock_guard lock(shared_->mu);
  return shared_->ended;
}

bool ProgressWindow::WaitEnded(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mu);
  return shared_->cv.wait_for(lock, timeout, [&] { return shared_->ended; });
}

Context::Registration ProgressWindow::OnEnded(std::function<void()> fn) const {
  return shared_->endSignal.OnCancel(std::move(fn));
}

std::optional<ExitStatus> ProgressWindow::EndStatus() const {
  std::lock_guard lock(shared_->mu);
  return shared_->status;
}

}  // namespace velloran
