// The distributed launcher file on a machine where nothing of ours and
// nothing of its runtime is installed: a root folder holding the launcher
// file, busybox as /bin/sh, /dev/null, /dev/urandom, /proc and /tmp with
// the socket of an Xvfb the test starts, entered with chroot. Everything
// the launcher shows must come from its own runtime.
//
// Each run enters the root from a private mount namespace (unshare), in
// which /proc and the X socket are mounted: the mounts end with the
// namespace's last process, however the test ends. Needs root; skipped
// otherwise.
//
// Covered: --version, --diagnose, the home screen closed with Escape; a
// PRIVATE archive on two discs restored with the launcher started from
// disk01/PROGRAM/VELLORAN-Linux.run, which proposes that disc's manifest and
// asks for the second disc,
// with LANG=sk_SK.UTF-8 (a locale the root does not have); the Slovak
// question without LANG at all; --check-archive without a display.
// Screenshots go to the build's screenshot folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/posix/process.h"
#include "testing/file_test_support.h"
#include "restore/screens/restore_testing.h"
#include "testing/xdo_testing.h"
#include "verify/disc_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::NewWindow;
using testing_support::ShownWindow;
using testing_support::WindowPid;
using testing_support::XServer;

// Every window of the display (titles with non-ASCII letters included).
const testing_support::WindowQuery kAnyWindow = {"--class", "."};

// Typed through xdotool, so kept to plain ASCII.
constexpr char kPassword[] = "heslo na obnovu 2026";

// Enters ROOT in a new mount namespace with /proc and the X socket
// mounted, and runs the rest of the arguments there.
constexpr char kEnterRoot[] =
    "root=$1; socket=$2; shift 2\n"
    "mount -t proc proc \"$root/proc\" && mount --bind \"$socket\" \"$root$socket\" && exec chroot \"$root\" \"$@\"\n";

std::string RunFile() {
  const char* dir = std::getenv("VELLORAN_LAUNCHER_RUNTIME");
  return dir ? std::string(dir) + "/VELLORAN-Linux.run" : "";
}

// A hard link where the file system allows one, a copy elsewhere.
void Place(const std::string& from, const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to);
}

class BareRootTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;
    auto server = XServer::Start();
    if (!server) {
      problem_ = server.error().text();
      return;
    }
    server_ = server->release();
    ::setenv("DISPLAY", server_->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the bare root needs root (chroot, mounts, device nodes)";
    ASSERT_TRUE(problem_.empty()) << problem_;
    ASSERT_TRUE(fs::exists(RunFile())) << "no launcher file: run the test through ctest, which builds it first";
    ASSERT_TRUE(fs::exists("/bin/busybox")) << "busybox-static is not installed";
    root_ = tmp_ / "root";
    for (const char* dir : {"/bin", "/dev", "/proc", "/tmp/.X11-unix"}) fs::create_directories(root_ + dir);
    ::chmod((root_ + "/tmp").c_str(), 01777);
    ::chmod((root_ + "/tmp/.X11-unix").c_str(), 01777);
    fs::copy_file("/bin/busybox", root_ + "/bin/sh");
    ::chmod((root_ + "/bin/sh").c_str(), 0755);
    ASSERT_EQ(::mknod((root_ + "/dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod((root_ + "/dev/urandom").c_str(), S_IFCHR | 0666, makedev(1, 9)), 0);
    ::close(::open((root_ + server_->socket()).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    Place(RunFile(), root_ + "/VELLORAN-Linux.run");
  }

  void TearDown() override {
    // A failed run may leave a window open: close it, so that the next
    // test finds only its own.
    running_.reset();
    for (const std::string& w : testing_support::VisibleWindows(kAnyWindow)) {
      (void)testing_support::Xdo({"windowclose", w});
    }
  }

  // The environment inside the root: nothing of the host's.
  std::vector<std::string> Env(const std::vector<std::string>& extra, bool display = true) {
    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    if (display) env.push_back("DISPLAY=" + server_->display());
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  ProcessSpec Spec(const std::vector<std::string>& argv, std::vector<std::string> env) {
    std::vector<std::string> all = {"unshare", "--mount", "--propagation", "private", "--",
                                    "/bin/sh", "-c",      kEnterRoot,      "sh",        root_,
                                    server_->socket()};
    all.insert(all.end(), argv.begin(), argv.end());
    return ProcessSpec{all, std::move(env), false, true, true};
  }

  RunOutput Run(const std::vector<std::string>& argv, std::vector<std::string> env) {
    ProcessSpec spec = Spec(argv, std::move(env));
    Result<RunOutput> run = RunCapture(spec.argv, "", spec.env);
    EXPECT_THAT(run, IsOk());
    return run ? *run : RunOutput{};
  }

  void Start(const std::vector<std::string>& argv, std::vector<std::string> env) {
    Result<Process> p = Process::Start(Spec(argv, std::move(env)));
    ASSERT_THAT(p, IsOk());
    running_ = std::make_unique<Process>(std::move(*p));
  }

  // The next window of a new process whose command line holds `kind`
  // (a Zenity switch such as "--question", or "python" for a screen).
  ShownWindow Next(const std::string& kind) {
    const ShownWindow next = NewWindow(kAnyWindow, seen_, std::chrono::seconds(90), [&](const std::string& pid) {
      return ReadFile("/proc/" + pid + "/cmdline").find(kind) != std::string::npos;
    });
    if (!next.window.empty()) return next;
    // What is shown instead is kept for the diagnosis.
    std::string shown;
    for (const std::string& w : testing_support::VisibleWindows(kAnyWindow)) {
      Result<std::string> saved = testing_support::SaveScreenshot(w, "bare-root-unexpected-" + w + ".png");
      shown += "\n  window " + w + " of " + WindowPid(w) + (saved ? ": " + *saved : "");
    }
    ADD_FAILURE() << "no window of " << kind << " appeared; shown instead:" << shown;
    return {};
  }

  // Waits for the next window of `kind`, presses `keys` in it (typing
  // `text` after the first key) and waits for its process to end, as every
  // step here ends its screen or dialog. Keys sent while a freshly mapped
  // window does not take input yet are lost as a whole; they are sent once
  // more then.
  void Operate(const std::string& kind, const std::vector<std::string>& keys, const std::string& text = "",
               const std::string& screenshot = "") {
    const ShownWindow shown = Next(kind);
    ASSERT_FALSE(shown.window.empty());
    // The window is drawn once it is mapped; give it a moment to settle.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (!screenshot.empty()) {
      Result<std::string> saved = testing_support::SaveScreenshot(shown.window, screenshot);
      EXPECT_THAT(saved, IsOk());
    }
    auto ended = [&] {
      for (int i = 0; i < 100; ++i) {
        if (!fs::exists("/proc/" + shown.pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return false;
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
      Status pressed = testing_support::PressAndType(shown.window, keys, text);
      ASSERT_THAT(pressed, IsOk());
      if (ended()) return;
      (void)testing_support::SaveScreenshot(shown.window, "bare-root-unanswered-" + shown.pid + ".png");
    }
    FAIL() << "the window of " << kind << " did not end after its keys";
  }

  // Waits for the launcher's end: status 0, and no runtime folder left.
  void EndsCleanly() {
    Result<ExitStatus> status = running_->Wait();
    ASSERT_THAT(status, IsOk());
    EXPECT_TRUE(status->Success()) << status->Text() << "\n" << running_->capturedStderr();
    running_.reset();
    EXPECT_EQ(RootTmp(), std::vector<std::string>{".X11-unix"});
  }

  std::vector<std::string> RootTmp() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ + "/tmp")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Two discs of a PRIVATE archive as /cd1/disk01 and /cd2/disk02 of the
  // root (two drives: neither disc is found beside the other), with the
  // launcher file on the first as PROGRAM/VELLORAN-Linux.run.
  void PlaceTwoDiscs() {
    testing_support::WriteTwoDiscArchive(root_ + "/cd1/disk01", root_ + "/cd2/disk02", true, kPassword);
    Place(RunFile(), root_ + "/cd1/disk01/PROGRAM/VELLORAN-Linux.run");
    fs::create_directories(root_ + "/dest");
  }

  static inline XServer* server_ = nullptr;
  static inline std::string problem_;
  TempDir tmp_;
  std::string root_;
  std::unique_ptr<Process> running_;
  std::set<std::string> seen_;
};

TEST_F(BareRootTest, VersionDiagnoseAndHomeScreen) {
  RunOutput run = Run({"/VELLORAN-Linux.run", "--version"}, Env({}));
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out, "VELLORAN 0.9.0 (portable Linux x86_64)\n");

  run = Run({"/VELLORAN-Linux.run", "--diagnose"}, Env({}));
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with("VELLORAN: runtime, Python, GTK, Zenity a grafické prostredie sú v poriadku.\n"))
      << run.out;
  EXPECT_EQ(RootTmp(), std::vector<std::string>{".X11-unix"});

  ASSERT_NO_FATAL_FAILURE(Start({"/VELLORAN-Linux.run"}, Env({})));
  ASSERT_NO_FATAL_FAILURE(Operate("python", {"Escape"}, "", "bare-root-home.png"));
  ASSERT_NO_FATAL_FAILURE(EndsCleanly());
}

TEST_F(BareRootTest, PrivateArchiveOnTwoDiscsRestoredFromTheFirstDisc) {
  ASSERT_NO_FATAL_FAILURE(PlaceTwoDiscs());
  // A locale the root does not have: the runtime's own C.UTF-8 is used.
  ASSERT_NO_FATAL_FAILURE(Start({"/cd1/disk01/PROGRAM/VELLORAN-Linux.run"}, Env({"LANG=sk_SK.UTF-8"})));
  // Home screen: the second card, "Obnoviť archív".
  ASSERT_NO_FATAL_FAILURE(Operate("python", {"Tab", "Tab", "Return"}));
  // "Obnoviť archív manifest.json?": the manifest of the disc the launcher
  // was started from is proposed; Enter continues with it.
  ASSERT_NO_FATAL_FAILURE(Operate("--question", {"Return"}, "", "bare-root-question-sk_SK.png"));
  // The password form, then the target folder typed into the chooser.
  ASSERT_NO_FATAL_FAILURE(Operate("python", {"Tab", "Tab", "Tab", "Return"}, kPassword));
  ASSERT_NO_FATAL_FAILURE(Operate("--file-selection", {"ctrl+l", "Return"}, "/dest/", "bare-root-target.png"));
  // The confirmation; the restore runs under the progress window until it
  // asks for the second disc.
  ASSERT_NO_FATAL_FAILURE(Operate("python", {"Tab", "Tab", "Return"}));
  ASSERT_NO_FATAL_FAILURE(Operate("--question", {"Return"}, "", "bare-root-disc-request.png"));
  ASSERT_NO_FATAL_FAILURE(Operate("--file-selection", {"ctrl+l", "Return"}, "/cd2/disk02/"));
  // The result screen's "Hotovo", then the home screen closed.
  ASSERT_NO_FATAL_FAILURE(Operate("python", {"Tab", "Tab", "Tab", "Return"}, "", "bare-root-restored.png"));
  ASSERT_NO_FATAL_FAILURE(Operate("python", {"Escape"}));
  ASSERT_NO_FATAL_FAILURE(EndsCleanly());

  std::vector<fs::path> restored;
  for (const auto& e : fs::directory_iterator(root_ + "/dest")) restored.push_back(e.path());
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_TRUE(restored[0].filename().string().starts_with("Velloran-obnova-")) << restored[0];
  for (const auto& [name, content] : testing_support::ArchiveFiles()) {
    EXPECT_EQ(ReadFile(restored[0] / name), content) << name;
  }
}

TEST_F(BareRootTest, SlovakQuestionWithoutLang) {
  ASSERT_NO_FATAL_FAILURE(PlaceTwoDiscs());
  ASSERT_NO_FATAL_FAILURE(Start({"/cd1/disk01/PROGRAM/VELLORAN-Linux.run"}, Env({})));
  ASSERT_NO_FATAL_FAILURE(Operate("python", {"Tab", "Tab", "Return"}));
  // Zenity shows the Slovak question; Escape is "Späť na úvod".
  ASSERT_NO_FATAL_FAILURE(Operate("--question", {"Escape"}, "", "bare-root-question-no-LANG.png"));
  ASSERT_NO_FATAL_FAILURE(Operate("python", {"Escape"}));
  ASSERT_NO_FATAL_FAILURE(EndsCleanly());
}

TEST_F(BareRootTest, CheckArchiveWithoutDisplay) {
  fs::create_directories(root_ + "/archive");
  auto archive = testing_support::PrepareArchive(root_ + "/archive");
  ASSERT_THAT(archive, IsOk());
  RunOutput run = Run({"/VELLORAN-Linux.run", "--check-archive", "/protokol.json",
                       "/archive/out/predzapisova-referencia.json", "/archive/out/disk01", "/archive/out/disk02"},
                      Env({}, false));
  EXPECT_EQ(run.status.code, 2) << run.err;
  EXPECT_EQ(run.out, "Kontrola: diagnostic_pass · výsledok: protokol.json\n");
  EXPECT_EQ(run.err, "Výsledok kontroly: diagnostic_pass. Protokol bol uložený; nejde o úspešnú fyzickú kontrolu.\n");
  EXPECT_NE(ReadFile(root_ + "/protokol.json").find("\"outcome\": \"diagnostic_pass\""), std::string::npos);
  EXPECT_EQ(RootTmp(), std::vector<std::string>{".X11-unix"});
}

}  // namespace
}  // namespace velloran
