// The interactive check of the desktop program, run as the operator runs
// it: the real program with the real interpreter and presentation script
// on an X display, its screens operated from the keyboard with xdotool,
// from the home screen through the choice of a prepared disc folder, a
// diagnostic reading without reference, the saving of the protocol and back
// home to the end of the program.
//
// Zenity is a checking stand-in first on PATH: every dialog must carry
// exactly the arguments expected for its turn, or the stand-in fails it
// (and the test reports the difference); matching calls get the answer the
// test prepared (the disc folder, the protocol path, OK). The progress
// window's arguments and input are recorded and compared at the end. The
// real Zenity accepts the same argument shapes in ui/zenity_live_test.cc.
//
// The interpreter runs behind a wrapper that keeps each screen's request,
// so that keys are pressed only once the expected screen is shown.
//
// Screens are operated by keyboard because their layout is not fixed: a
// screen opens with no focused widget, so the first Tab reaches the first
// control (on the home screen the first card, on a form its read-only text
// panel) and every further Tab the next button in order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "base/process.h"
#include "e2e/gui_testing.h"
#include "format/file_test_support.h"
#include "verify/disc_testing.h"

extern char** environ;

namespace velloran {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::TempDir;

// Uses the display of the test run, or starts an Xvfb for this program on
// a display number the server picks itself (a fixed number could belong to
// another server, whose windows would then be taken for ours).
class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0') return;
    auto server = e2e::XServer::Start();
    if (!server) {
      problem = "no DISPLAY and " + server.error().text();
      return;
    }
    server_ = std::move(*server);
    ::setenv("DISPLAY", server_->display().c_str(), 1);
  }
  void TearDown() override { server_.reset(); }
  static inline std::string problem;

 private:
  std::unique_ptr<e2e::XServer> server_;
};

const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

constexpr char kWindowName[] = "^VELLORAN 0\\.9\\.0$";

// The stand-in: call N is recorded in calls/N and compared with
// expect/N.args; a match answers expect/N.out with exit code expect/N.code,
// anything else fails as the real program fails when it cannot work.
//
// The progress window is apart: it is closed with SIGTERM as soon as the
// work is done, which with a small disc can be before a script has even
// started. It ignores SIGTERM from its first line on (the program follows
// with SIGKILL after a grace period), records its arguments in
// progress.args without taking a turn of the dialogs, and reads its input
// to the end.
constexpr char kStandIn[] = R"sh(#!/bin/sh
trap '' TERM
D="$(dirname "$0")"
if [ "$1" = --progress ]; then
  printf '%s\0' "$@" > "$D/progress.args"
  exec cat > "$D/progress.input"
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
// answer kept in screens/N.request and screens/N.answer, so that the test
// knows which screen is shown before it presses keys in it.
constexpr char kScreenInterpreter[] = R"sh(#!/bin/bash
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

std::string JoinNul(const std::vector<std::string>& fields) {
  std::string joined;
  for (const std::string& f : fields) joined += f + '\0';
  return joined;
}

std::string Readable(const std::string& nulJoined) {
  std::string text;
  for (char c : nulJoined) text += c == '\0' ? std::string(" ¦ ") : std::string(1, c);
  return text;
}

void Write(const std::string& path, const std::string& data, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << data;
  ::chmod(path.c_str(), mode);
}

using e2e::Xdo;

std::vector<std::string> VisibleWindows() { return e2e::VisibleWindows({"--name", kWindowName}); }

class CheckFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(DisplayEnvironment::problem.empty()) << DisplayEnvironment::problem;
    ASSERT_TRUE(LookPath("xdotool")) << "xdotool is not installed";
    root_ = tmp_.path();
    for (const char* dir :
         {"/bin", "/bin/calls", "/bin/expect", "/bin/screens", "/home", "/tmp", "/saved", "/archive"}) {
      ASSERT_EQ(::mkdir((root_ + dir).c_str(), 0700), 0) << dir;
    }
    Write(root_ + "/bin/zenity", kStandIn, 0755);
    Write(root_ + "/bin/python-screens", kScreenInterpreter, 0755);
    // One disc in one set, without a pre-write reference beside it, so that
    // the reference screen is shown. Enough packages that the reading lasts
    // a moment under the progress window.
    disctest::ArchiveSpec spec;
    spec.packageDiscs.assign(100, 1);
    spec.finish = false;
    auto archive = disctest::PrepareArchive(root_ + "/archive", spec);
    ASSERT_TRUE(archive) << archive.error().text();
    disc_ = archive->output + "/disk01";
    ASSERT_TRUE(fs::is_directory(disc_));
  }

  void TearDown() override {
    // A failed run may leave a screen open: close it, so that the next test
    // finds only its own windows.
    if (velloran_) velloran_.reset();
    for (const std::string& w : VisibleWindows()) (void)Xdo({"windowfocus", w, "key", "Escape"});
  }

  void Expect(const std::vector<ZenityCall>& calls) {
    expected_ = calls;
    for (size_t i = 0; i < calls.size(); ++i) {
      const std::string base = root_ + "/bin/expect/" + std::to_string(i + 1);
      Write(base + ".args", JoinNul(calls[i].args));
      Write(base + ".out", calls[i].out);
      Write(base + ".code", std::to_string(calls[i].code) + "\n");
    }
  }

  // The Zenity calls made so far, readable, and the expected ones.
  std::vector<std::string> CallsMade() {
    std::vector<std::string> made;
    for (int n = 1; fs::exists(root_ + "/bin/calls/" + std::to_string(n)); ++n) {
      made.push_back(Readable(ReadFile(root_ + "/bin/calls/" + std::to_string(n))));
    }
    return made;
  }
  std::vector<std::string> CallsExpected(size_t count) {
    std::vector<std::string> want;
    for (size_t i = 0; i < count && i < expected_.size(); ++i) want.push_back(Readable(JoinNul(expected_[i].args)));
    return want;
  }

  void Start() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name != "PATH" && name != "HOME" && name != "TMPDIR") env.push_back(entry);
    }
    const char* path = std::getenv("PATH");
    env.push_back("PATH=" + root_ + "/bin:" + (path ? path : "/usr/bin:/bin"));
    env.push_back("HOME=" + root_ + "/home");
    env.push_back("TMPDIR=" + root_ + "/tmp");
    env.push_back("VELLORAN_PYTHON=" + root_ + "/bin/python-screens");
    ProcessSpec spec;
    spec.argv = {VELLORAN_PROGRAM};
    spec.env = env;
    spec.captureStdout = true;
    spec.captureStderr = true;
    Result<Process> p = Process::Start(std::move(spec));
    ASSERT_TRUE(p) << p.error().text();
    velloran_ = std::make_unique<Process>(std::move(*p));
  }

  // Waits for the next screen, which must be titled `title` (the home
  // screen has none), and returns its window: a program window of a process
  // that showed no screen before. Window ids are reused by the X server,
  // and the window of a screen that has ended may stay listed for a moment
  // after the next one has appeared; process ids are not reused so soon.
  std::string NextScreen(const std::string& title, size_t callsSoFar) {
    const std::string request = root_ + "/bin/screens/" + std::to_string(++screens_) + ".request";
    auto diagnosis = [&] {
      return "\nzenity calls: " + ::testing::PrintToString(CallsMade()) +
             "\nexpected so far: " + ::testing::PrintToString(CallsExpected(callsSoFar));
    };
    const auto end = std::chrono::steady_clock::now() + 60s;
    nlohmann::json shown = nlohmann::json::parse(ReadFile(request), nullptr, false);
    while (shown.is_discarded() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(100ms);
      shown = nlohmann::json::parse(ReadFile(request), nullptr, false);
    }
    if (shown.is_discarded()) {
      ADD_FAILURE() << "screen " << screens_ << " (" << title << ") was not shown" << diagnosis();
      return {};
    }
    if (shown.value("title", "") != title) {
      ADD_FAILURE() << "screen " << screens_ << " is " << shown.dump() << ", not " << title << diagnosis();
      return {};
    }
    while (std::chrono::steady_clock::now() < end) {
      for (const std::string& w : VisibleWindows()) {
        const std::string pid = e2e::WindowPid(w);
        if (!pid.empty() && screenPids_.insert(pid).second) return w;
      }
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the window of screen " << screens_ << " (" << title << ") did not appear" << diagnosis();
    return {};
  }

  // Presses `keys` in `window` as the operator would.
  void Press(const std::string& window, std::vector<std::string> keys) {
    Status pressed = e2e::Press(window, keys);
    ASSERT_TRUE(pressed) << pressed.error().text();
  }

  // Waits for the next screen and presses `keys` in it.
  void Operate(const std::string& title, size_t callsSoFar, std::vector<std::string> keys) {
    std::string window = NextScreen(title, callsSoFar);
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(CallsMade(), CallsExpected(callsSoFar)) << "before pressing " << ::testing::PrintToString(keys);
    ASSERT_NO_FATAL_FAILURE(Press(window, keys));
  }

  // The private icon folder of the running program.
  std::string IconPath() {
    for (const auto& e : fs::directory_iterator(root_ + "/tmp")) {
      if (e.path().filename().string().starts_with("velloran-ikona-")) return e.path().string() + "/mark.png";
    }
    return {};
  }

  TempDir tmp_;
  std::string root_;
  std::string disc_;
  std::vector<ZenityCall> expected_;
  std::unique_ptr<Process> velloran_;
  std::set<std::string> screenPids_;
  int screens_ = 0;
};

// The first button of a form is reached by two Tabs: the text panel takes
// the first one.
std::vector<std::string> FormButton(int number) {
  std::vector<std::string> keys(static_cast<size_t>(number) + 1, "Tab");
  keys.push_back("space");
  return keys;
}

