// Test-only driver of windows on an X display, worked and seen as an
// operator works and sees them, for every test that shows real screens or
// dialogs: an Xvfb of the test's own (or the display of the test run),
// xdotool to find windows, press keys in them and wait until they are
// gone, and the system's GTK bindings to save what a window shows.
//
// Windows are found with xdotool's `search` and a query such as
// {"--name", kProgramWindowName} or {"--class", "zenity"}. Where a test
// must tell one screen's window from the next, it tells them apart by the
// process that shows them (NewWindow): the X server reuses window ids, and
// the window of a dialog that has ended may stay listed for a moment after
// the next one appeared; process ids are not reused so soon.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/posix/process.h"
#include "testing/file_test_support.h"

namespace velloran::testing_support {

// The title of every window of the program: its screens and dialogs.
inline constexpr char kProgramWindowName[] = "^VELLORAN 0\\.9\\.0$";

// The arguments of xdotool's `search` that select windows.
using WindowQuery = std::vector<std::string>;

// The windows titled like `pattern` (a regular expression).
inline WindowQuery Titled(const std::string& pattern) { return {"--name", pattern}; }

// The windows of the program.
inline WindowQuery ProgramWindows() { return Titled(kProgramWindowName); }

// An Xvfb on a display number the server picks itself (a fixed number
// could belong to another server, whose windows would then be taken for
// ours). Stopped when destroyed.
class XServer {
 public:
  static Result<std::unique_ptr<XServer>> Start() {
    char pattern[] = "/tmp/velloran-display-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) return Fail(Error("no temporary file for the Xvfb display number"));
    ::close(fd);
    const std::string numberFile = pattern;
    Result<Process> server = Process::Start(
        {{"sh", "-c", "exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>\"$0\"", numberFile},
         std::nullopt, false, true, true});
    if (!server) {
      ::unlink(numberFile.c_str());
      return Fail(Error("Xvfb cannot be started: " + server.error().text()));
    }
    std::unique_ptr<XServer> x(new XServer(std::move(*server)));
    std::string number;
    for (int i = 0; i < 200 && !number.ends_with('\n'); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      number = ReadFile(numberFile);
    }
    ::unlink(numberFile.c_str());
    if (!number.ends_with('\n')) return Fail(Error("the Xvfb started for the test did not come up"));
    number.pop_back();
    x->number_ = number;
    return x;
  }
  ~XServer() {
    server_.Signal(SIGTERM);
    (void)server_.Wait();
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  std::string display() const { return ":" + number_; }
  // The server's socket in the file system.
  std::string socket() const { return "/tmp/.X11-unix/X" + number_; }

 private:
  explicit XServer(Process server) : server_(std::move(server)) {}
  Process server_;
  std::string number_;
};

// Uses the display of the test run, or starts an XServer for this program.
// A test program registers it with ::testing::AddGlobalTestEnvironment and
// fails its tests with `problem` when that is not empty.
class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0') return;
    Result<std::unique_ptr<XServer>> server = XServer::Start();
    if (!server) {
      problem = "no DISPLAY, and " + server.error().text();
      return;
    }
    server_ = std::move(*server);
    ::setenv("DISPLAY", server_->display().c_str(), 1);
  }
  void TearDown() override { server_.reset(); }
  static inline std::string problem;

 private:
  std::unique_ptr<XServer> server_;
};

// Whether windows can be shown and worked: the display is there (see
// DisplayEnvironment) and xdotool is installed.
inline ::testing::AssertionResult DisplayReady() {
  if (!DisplayEnvironment::problem.empty()) return ::testing::AssertionFailure() << DisplayEnvironment::problem;
  if (!LookPath("xdotool")) return ::testing::AssertionFailure() << "xdotool is not installed";
  return ::testing::AssertionSuccess();
}

// Runs xdotool with `args`.
inline Result<RunOutput> Xdo(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return RunCapture(args, "");
}

// Runs xdotool with `args` as one step of a test: fails unless it ran and
// succeeded.
inline Status XdoStep(const std::vector<std::string>& args) {
  Result<RunOutput> run = Xdo(args);
  if (!run) return Fail(run.error());
  if (!run->status.Success()) return Fail(Error("xdotool " + args.front() + ": " + run->err));
  return Ok();
}

// Runs xdotool's `search` for the visible windows that `query` finds.
inline Result<RunOutput> SearchVisible(const WindowQuery& query) {
  std::vector<std::string> args = {"search", "--onlyvisible"};
  args.insert(args.end(), query.begin(), query.end());
  return Xdo(std::move(args));
}

// The first line of a search's output: the window found first.
inline std::string FirstWindow(const std::string& out) { return out.substr(0, out.find('\n')); }

// The visible windows that `query` finds, now.
inline std::vector<std::string> VisibleWindows(const WindowQuery& query) {
  std::vector<std::string> ids;
  Result<RunOutput> run = SearchVisible(query);
  if (!run) return ids;
  std::istringstream lines(run->out);
  for (std::string id; std::getline(lines, id);) {
    if (!id.empty()) ids.push_back(id);
  }
  return ids;
}

