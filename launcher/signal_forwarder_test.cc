// The launcher's signal handling with real signals sent to this test
// program and a real child that counts what reaches it.
#include "launcher/signal_forwarder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "testing/file_test_support.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::TempDir;

// A child that writes "ready", then records every SIGINT and SIGTERM it
// receives, one line each, and ends with status 7 after about two seconds.
Result<Process> StartCounter(const TempDir& tmp) {
  const std::string script =
      "trap 'echo INT >> \"$0/got\"' INT; trap 'echo TERM >> \"$0/got\"' TERM; echo > \"$0/ready\"; "
      "i=0; while [ $i -lt 20 ]; do sleep 0.1; i=$((i+1)); done; exit 7";
  return Process::Start(ProcessSpec{{"sh", "-c", script, tmp.path()}, std::nullopt, false, false, false});
}

void WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(10ms);
}

TEST(SignalForwarder, FirstSignalReachesTheChildOnceLaterOnesAreAbsorbed) {
  TempDir tmp;
  Result<std::unique_ptr<SignalForwarder>> signals = SignalForwarder::Start();
  ASSERT_THAT(signals, IsOk());
  Result<Process> child = StartCounter(tmp);
  ASSERT_THAT(child, IsOk());
  std::thread sender([&] {
    WaitFor([&] { return ::access((tmp / "ready").c_str(), F_OK) == 0; });
    ::kill(::getpid(), SIGTERM);
    std::this_thread::sleep_for(300ms);
    ::kill(::getpid(), SIGTERM);
    ::kill(::getpid(), SIGINT);
  });
  Result<ExitStatus> status = (*signals)->Wait(*child);
  sender.join();
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(status->code, 7);
  EXPECT_EQ(ReadFile(tmp / "got"), "TERM\n");
  EXPECT_EQ((*signals)->received(), SIGTERM);
  EXPECT_TRUE((*signals)->context().Canceled());
}

TEST(SignalForwarder, SignalBeforeTheChildIsPassedOnWhenItIsWaitedFor) {
  TempDir tmp;
  Result<std::unique_ptr<SignalForwarder>> signals = SignalForwarder::Start();
  ASSERT_TRUE(signals);
  ::kill(::getpid(), SIGINT);
  WaitFor([&] { return (*signals)->received() != 0; });
  EXPECT_EQ((*signals)->received(), SIGINT);
  EXPECT_TRUE((*signals)->context().Canceled());

  Result<Process> child = StartCounter(tmp);
  ASSERT_TRUE(child);
  WaitFor([&] { return ::access((tmp / "ready").c_str(), F_OK) == 0; });
  Result<ExitStatus> status = (*signals)->Wait(*child);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 7);
  EXPECT_EQ(ReadFile(tmp / "got"), "INT\n");
}

}  // namespace
}  // namespace velloran
