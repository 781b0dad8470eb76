// Test-only driver of windows on an X display, worked as an operator works
// them, for every test that shows real screens or dialogs: a display for
// the whole test program, and xdotool to find windows, press keys in them
// and wait until they are gone.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "format/file_test_support.h"

namespace velloran::testing_support {

// The title of every window of the program.
inline constexpr char kProgramWindowName[] = "^VELLORAN 0\\.9\\.0$";

// Uses the display of the test run, or starts an Xvfb for this program on
// a display number the server picks itself (a fixed number could belong to
// another server, whose windows would then be taken for ours). A test
// program registers it with ::testing::AddGlobalTestEnvironment and fails
// its tests with `problem` when that is not empty.
class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0') return;
    char pattern[] = "/tmp/velloran-display-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) {
      problem = "no DISPLAY and no temporary file for the Xvfb display number";
      return;
    }
    ::close(fd);
    const std::string numberFile = pattern;
    auto server = Process::Start(
        {{"sh", "-c", "exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>\"$0\"", numberFile},
         std::nullopt, false, true, true});
    if (!server) {
      problem = "no DISPLAY and Xvfb cannot be started: " + server.error().text();
      return;
    }
    server_ = std::make_unique<Process>(std::move(*server));
    std::string number;
    for (int i = 0; i < 200 && !number.ends_with('\n'); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      number = ReadFile(numberFile);
    }
    ::unlink(numberFile.c_str());
    if (!number.ends_with('\n')) {
      problem = "no DISPLAY and the Xvfb started for the test did not come up";
      return;
    }
    number.pop_back();
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  void TearDown() override {
    if (server_) {
      server_->Signal(SIGTERM);
      (void)server_->Wait();
    }
  }
  static inline std::string problem;

 private:
  std::unique_ptr<Process> server_;
};

// Runs xdotool with `args`.
inline Result<RunOutput> Xdo(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return RunCapture(args, "");
}

// The first line of a search's output: the window found first.
inline std::string FirstWindow(const std::string& out) { return out.substr(0, out.find('\n')); }

// Waits up to a minute for a visible window titled like `name`; the run's
// output lists the windows found (FirstWindow).
inline Result<RunOutput> AwaitWindow(const std::string& name) {
  return RunCapture({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name", name}, "");
}

// The visible windows titled like `name`, now.
inline std::vector<std::string> VisibleWindows(const std::string& name) {
  std::vector<std::string> ids;
  auto run = Xdo({"search", "--onlyvisible", "--name", name});
  if (!run) return ids;
  std::istringstream lines(run->out);
  for (std::string id; std::getline(lines, id);) {
    if (!id.empty()) ids.push_back(id);
  }
  return ids;
}

// The process that shows a window, "" when unknown.
inline std::string WindowPid(const std::string& window) {
  auto run = Xdo({"getwindowpid", window});
  if (!run || !run->status.Success()) return {};
  return FirstWindow(run->out);
}

// The visible window of a process, once it is shown.
inline std::optional<std::string> WindowOf(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto found = Xdo({"search", "--onlyvisible", "--pid", std::to_string(pid)});
    if (found && found->status.Success() && !found->out.empty()) return FirstWindow(found->out);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// Focuses `window` and presses `keys` in it, `delayMs` apart.
inline Result<RunOutput> PressKeys(const std::string& window, const std::vector<std::string>& keys, int delayMs) {
  std::vector<std::string> args = {"windowfocus", "--sync", window, "key", "--delay", std::to_string(delayMs)};
  args.insert(args.end(), keys.begin(), keys.end());
  return Xdo(std::move(args));
}

// Waits until no window titled like `name` is shown any more, so that the
// next test finds only its own windows.
inline ::testing::AssertionResult WindowsGone(const std::string& name) {
  for (int i = 0; i < 300; ++i) {
    Result<RunOutput> run = Xdo({"search", "--onlyvisible", "--name", name});
    if (!run) return ::testing::AssertionFailure() << run.error().text();
    if (run->out.empty()) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ::testing::AssertionFailure() << "a window of the program stays open";
}

}  // namespace velloran::testing_support
