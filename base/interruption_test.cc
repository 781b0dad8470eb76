// The program's reaction to SIGINT, SIGTERM and SIGHUP, with real signals
// sent to this test process, and children that end with their program.
// The first signal changes the process for good: one test covers it, after
// the tests that fork.
#include "base/interruption.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/posix/process.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using namespace std::chrono_literals;

ProcessSpec Spec(std::vector<std::string> argv) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  return spec;
}

bool Ended(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (::kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A child started by a program that is then killed ends with it.
TEST(ChildProcesses, EndWhenTheirProgramIsKilled) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    ::close(fds[0]);
    Result<Process> child = Process::Start(Spec({"/bin/sleep", "30"}));
    pid_t pid = child ? child->pid() : -1;
    (void)!::write(fds[1], &pid, sizeof pid);
    ::pause();
    ::_exit(0);
  }
  ::close(fds[1]);
  pid_t child = -1;
  ASSERT_EQ(::read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(fds[0]);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::kill(program, SIGKILL), 0);
  ASSERT_EQ(::waitpid(program, nullptr, 0), program);
  EXPECT_TRUE(Ended(child)) << "the child outlived its program";
}

// A further signal after the first second ends the program at once, with
// the status of the first.
TEST(Interruption, LaterSignalEndsAtOnce) {
  pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    InterruptForTesting(SIGTERM);
    std::this_thread::sleep_for(1100ms);
    InterruptForTesting(SIGINT);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
}


TEST(Interruption, FirstSignalCancelsEndsChildrenAndRefusesNewOnes) {
  HandleInterruptions();
  EXPECT_EQ(InterruptingSignal(), 0);
  EXPECT_EQ(InterruptedExitStatus(SIGINT), 130);

  Context operation = Context::New();
  Context::Registration link = InterruptionContext().OnCancel([operation] { operation.Cancel(); });
  Result<Process> dialog = Process::Start(Spec({"/bin/sleep", "30"}));
  ASSERT_THAT(dialog, IsOk());
  // An opener that hands its work to the desktop is left alone.
  Result<Process> opener = Process::Start(ProcessSpec{{"/bin/sleep", "30"}, std::nullopt, false, false, false, 0});
  ASSERT_THAT(opener, IsOk());

  ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
  EXPECT_TRUE(operation.WaitCanceled(5s)) << "the operation was not canceled";
  EXPECT_EQ(InterruptingSignal(), SIGHUP);
  Result<ExitStatus> ended = dialog->Wait();
  ASSERT_THAT(ended, IsOk());
  EXPECT_EQ(ended->signal, SIGTERM);

  Result<Process> refused = Process::Start(Spec({"/bin/true"}));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(IsError(refused.error(), ProgramEnding()));
  EXPECT_TRUE(IsError(refused.error(), OperationCanceled())) << refused.error().text();
  EXPECT_EQ(refused.error().text(), "fork/exec /bin/true: Program sa ukončuje, ďalší proces sa už nespustí");

  // A repeated signal at once is absorbed (a terminal's interrupt comes
  // through the launcher as well); this process goes on.
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(InterruptingSignal(), SIGHUP);
  EXPECT_EQ(::kill(opener->pid(), 0), 0) << "the opener was ended";
  opener->Signal(SIGKILL);
}

}  // namespace
}  // namespace velloran
