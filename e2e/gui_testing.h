// Test-only helpers of the GUI tests: an Xvfb of the test's own, and the
// windows on it found, operated and photographed from outside, with
// xdotool and the system's Python GTK bindings, as an operator would see
// them.
//
// Windows are told apart by the process that shows them: the X server
// reuses window ids, and the window of a dialog that has ended may stay
// listed for a moment after the next one appeared; process ids are not
// reused so soon.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "format/file_test_support.h"

namespace velloran::e2e {

// Title of every window of the program: its screens and dialogs.
inline constexpr char kProgramWindow[] = "^VELLORAN 0\\.9\\.0$";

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
      number = testing_support::ReadFile(numberFile);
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

  std::string display() const { return ":" + number_; }
  // The server's socket in the file system.
  std::string socket() const { return "/tmp/.X11-unix/X" + number_; }

 private:
  explicit XServer(Process server) : server_(std::move(server)) {}
  Process server_;
  std::string number_;
};

inline Result<RunOutput> Xdo(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return RunCapture(args, "");
}

// The visible windows that xdotool's `search` finds with `query` (for
// example {"--name", kProgramWindow} or {"--class", "zenity"}).
inline std::vector<std::string> VisibleWindows(const std::vector<std::string>& query) {
  std::vector<std::string> args = {"search", "--onlyvisible"};
  args.insert(args.end(), query.begin(), query.end());
  std::vector<std::string> ids;
  auto run = Xdo(args);
  if (!run) return ids;
  std::istringstream lines(run->out);
  for (std::string id; std::getline(lines, id);) {
    if (!id.empty()) ids.push_back(id);
  }
  return ids;
}

// The process that shows a window.
inline std::string WindowPid(const std::string& window) {
  auto run = Xdo({"getwindowpid", window});
  if (!run || !run->status.Success()) return {};
  return run->out.substr(0, run->out.find('\n'));
}

// Waits up to `timeout` for a window found with `query` that belongs to a
// process not in `seen`, and adds that process; empty when none appeared.
inline std::string NewWindow(const std::vector<std::string>& query, std::set<std::string>& seen,
                             std::chrono::seconds timeout = std::chrono::seconds(90)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    for (const std::string& w : VisibleWindows(query)) {
      const std::string pid = WindowPid(w);
      if (!pid.empty() && seen.insert(pid).second) return w;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

// Presses `keys` in `window` (focused first), then types `text` if any.
inline Status Press(const std::string& window, const std::vector<std::string>& keys, const std::string& text = "") {
  std::vector<std::string> args = {"windowfocus", "--sync", window, "key", "--delay", "80"};
  args.insert(args.end(), keys.begin(), keys.end());
  auto run = Xdo(args);
  if (!run) return Fail(run.error());
  if (!run->status.Success()) return Fail(Error("xdotool key: " + run->err));
  if (!text.empty()) {
    run = Xdo({"type", "--delay", "30", text});
    if (!run) return Fail(run.error());
    if (!run->status.Success()) return Fail(Error("xdotool type: " + run->err));
  }
  return Ok();
}

// Waits until no window found with `query` is visible.
inline bool WindowsGone(const std::vector<std::string>& query, int tenthsOfSeconds = 300) {
  for (int i = 0; i < tenthsOfSeconds; ++i) {
    if (VisibleWindows(query).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The folder of the screenshots: VELLORAN_SCREENSHOT_DIR, else
// "screenshots" in the build folder, else one in the temporary folder.
inline std::string ScreenshotDir() {
  const char* dir = std::getenv("VELLORAN_SCREENSHOT_DIR");
  const char* build = std::getenv("VELLORAN_BINARY_DIR");
  std::string path = dir && *dir ? dir : build && *build ? std::string(build) + "/screenshots" : "/tmp/velloran-screenshots";
  std::filesystem::create_directories(path);
  return path;
}

// Saves what `window` shows as ScreenshotDir()/`name` (PNG) through the
// system's GTK bindings, and returns the file's path.
inline Result<std::string> SaveScreenshot(const std::string& window, const std::string& name) {
  constexpr char kCapture[] =
      "import sys\n"
      "import gi\n"
      "gi.require_version('Gdk', '3.0')\n"
      "gi.require_version('GdkX11', '3.0')\n"
      "from gi.repository import Gdk, GdkX11\n"
      "display = Gdk.Display.get_default()\n"
      "window = GdkX11.X11Window.foreign_new_for_display(display, int(sys.argv[1]))\n"
      "image = Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())\n"
      "if image is None:\n"
      "    sys.exit('the window could not be captured')\n"
      "image.savev(sys.argv[2], 'png', [], [])\n";
  const std::string path = ScreenshotDir() + "/" + name;
  Result<RunOutput> run = RunCapture({"/usr/bin/python3", "-c", kCapture, window, path}, "");
  if (!run) return Fail(run.error());
  if (!run->status.Success()) return Fail(Error("screenshot " + name + ": " + run->err));
  return path;
}

}  // namespace velloran::e2e
