// Test-only: drives the built desktop program on an X display as an
// operator does, for the end-to-end tests of its flows, on top of the
// window helpers of testing/xdo_testing.h.
//
// The program runs with the real interpreter and presentation script; its
// screens are operated from the keyboard with xdotool, because their
// layout is not fixed: a screen opens with no focused widget, so the first
// Tab reaches the first focusable control (on the home screen the first
// card; on a form without fields its read-only text panel) and every
// further Tab the next one in order, Shift+Tab the last one first.
//
// Zenity is a checking stand-in first on PATH: dialog N must carry exactly
// the arguments the test expects for it, or the stand-in fails it as the
// real program fails when it cannot work (and the test reports the
// difference); a matching call gets the answer the test prepared. The real
// Zenity accepts the same argument shapes in ui/zenity_live_test.cc.
// Progress windows are apart: window K records its arguments and what it
// was fed in progress/K.args and progress/K.input without taking a turn of
// the dialogs. The "operator" closes the first window that shows a text
// containing the activity the test chose, if any. A window is told by what
// it shows rather than by its number: the program closes a window as soon
// as its work is done, which with little work can be before the stand-in
// has even counted it.
//
// The interpreter runs behind a wrapper that keeps each screen's request
// and answer, so that keys are pressed only once the expected screen is
// shown, and each screen's window is told apart from the previous one by
// the process that shows it (window ids are reused by the X server; process
// ids are not reused so soon).
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/posix/process.h"
#include "e2e/program_testing.h"
#include "testing/file_test_support.h"
#include "testing/xdo_testing.h"

namespace velloran::testing_support {

inline const auto* const kDisplayEnvironment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// The Zenity stand-in. Progress windows ignore SIGTERM from their first
// line on: the program closes them as soon as the work is done, which with
// little work can be before the script has recorded anything (it follows
// with SIGKILL after a grace period, and ends the window's input first, at
// which the script ends by itself).
inline constexpr char kZenityStandIn[] = R"sh(#!/bin/sh
trap '' TERM
D="$(dirname "$0")"
if [ "$1" = --progress ]; then
  k=$(( $(cat "$D/progress/count" 2>/dev/null || echo 0) + 1 ))
  echo "$k" > "$D/progress/count"
  printf '%s\0' "$@" > "$D/progress/$k.args"
  stop=$(cat "$D/progress/cancel" 2>/dev/null)
  : > "$D/progress/$k.input"
  while IFS= read -r line; do
    printf '%s\n' "$line" >> "$D/progress/$k.input"
    if [ -n "$stop" ]; then
      case "$line" in *"$stop"*) rm -f "$D/progress/cancel"; exit 1;; esac
    fi
  done
  exit 0