TEST_F(CheckFlowTest, DiagnosticCheckOfAFolderIsSavedAndTheProgramEndsCleanly) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Home screen: the cards "Vytvoriť archív" and "Obnoviť archív", then
  // "Skontrolovať archív".
  std::string home = NextScreen("", 0);
  ASSERT_FALSE(home.empty());
  const std::string icon = IconPath();
  ASSERT_FALSE(icon.empty());

  const std::string title = "--title=VELLORAN 0.9.0";
  const std::string saveAs = root_ + "/saved/protokol-kontroly";
  Expect({
      {{"--file-selection", "--title=Vyberte disk alebo priečinok", "--filename=" + root_ + "/home/", "--directory"},
       disc_ + "\n"},
      {{"--file-selection", "--save", "--title=Uložiť výsledok kontroly",
        "--filename=" + root_ + "/home/VELLORAN-diagnostika-overenie.json", "--file-filter=JSON protokol | *.json"},
       saveAs + "\n"},
      {{"--info", "--no-markup", title, "--text=Výsledok kontroly bol uložený. Nič sa neodoslalo na internet."},
       ""},
  });

  ASSERT_NO_FATAL_FAILURE(Press(home, {"Tab", "Tab", "Tab", "space"}));
  // Source screen: only "Vybrať umiestnenie…" without optical drives;
  // the folder chooser answers the disc folder.
  ASSERT_NO_FATAL_FAILURE(Operate("Skontrolovať archív", 0, FormButton(1)));
  // Reference screen: "Vybrať referenciu…", "Bez referencie – diagnostika".
  ASSERT_NO_FATAL_FAILURE(Operate("Referencia pred napálením", 1, FormButton(2)));
  // Start screen: "Spustiť kontrolu"; the reading runs under the progress
  // window.
  ASSERT_NO_FATAL_FAILURE(Operate("Kontrola priečinka – diagnostika", 1, FormButton(1)));
  // Result screen: "Ďalšie / opakované médium", "Uložiť výsledok
  // kontroly", "Hotovo". Saving shows the notice and the result again.
  ASSERT_NO_FATAL_FAILURE(Operate("Výsledok kontroly archívu", 1, FormButton(2)));
  ASSERT_NO_FATAL_FAILURE(Operate("Výsledok kontroly archívu", 3, FormButton(3)));
  // Home again: closing it ends the program.
  ASSERT_NO_FATAL_FAILURE(Operate("", 3, {"Escape"}));

  Result<ExitStatus> status = velloran_->Wait();
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_TRUE(status->Success()) << status->Text() << "\n" << velloran_->capturedStderr();
  EXPECT_EQ(velloran_->capturedStdout(), "");
  EXPECT_EQ(CallsMade(), CallsExpected(expected_.size()));
  // The reading ran under the progress window, which was fed the activity
  // and, after success, the full bar.
  EXPECT_EQ(Readable(ReadFile(root_ + "/bin/progress.args")),
            Readable(JoinNul({"--progress", title, "--width=560", "--percentage=0", "--text=",
                              "--window-icon=" + icon, "--cancel-label=Zrušiť"})));
  const std::string fed = ReadFile(root_ + "/bin/progress.input");
  EXPECT_TRUE(fed.starts_with("#")) << fed;
  EXPECT_TRUE(fed.ends_with("\n100\n")) << fed;

  // The chosen name without an extension gets ".json".
  const std::string saved = saveAs + ".json";
  ASSERT_TRUE(fs::exists(saved)) << "the protocol was not saved";
  EXPECT_FALSE(fs::exists(saveAs));
  struct stat st;
  ASSERT_EQ(::stat(saved.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string text = ReadFile(saved);
  nlohmann::json protocol = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(protocol.is_discarded()) << text;
  EXPECT_EQ(protocol["schema"], "velloran.verification-result.v1");
  EXPECT_EQ(protocol["app_version"], "0.9.0");
  EXPECT_EQ(protocol["archive_id"], disctest::kArchiveId);
  EXPECT_EQ(protocol["diagnostic"], true);
  EXPECT_EQ(protocol["reference"]["type"], "on_media");
  EXPECT_EQ(protocol["reference"]["origin"], "media_manifest");
  // Every medium read and passed, but without the pre-write reference the
  // check proves nothing about the preparation.
  EXPECT_EQ(protocol["summary"]["outcome"], "reference_unavailable");
  EXPECT_EQ(protocol["summary"]["complete"], true);
  EXPECT_EQ(protocol["summary"]["reasons"], nlohmann::json::array({"prewrite_reference_unavailable"}));
  ASSERT_EQ(protocol["media"].size(), 1u);
  EXPECT_EQ(protocol["media"][0]["source_kind"], "folder");
  EXPECT_EQ(protocol["media"][0]["read_status"], "complete");
  EXPECT_EQ(protocol["media"][0]["outcome"], "passed");
  EXPECT_EQ(protocol["media"][0]["issues"], nlohmann::json::array());
  EXPECT_GT(protocol["media"][0]["bytes_read"].get<int64_t>(), 0);
  EXPECT_TRUE(text.ends_with("}\n"));

  // The icon folder went with the program.
  EXPECT_TRUE(fs::is_empty(root_ + "/tmp"));
}

}  // namespace
}  // namespace velloran
