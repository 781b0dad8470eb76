// One Zenity process per dialog, terminated when its operation is canceled.
//
// The process is signalled through a pidfd rather than its pid: the
// cancellation may come from another thread at any moment, also just after
// the dialog has ended and been reaped, and a pidfd can never reach an
// unrelated process that has since been given the same pid. The dialog
// gets this program's environment without Zenity's exit-code variables.
#include "ui/zenity.h"

#include <signal.h>
// glibc 2.36 declares the pidfd calls without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <unistd.h>

#include <array>
#include <memory>

#include "base/format.h"
#include "base/interruption.h"
#include "ui/identity.h"

extern char** environ;

namespace velloran {

namespace {

constexpr std::array<std::string_view, 6> kExitCodeVariables = {
    "ZENITY_OK=", "ZENITY_CANCEL=", "ZENITY_ESC=", "ZENITY_ERROR=", "ZENITY_EXTRA=", "ZENITY_TIMEOUT=",
};

// A pidfd shared by the canceling callback and the waiting thread; closed by
// whichever lets go last.
class ProcessHandle {
 public:
  explicit ProcessHandle(pid_t pid) : pid_(pid), fd_(::pidfd_open(pid, 0)) {}
  ~ProcessHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  void Terminate() const {
    if (fd_ >= 0) {
      ::pidfd_send_signal(fd_, SIGTERM, nullptr, 0);
    } else {
      // Kernels without pidfds: the pid could in theory be reused in the
      // instant between the reap and the drop of the registration.
      ::kill(pid_, SIGTERM);
    }
  }

 private:
  pid_t pid_;
  int fd_;
};

}  // namespace

std::string ZenityTitleArgument(std::string_view title) {
  return "--title=" + std::string(title.empty() ? kProgramTitle : title);
}

std::vector<std::string> ZenityEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool renumbers = false;
    for (std::string_view prefix : kExitCodeVariables) renumbers = renumbers || entry.starts_with(prefix);
    if (!renumbers) env.emplace_back(entry);
  }
  return env;
}

Result<ZenityAnswer> RunZenity(const std::vector<std::string>& args, const Context* ctx) {
  if (ctx != nullptr && ctx->Canceled()) return Fail(OperationCanceled());
  ProcessSpec spec;
  spec.argv.push_back(std::string(kZenityProgram));
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = ZenityEnvironment();
  spec.captureStdout = true;
  spec.captureStderr = true;
  Process process = VL_TRY(Process::Start(std::move(spec)));

  Context::Registration closeOnCancel;
  if (ctx != nullptr) {
    auto handle = std::make_shared<const ProcessHandle>(process.pid());
    closeOnCancel = ctx->OnCancel([handle] { handle->Terminate(); });
  }
  Result<ExitStatus> status = process.Wait();
  closeOnCancel = Context::Registration();
  if (ctx != nullptr && ctx->Canceled()) return Fail(OperationCanceled());
  if (!status) return Fail(status.error());
  // Ended by the program's own end after a signal: nothing failed.
  if (status->signal != 0 && InterruptingSignal() != 0) return Fail(ProgramEnding());
  return ZenityAnswer{*status, process.capturedStdout(), process.capturedStderr()};
}

Error ZenityFailure(const ExitStatus& status, std::string_view err) {
  std::string_view rest = err;
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' ')) rest.remove_suffix(1);
  size_t nl = rest.rfind('\n');
  std::string_view last = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
  if (last.empty()) return Errorf("Dialóg Zenity zlyhal: %s", status.Text());
  return Errorf("Dialóg Zenity zlyhal: %s: %s", status.Text(), last);
}

}  // namespace velloran