// Waits up to a minute for a visible window that `query` finds; the run's
// output lists the windows found (FirstWindow).
inline Result<RunOutput> AwaitWindow(const WindowQuery& query) {
  std::vector<std::string> args = {"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible"};
  args.insert(args.end(), query.begin(), query.end());
  return RunCapture(args, "");
}

// The process that shows a window, "" when unknown.
inline std::string WindowPid(const std::string& window) {
  auto run = Xdo({"getwindowpid", window});
  if (!run || !run->status.Success()) return {};
  return FirstWindow(run->out);
}

// The visible window of a process, once it is shown.
inline std::optional<std::string> WindowOf(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::vector<std::string> found = VisibleWindows({"--pid", std::to_string(pid)});
    if (!found.empty()) return found.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

// A window and the process that shows it.
struct ShownWindow {
  std::string window;
  std::string pid;
};

// Waits up to `limit` for a window found with `query` that belongs to a
// process not in `seen` and that `accept` takes (every process when it is
// empty), and adds that process to `seen`; both fields are "" when none
// appeared.
inline ShownWindow NewWindow(const WindowQuery& query, std::set<std::string>& seen, std::chrono::milliseconds limit,
                             const std::function<bool(const std::string& pid)>& accept = {}) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    for (const std::string& w : VisibleWindows(query)) {
      const std::string pid = WindowPid(w);
      if (pid.empty() || seen.count(pid) || (accept && !accept(pid))) continue;
      seen.insert(pid);
      return {w, pid};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

// Focuses `window` and presses `keys` in it, `delayMs` apart.
inline Status PressKeys(const std::string& window, const std::vector<std::string>& keys, int delayMs = 80) {
  std::vector<std::string> args = {"windowfocus", "--sync", window, "key", "--delay", std::to_string(delayMs)};
  args.insert(args.end(), keys.begin(), keys.end());
  return XdoStep(args);
}

// Focuses `window` and types `text` into its focused control.
inline Status TypeText(const std::string& window, const std::string& text) {
  return XdoStep({"windowfocus", "--sync", window, "type", "--delay", "30", text});
}

// Answers a screen or dialog: presses the first of `keys` (which reaches
// the field), types `text` when there is one, then presses the others.
inline Status PressAndType(const std::string& window, const std::vector<std::string>& keys, const std::string& text,
                           int delayMs = 80) {
  if (keys.empty()) return Ok();
  if (Status pressed = PressKeys(window, {keys.front()}, delayMs); !pressed) return pressed;
  if (!text.empty()) {
    if (Status typed = TypeText(window, text); !typed) return typed;
  }
  if (keys.size() == 1) return Ok();
  return PressKeys(window, std::vector<std::string>(keys.begin() + 1, keys.end()), delayMs);
}

// Waits until no window that `query` finds is shown any more, so that the
// next test finds only its own windows.
inline ::testing::AssertionResult WindowsGone(const WindowQuery& query) {
  for (int i = 0; i < 300; ++i) {
    Result<RunOutput> run = SearchVisible(query);
    if (!run) return ::testing::AssertionFailure() << run.error().text();
    if (run->out.empty()) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ::testing::AssertionFailure() << "a window stays open";
}

// The folder the screenshots of the tests go to: VELLORAN_SCREENSHOT_DIR
// when the environment names one, else the build's screenshot folder (the
// one the test program was built with, or the one below the build folder
// the environment names), else one in the temporary folder.
inline std::string ScreenshotFolder() {
  std::string folder = "/tmp/velloran-screenshots";
  const char* env = std::getenv("VELLORAN_SCREENSHOT_DIR");
  if (env != nullptr && *env != '\0') {
    folder = env;
  } else {
#ifdef VELLORAN_SCREENSHOT_DIR
    folder = VELLORAN_SCREENSHOT_DIR;
#else
    const char* build = std::getenv("VELLORAN_BINARY_DIR");
    if (build != nullptr && *build != '\0') folder = std::string(build) + "/screenshots";
#endif
  }
  std::filesystem::create_directories(folder);
  return folder;
}

// Saves what `window` shows as ScreenshotFolder()/`name` (PNG) through the
// system's GTK bindings, and returns the file's path.
inline Result<std::string> SaveScreenshot(const std::string& window, const std::string& name) {
  constexpr char kCapture[] = R"py(
import sys
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11
display = GdkX11.X11Display.get_default()
window = GdkX11.X11Window.foreign_new_for_display(display, int(sys.argv[1]))
pixbuf = Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())
if pixbuf is None:
    sys.exit("the window could not be captured")
pixbuf.savev(sys.argv[2], "png", [], [])
)py";
  const std::string path = ScreenshotFolder() + "/" + name;
  Result<RunOutput> run = RunCapture({"/usr/bin/python3", "-c", kCapture, window, path}, "");
  if (!run) return Fail(run.error());
  if (!run->status.Success()) return Fail(Error("screenshot " + name + ": " + run->err));
  return path;
}

}  // namespace velloran::testing_support
