// Test support for the dialog layer and the flows above it: stand-in
// programs placed first on PATH and the files they leave behind, and the
// stand-ins of a whole flow (FlowStandIns).
//
// A stand-in is a shell script that takes the place of an outside program
// (zenity, xdg-open) so that tests see exactly which arguments and input
// the program receives and can choose what it answers.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "testing/file_test_support.h"

namespace velloran::testing_support {

// Waits until `path` exists and is not empty (for children that run
// detached); returns whether it appeared.
inline bool WaitForFile(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  struct stat st;
  while (std::chrono::steady_clock::now() < end) {
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The NUL-terminated fields of a file written by `printf '%s\0' "$@"`.
inline std::vector<std::string> SplitNul(const std::string& data) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\0') {
      fields.push_back(data.substr(start, i - start));
      start = i + 1;
    }
  }
  return fields;
}

// Writes the stand-in `name` into `folder`: a /bin/sh script in which $D is
// that folder, followed by `body`.
inline std::string InstallStandIn(const std::string& folder, const std::string& name,
                                  const std::string& body) {
  std::string path = folder + "/" + name;
  WriteFile(path, "#!/bin/sh\nD='" + folder + "'\n" + body, 0755);
  return path;
}

// Sets PATH (or prepends to it) for the lifetime of the object.
class PathOverride {
 public:
  PathOverride(const std::string& folder, bool keepRest) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    std::string value = folder;
    if (keepRest && had_) value += ":" + saved_;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathOverride() {
    if (had_) {
      ::setenv("PATH", saved_.c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  PathOverride(const PathOverride&) = delete;
  PathOverride& operator=(const PathOverride&) = delete;

 private:
  bool had_ = false;
  std::string saved_;
};

// The outside programs of a flow as stand-ins, first on PATH for the
// lifetime of the object, each answering from a numbered script:
//   - zenity: dialog N records its arguments (zN.args) and process id
//     (zN.pid), sleeps when zN.sleep exists (so that a test can close it),
//     prints zN.out and exits with zN.code (1, a cancel, when absent). A
//     progress window takes no turn: window K records what it was fed
//     (pK.input) and is closed by the "operator" when it shows the activity
//     CancelProgressAt named. A window is told by what it shows rather than
//     by its number: the program closes a window as soon as its work is
//     done, which with little work can be before the stand-in has even
//     counted it.
//   - the screens' interpreter (VELLORAN_PYTHON): screen N records its
//     request (sN.request), runs the hook sN.hook when there is one, and
//     prints sN.out (nothing, a closed screen, when absent);
//   - xdg-open: records what it was asked to open.
class FlowStandIns {
 public:
  FlowStandIns() : path_(bin_.path(), true) {
    InstallStandIn(bin_.path(), "zenity",
                   "case \"$1\" in --progress)\n"
                   "  trap '' TERM\n"
                   "  k=$(( $(cat \"$D/pn\" 2>/dev/null || echo 0) + 1 )); echo $k > \"$D/pn\"\n"
                   "  stop=$(cat \"$D/cancel\" 2>/dev/null)\n"
                   "  while IFS= read -r line; do\n"
                   "    printf '%s\\n' \"$line\" >> \"$D/p$k.input\"\n"
                   "    if [ -n \"$stop\" ]; then\n"
                   "      case \"$line\" in *\"$stop\"*) rm -f \"$D/cancel\"; exit 1;; esac\n"
                   "    fi\n"
                   "  done\n"
                   "  exit 0;;\n"
                   "esac\n"
                   "n=$(( $(cat \"$D/zn\" 2>/dev/null || echo 0) + 1 )); echo $n > \"$D/zn\"\n"
                   "printf '%s\\0' \"$@\" > \"$D/z$n.args\"\n"
                   "echo $$ > \"$D/z$n.pid\"\n"
                   "[ -f \"$D/z$n.sleep\" ] && exec sleep 30\n"
                   "cat \"$D/z$n.out\" 2>/dev/null\n"
                   "exit $(cat \"$D/z$n.code\" 2>/dev/null || echo 1)\n");
    InstallStandIn(bin_.path(), "python",
                   "n=$(( $(cat \"$D/sn\" 2>/dev/null || echo 0) + 1 )); echo $n > \"$D/sn\"\n"
                   "cat > \"$D/s$n.request\"\n"
                   "[ -f \"$D/s$n.hook\" ] && sh \"$D/s$n.hook\"\n"
                   "cat \"$D/s$n.out\" 2>/dev/null\n"
                   "exit 0\n");
    InstallStandIn(bin_.path(), "xdg-open", "printf '%s\\0' \"$@\" >> \"$D/opened\"\n");
    ::setenv("VELLORAN_PYTHON", (bin_ / "python").c_str(), 1);
  }
  ~FlowStandIns() { ::unsetenv("VELLORAN_PYTHON"); }
  FlowStandIns(const FlowStandIns&) = delete;
  FlowStandIns& operator=(const FlowStandIns&) = delete;

  // The answer of the n-th dialog: its exit code and output.
  void Dialog(int n, int code, const std::string& out = "") {
    WriteFile(bin_ / Sprintf("z%d.code", n), std::to_string(code));
    WriteFile(bin_ / Sprintf("z%d.out", n), out);
  }
  // The answer of the n-th screen: a form answer, or none (a closed screen)
  // when `action` is empty.
  void Screen(int n, const std::string& action, const nlohmann::json& values = nlohmann::json::object()) {
    WriteFile(bin_ / Sprintf("s%d.out", n),
              action.empty() ? "" : nlohmann::json{{"action", action}, {"values", values}}.dump());
  }
  // A plain text answer of the n-th screen.
  void ScreenText(int n, const std::string& text) { WriteFile(bin_ / Sprintf("s%d.out", n), text); }
  // A shell command run when the n-th screen is shown, before it answers.
  void ScreenHook(int n, const std::string& command) { WriteFile(bin_ / Sprintf("s%d.hook", n), command); }
  // The next progress window that shows a text containing `activity` is
  // closed at that moment, as the operator's "Zrušiť" closes it.
  void CancelProgressAt(const std::string& activity) { WriteFile(bin_ / "cancel", activity); }

  std::vector<std::string> DialogArgs(int n) const { return SplitNul(ReadFile(bin_ / Sprintf("z%d.args", n))); }
  nlohmann::json Request(int n) const { return nlohmann::json::parse(ReadFile(bin_ / Sprintf("s%d.request", n))); }
  int Dialogs() const { return std::atoi(ReadFile(bin_ / "zn").c_str()); }
  int Screens() const { return std::atoi(ReadFile(bin_ / "sn").c_str()); }
  int ProgressWindows() const { return std::atoi(ReadFile(bin_ / "pn").c_str()); }
  std::string ProgressInput(int k) const { return ReadFile(bin_ / Sprintf("p%d.input", k)); }
  // What the first progress window that showed `activity` was fed.
  std::string ProgressShowing(const std::string& activity) const {
    for (int k = 1; k <= ProgressWindows(); ++k) {
      const std::string input = ProgressInput(k);
      if (input.find("#" + activity) != std::string::npos) return input;
    }
    return {};
  }
  std::vector<std::string> Opened() const { return SplitNul(ReadFile(bin_ / "opened")); }

 protected:
  TempDir bin_;  // the stand-ins and what they record

 private:
  PathOverride path_;
};

}  // namespace velloran::testing_support