fi
n=$(( $(cat "$D/count" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$D/count"
printf '%s\0' "$@" > "$D/calls/$n"
if ! cmp -s "$D/calls/$n" "$D/expect/$n.args"; then
  echo "zenity: call $n was not expected" >&2
  exit 255
fi
cat "$D/expect/$n.out"
exit "$(cat "$D/expect/$n.code")"
)sh";

// The interpreter of the screens: the real one, with every request and
// answer kept in screens/N.request and screens/N.answer.
inline constexpr char kScreenInterpreter[] = R"sh(#!/bin/bash
set -o pipefail
D="$(dirname "$0")"
n=$(( $(cat "$D/screen-count" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$D/screen-count"
tee "$D/screens/$n.request" | /usr/bin/python3 "$@" | tee "$D/screens/$n.answer"
)sh";

struct ZenityCall {
  std::vector<std::string> args;
  std::string out;
  int code = 0;
};

inline std::string JoinNul(const std::vector<std::string>& fields) {
  std::string joined;
  for (const std::string& f : fields) joined += f + '\0';
  return joined;
}

// NUL-separated fields shown with " ¦ " between them.
inline std::string Readable(const std::string& nulJoined) {
  std::string text;
  for (char c : nulJoined) text += c == '\0' ? std::string(" ¦ ") : std::string(1, c);
  return text;
}

// One run of the desktop program below `root`, which holds bin/ (the
// stand-ins and their records), home/ and tmp/ of the program.
class GuiSession {
 public:
  explicit GuiSession(std::string root) : root_(std::move(root)) {
    for (const char* dir : {"/bin", "/bin/calls", "/bin/expect", "/bin/screens", "/bin/progress", "/home", "/tmp"}) {
      std::filesystem::create_directories(root_ + dir);
    }
    WriteFile(root_ + "/bin/zenity", kZenityStandIn, 0755);
    WriteFile(root_ + "/bin/python-screens", kScreenInterpreter, 0755);
  }
  ~GuiSession() {
    // A failed run may leave a screen open: close it, so that the next test
    // finds only its own windows.
    if (program_) {
      program_->Signal(SIGTERM);
      (void)program_->Wait();
    }
    for (const std::string& w : VisibleWindows(ProgramWindows())) (void)Xdo({"windowfocus", w, "key", "Escape"});
  }
  GuiSession(const GuiSession&) = delete;
  GuiSession& operator=(const GuiSession&) = delete;

  const std::string& root() const { return root_; }
  std::string home() const { return root_ + "/home"; }

  // Starts the program without arguments; `env` adds or replaces variables
  // of the test's environment besides PATH, HOME, TMPDIR and the screens'
  // interpreter.
  void Start(const std::vector<std::string>& env = {}) {
    const char* path = std::getenv("PATH");
    std::vector<std::string> overrides = {"PATH=" + root_ + "/bin:" + (path ? path : "/usr/bin:/bin"),
                                          "HOME=" + root_ + "/home", "TMPDIR=" + root_ + "/tmp",
                                          "VELLORAN_PYTHON=" + root_ + "/bin/python-screens"};
    overrides.insert(overrides.end(), env.begin(), env.end());
    Result<Process> p = StartProgram(overrides);
    ASSERT_TRUE(p) << p.error().text();
    program_ = std::make_unique<Process>(std::move(*p));
  }

  // Appends the dialogs expected next, in order.
  void Expect(const std::vector<ZenityCall>& calls) {
    for (const ZenityCall& call : calls) {
      expected_.push_back(call);
      const std::string base = root_ + "/bin/expect/" + std::to_string(expected_.size());
      WriteFile(base + ".args", JoinNul(call.args));
      WriteFile(base + ".out", call.out);
      WriteFile(base + ".code", std::to_string(call.code) + "\n");
    }
  }
  size_t expected() const { return expected_.size(); }

  // The next progress window that shows a text containing `activity` is
  // closed at that moment, as the operator's "Zrušiť" closes it.
  void CancelProgressAt(const std::string& activity) { WriteFile(root_ + "/bin/progress/cancel", activity); }
  int ProgressWindows() const { return std::atoi(ReadFile(root_ + "/bin/progress/count").c_str()); }
  std::string ProgressArgs(int k) const { return Readable(ReadFile(root_ + Sprintf("/bin/progress/%d.args", k))); }
  std::string ProgressInput(int k) const { return ReadFile(root_ + Sprintf("/bin/progress/%d.input", k)); }
  // What the first progress window that showed `activity` was fed.
  std::string ProgressShowing(const std::string& activity) const {
    for (int k = 1; k <= ProgressWindows(); ++k) {
      const std::string input = ProgressInput(k);
      if (input.find("#" + activity) != std::string::npos) return input;
    }
    return {};
  }

  // The dialogs shown so far, readable, and as many of the expected ones.
  std::vector<std::string> CallsMade() const {
    std::vector<std::string> made;
    for (int n = 1; std::filesystem::exists(root_ + "/bin/calls/" + std::to_string(n)); ++n) {
      made.push_back(Readable(ReadFile(root_ + "/bin/calls/" + std::to_string(n))));
    }
    return made;
  }
  std::vector<std::string> CallsExpected(size_t count) const {
    std::vector<std::string> want;
    for (size_t i = 0; i < count && i < expected_.size(); ++i) want.push_back(Readable(JoinNul(expected_[i].args)));
    return want;
  }

  // The request of screen N as the program sent it.
  nlohmann::json Request(int n) const {
    return nlohmann::json::parse(ReadFile(root_ + "/bin/screens/" + std::to_string(n) + ".request"), nullptr, false);
  }
  int screens() const { return screens_; }

  // Waits for the next screen, which must be titled `title` (the home
  // screen and the review of names have none), after exactly `callsSoFar`
  // dialogs, and returns its window.
  std::string NextScreen(const std::string& title, size_t callsSoFar) {
    using namespace std::chrono_literals;
    const std::string request = root_ + "/bin/screens/" + std::to_string(++screens_) + ".request";
    auto diagnosis = [&] {
      return "\nzenity calls: " + ::testing::PrintToString(CallsMade()) +
             "\nexpected so far: " + ::testing::PrintToString(CallsExpected(callsSoFar)) +
             "\nprogram's stderr: " + (program_ ? program_->capturedStderr() : std::string());
    };
    const auto end = std::chrono::steady_clock::now() + 120s;
    nlohmann::json shown = Request(screens_);
    while (shown.is_discarded() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(100ms);
      shown = Request(screens_);
    }
    if (shown.is_discarded()) {
      ADD_FAILURE() << "screen " << screens_ << " (" << title << ") was not shown" << diagnosis();
      return {};
    }
    if (shown.value("title", "") != title) {
      ADD_FAILURE() << "screen " << screens_ << " is " << shown.dump() << ", not " << title << diagnosis();
      return {};
    }
    EXPECT_EQ(CallsMade(), CallsExpected(callsSoFar)) << "before screen " << screens_ << " (" << title << ")";
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    const ShownWindow screen = NewWindow(ProgramWindows(), screenPids_, left);
    if (!screen.window.empty()) return screen.window;
    ADD_FAILURE() << "the window of screen " << screens_ << " (" << title << ") did not appear" << diagnosis();
    return {};
  }

  // Presses `keys` in `window` as the operator would.
  void Press(const std::string& window, const std::vector<std::string>& keys) {
    Status pressed = PressKeys(window, keys);
    ASSERT_TRUE(pressed) << pressed.error().text();
  }
  // Types `text` into the focused control of `window`.
  void Type(const std::string& window, const std::string& text) {
    Status typed = TypeText(window, text);
    ASSERT_TRUE(typed) << typed.error().text();
  }

  // Saves `window` as `name` in the screenshot folder, once it is drawn.
  void Screenshot(const std::string& window, const std::string& name) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Result<std::string> saved = SaveScreenshot(window, name);
    ASSERT_TRUE(saved) << saved.error().text();
  }

  // Waits for the next screen and presses `keys` in it.
  void Operate(const std::string& title, size_t callsSoFar, const std::vector<std::string>& keys,
               const std::string& screenshot = "") {
    const std::string window = NextScreen(title, callsSoFar);
    ASSERT_FALSE(window.empty());
    if (!screenshot.empty()) {
      ASSERT_NO_FATAL_FAILURE(Screenshot(window, screenshot));
    }
    ASSERT_NO_FATAL_FAILURE(Press(window, keys));
  }

  // The private icon folder of the running program.
  std::string IconPath() const {
    for (const auto& e : std::filesystem::directory_iterator(root_ + "/tmp")) {
      if (e.path().filename().string().starts_with("velloran-ikona-")) return e.path().string() + "/mark.png";
    }
    return {};
  }

  // Closes the home screen (screen number `screens() + 1`) and waits for
  // the program's successful end.
  void CloseHome(size_t callsSoFar) {
    ASSERT_NO_FATAL_FAILURE(Operate("", callsSoFar, {"Escape"}));
    Result<ExitStatus> status = program_->Wait();
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_TRUE(status->Success()) << status->Text() << "\n" << program_->capturedStderr();
    EXPECT_EQ(program_->capturedStdout(), "");
    program_.reset();
    EXPECT_EQ(CallsMade(), CallsExpected(expected_.size()));
  }

 private:
  std::string root_;
  std::vector<ZenityCall> expected_;
  std::unique_ptr<Process> program_;
  std::set<std::string> screenPids_;
  int screens_ = 0;
};

// The keys that press the n-th button of a form whose first focusable
// control is a read-only text panel (a form without fields and warning).
inline std::vector<std::string> FormButton(int number) {
  std::vector<std::string> keys(static_cast<size_t>(number) + 1, "Tab");
  keys.push_back("space");
  return keys;
}

}  // namespace velloran::testing_support
