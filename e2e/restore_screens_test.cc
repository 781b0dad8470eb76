// The restore under a real X display: the built program, the real
// interpreter and presentation script driven with xdotool as an operator
// would, and a checking stand-in zenity on PATH that records every dialog
// and answers from a numbered script. A thin wrapper around the interpreter
// records each screen request before the real script draws it with the
// interpreter the program uses by default.
//
// Covered: a PRIVATE archive on two discs restored with one disc request,
// the program started from a disc's PROGRAM folder proposing that disc's
// manifest.json, a package file picked in ARCHIV leading to its whole job,
// a skipped package giving a partial restore, and an older archive made by
// GNU tar and `age -p`.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/posix/process.h"
#include "e2e/program_testing.h"
#include "testing/file_test_support.h"
#include "restore/legacy_testing.h"
#include "restore/screens/restore_testing.h"
#include "ui/stand_in_testing.h"
#include "testing/xdo_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::EntryNames;
using testing_support::ListTree;
namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::ReadFile;

// Typed through xdotool, so kept to plain ASCII.
constexpr char kTypedPassword[] = "heslo na obnovu 2026";

void WriteFile(const fs::path& path, const std::string& data, fs::perms perms = fs::perms::owner_all) {
  std::ofstream(path, std::ios::binary) << data;
  fs::permissions(path, perms);
}

class RestoreScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display != nullptr && *display != '\0') << "this test needs an X display: run it under xvfb-run -a";
    char pattern[] = "/tmp/velloran-restore-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    tmp_ = pattern;
    for (const char* d : {"bin", "home", "dest", "discs"}) fs::create_directories(tmp_ / d);
    const std::string bin = (tmp_ / "bin").string();
    WriteFile(tmp_ / "bin/zenity",
              "#!/bin/sh\nD='" + bin + "'\n"
              "case \"$1\" in --progress) cat > /dev/null; exit 0;; esac\n"
              "n=$(( $(cat \"$D/zn\" 2>/dev/null || echo 0) + 1 )); echo $n > \"$D/zn\"\n"
              "printf '%s\\0' \"$@\" > \"$D/z$n.args\"\n"
              "[ -e \"$D/z$n.block\" ] && echo $$ > \"$D/z$n.pid\" && exec sleep 60\n"
              "cat \"$D/z$n.out\" 2>/dev/null\n"
              "exit $(cat \"$D/z$n.code\" 2>/dev/null || echo 1)\n");
    WriteFile(tmp_ / "bin/python-recorder",
              "#!/bin/sh\nD='" + bin + "'\n"
              "n=$(( $(cat \"$D/sn\" 2>/dev/null || echo 0) + 1 )); echo $n > \"$D/sn\"\n"
              "tee \"$D/s$n.request\" | exec /usr/bin/python3 \"$@\"\n");
    WriteFile(tmp_ / "bin/xdg-open", "#!/bin/sh\nexit 0\n");
    WaitWindowsGone();
  }
  void TearDown() override {
    if (running_) {
      running_->Signal(SIGTERM);
      (void)running_->Wait();
    }
    WaitWindowsGone();
    fs::remove_all(tmp_);
  }

  void Start(const std::string& origin) {
    const char* path = std::getenv("PATH");
    Result<Process> p = testing_support::StartProgram({"PATH=" + (tmp_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"),
                            "HOME=" + (tmp_ / "home").string(), "TMPDIR=" + tmp_.string(),
                            "VELLORAN_ORIGIN=" + origin,
                            "VELLORAN_PYTHON=" + (tmp_ / "bin/python-recorder").string()});
    ASSERT_THAT(p, IsOk());
    running_.emplace(std::move(*p));
  }

  // The answer of the n-th dialog.
  void Dialog(int n, int code, const std::string& out = "") {
    WriteFile(tmp_ / Sprintf("bin/z%d.code", n), std::to_string(code), fs::perms::owner_read | fs::perms::owner_write);
    WriteFile(tmp_ / Sprintf("bin/z%d.out", n), out, fs::perms::owner_read | fs::perms::owner_write);
  }
  std::vector<std::string> DialogArgs(int n) {
    return testing_support::SplitNul(ReadFile(tmp_ / Sprintf("bin/z%d.args", n)));
  }
  int Dialogs() { return std::atoi(ReadFile(tmp_ / "bin/zn").c_str()); }
  json Request(int n) { return json::parse(ReadFile(tmp_ / Sprintf("bin/s%d.request", n)), nullptr, false); }

  // Waits for the next screen (the n-th) and sends it keys; `text` is typed
  // after the first key when not empty.
  void OnScreen(int n, const std::vector<std::string>& keys, const std::string& text = "") {
    for (int i = 0; i < 600 && !fs::exists(tmp_ / Sprintf("bin/s%d.request", n)); ++i) ::usleep(100 * 1000);
    Result<RunOutput> found = testing_support::AwaitWindow(testing_support::ProgramWindows());
    ASSERT_TRUE(found && found->status.Success()) << "screen " << n << " did not appear; stderr: "
                                                   << (running_ ? running_->capturedStderr() : "");
    const std::string window = testing_support::FirstWindow(found->out);
    Status answered = testing_support::PressAndType(window, keys, text, 100);
    ASSERT_THAT(answered, IsOk());
    WaitWindowsGone();
  }
  void ChooseRestore() { OnScreen(1, {"Tab", "Tab", "Return"}); }
  void ClosingHomeEndsTheProgram(int n) {
    OnScreen(n, {"Escape"});
    Result<ExitStatus> status = running_->Wait();
    ASSERT_THAT(status, IsOk());
    EXPECT_TRUE(status->Success()) << status->Text() << "\n" << running_->capturedStderr();
    running_.reset();
  }

  void WaitWindowsGone() { ASSERT_TRUE(testing_support::WindowsGone(testing_support::ProgramWindows())); }

  fs::path tmp_;
  std::optional<Process> running_;
};

TEST_F(RestoreScreensTest, PrivateArchiveOnTwoDiscsStartedFromTheFirstDisc) {
  const std::string disc1 = (tmp_ / "discs/m1/disk01").string(), disc2 = (tmp_ / "discs/m2/disk02").string();
  testing_support::WriteTwoDiscArchive(disc1, disc2, true, kTypedPassword);
  fs::create_directories(disc1 + "/PROGRAM");
  Dialog(1, 0);                                        // restore the proposed manifest.json
  Dialog(2, 0, (tmp_ / "dest").string() + "\n");       // target folder
  Dialog(3, 0);                                        // disc 2 requested
  Dialog(4, 0, disc2 + "\n");                          // its folder
  ASSERT_NO_FATAL_FAILURE(Start(disc1 + "/PROGRAM/VELLORAN-Linux.run"));

  ASSERT_NO_FATAL_FAILURE(ChooseRestore());
  ASSERT_NO_FATAL_FAILURE(OnScreen(2, {"Tab", "Tab", "Tab", "Return"}, kTypedPassword));  // password
  ASSERT_NO_FATAL_FAILURE(OnScreen(3, {"Tab", "Tab", "Return"}));                           // confirmation
  ASSERT_NO_FATAL_FAILURE(OnScreen(4, {"Tab", "Tab", "Tab", "Return"}));                    // "Hotovo"
  ASSERT_NO_FATAL_FAILURE(ClosingHomeEndsTheProgram(5));

  EXPECT_EQ(DialogArgs(1)[3], "--text=Obnoviť archív manifest.json?");
  EXPECT_EQ(Request(2)["title"], "Odomknúť archív");
  EXPECT_EQ(Request(3)["title"], "Obnoviť archív");
  ASSERT_EQ(Dialogs(), 4) << "exactly one disc request";
  EXPECT_EQ(DialogArgs(3)[3],
            "--text=Na pokračovanie obnovy vložte disk VELLORAN 2/2.\n\nChýba balík archive-000000002.tar.age\n\n"
            "Vyberte priečinok vloženého disku. Nedostupný balík môžete preskočiť.");
  EXPECT_EQ(Request(4)["title"], "Obnova je dokončená");
  std::vector<std::string> out = EntryNames(tmp_ / "dest");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].starts_with("Velloran-obnova-")) << out[0];
  EXPECT_EQ(ListTree((tmp_ / "dest" / out[0]).string()),
            (std::map<std::string, std::string>{{"a.txt", "prvý disk\n"}, {"b", "dir"}, {"b/c.txt", "druhý disk\n"}}));
}

// SIGINT, SIGTERM or SIGHUP while the restore waits for the second disc
// (the first package is already restored into the staging folder): the
// restore removes its staging folder, the program ends with 128 + the
// signal's number, and neither its dialog nor anything in TMPDIR stays.
TEST_F(RestoreScreensTest, SignalDuringARestoreLeavesNothingBehind) {
  const std::string disc1 = (tmp_ / "discs/m1/disk01").string();
  testing_support::WriteTwoDiscArchive(disc1, (tmp_ / "discs/m2/disk02").string(), false);
  fs::create_directories(tmp_ / "program");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    for (const char* f : {"zn", "sn"}) fs::remove(tmp_ / "bin" / f);
    Dialog(1, 0, disc1 + "/ARCHIV/archive-000000001.tar\n");
    Dialog(2, 0, (tmp_ / "dest").string() + "\n");
    WriteFile(tmp_ / "bin/z3.block", "", fs::perms::owner_read | fs::perms::owner_write);  // the disc request waits
    ASSERT_NO_FATAL_FAILURE(Start((tmp_ / "program/VELLORAN-Linux.run").string()));
    ASSERT_NO_FATAL_FAILURE(ChooseRestore());
    ASSERT_NO_FATAL_FAILURE(OnScreen(2, {"Tab", "Tab", "Return"}));  // confirmation
    for (int i = 0; i < 600 && !fs::exists(tmp_ / "bin/z3.pid"); ++i) ::usleep(10 * 1000);
    ASSERT_TRUE(fs::exists(tmp_ / "bin/z3.pid")) << "the disc was not requested";
    ::usleep(100 * 1000);  // the pid is written just before the dialog waits
    const pid_t dialog = std::atoi(ReadFile(tmp_ / "bin/z3.pid").c_str());
    ASSERT_EQ(EntryNames(tmp_ / "dest").size(), 1u) << "a staging folder while the restore runs";

    running_->Signal(signal);
    Result<ExitStatus> status = running_->Wait();
    ASSERT_THAT(status, IsOk());
    EXPECT_EQ(status->code, 128 + signal) << status->Text() << "\n" << running_->capturedStderr();
    EXPECT_EQ(running_->capturedStderr(), Sprintf("Prerušené signálom SIG%s.\n", sigabbrev_np(signal)));
    running_.reset();
    EXPECT_TRUE(EntryNames(tmp_ / "dest").empty());
    for (const auto& e : fs::directory_iterator(tmp_)) {
      EXPECT_FALSE(e.path().filename().string().starts_with("velloran-")) << e.path();
    }
    // The waiting dialog ended with the program.
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i, ::usleep(20 * 1000)) gone = ::kill(dialog, 0) != 0;
    EXPECT_TRUE(gone) << "the disc request is still running";
    for (const char* f : {"bin/z3.block", "bin/z3.pid", "bin/z3.args"}) fs::remove(tmp_ / f);
  }
}

TEST_F(RestoreScreensTest, PackagePickedInArchivWithASkippedPackageIsPartial) {
  const std::string disc1 = (tmp_ / "discs/m1/disk01").string();
  testing_support::WriteTwoDiscArchive(disc1, (tmp_ / "discs/m2/disk02").string(), false);
  fs::create_directories(tmp_ / "program");
  Dialog(1, 0, disc1 + "/ARCHIV/archive-000000001.tar\n");  // the picker: nothing proposed
  Dialog(2, 0, (tmp_ / "dest").string() + "\n");
  Dialog(3, 1, "Preskočiť balík\n");
  ASSERT_NO_FATAL_FAILURE(Start((tmp_ / "program/VELLORAN-Linux.run").string()));

  ASSERT_NO_FATAL_FAILURE(ChooseRestore());
  ASSERT_NO_FATAL_FAILURE(OnScreen(2, {"Tab", "Tab", "Return"}));       // confirmation, no password
  ASSERT_NO_FATAL_FAILURE(OnScreen(3, {"Tab", "Tab", "Tab", "Return"}));  // "Hotovo"
  ASSERT_NO_FATAL_FAILURE(ClosingHomeEndsTheProgram(4));

  EXPECT_EQ(DialogArgs(1)[1], "--title=Vyberte archív VELLORAN");
  EXPECT_EQ(Request(2)["text"].get<std::string>().substr(0, 60),
            std::string("Archív: Účtovníctvo 2019\nSúbory: 2 · Balíky: 2 · Disky: 2\n\nCieľ:\n").substr(0, 60));
  EXPECT_EQ(Dialogs(), 3);
  json result = Request(3);
  EXPECT_EQ(result["title"], "Obnova je čiastočná");
  EXPECT_NE(result["text"].get<std::string>().find("\n\nBalík 2 (disk 2): Balík nie je dostupný"), std::string::npos)
      << result["text"];
  std::vector<std::string> out = EntryNames(tmp_ / "dest");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].starts_with("Velloran-ciastocna-obnova-")) << out[0];
  EXPECT_EQ(ListTree((tmp_ / "dest" / out[0]).string()),
            (std::map<std::string, std::string>{{"a.txt", "prvý disk\n"}}));
}

TEST_F(RestoreScreensTest, OlderArchiveMadeByGnuTarAndAge) {
  testing_support::SourceTree tree;
  tree.files = {{"listy/zmluva.txt", "zmluva o dielo\n"}, {"foto.jpg", std::string(70000, 'j')}};
  tree.Materialize((tmp_ / "zdroj").string());
  fs::create_directories(tmp_ / "stary");
  testing_support::GnuTar((tmp_ / "zdroj").string(), false, (tmp_ / "zaloha.tar").string());
  const std::string archive = (tmp_ / "stary/Zaloha.TAR.AGE").string();
  ASSERT_TRUE(testing_support::EncryptWithAgeTool((tmp_ / "zaloha.tar").string(), archive, kTypedPassword));
  Dialog(1, 0);  // restore the proposed older archive
  Dialog(2, 0, (tmp_ / "dest").string() + "\n");
  Dialog(3, 0);  // the information box
  ASSERT_NO_FATAL_FAILURE(Start((tmp_ / "stary/VELLORAN-Linux.run").string()));

  ASSERT_NO_FATAL_FAILURE(ChooseRestore());
  ASSERT_NO_FATAL_FAILURE(OnScreen(2, {"Tab", "Tab", "Tab", "Return"}, kTypedPassword));
  ASSERT_NO_FATAL_FAILURE(OnScreen(3, {"Tab", "Tab", "Return"}));
  ASSERT_NO_FATAL_FAILURE(ClosingHomeEndsTheProgram(4));

  EXPECT_EQ(DialogArgs(1)[3], "--text=Obnoviť archív Zaloha.TAR.AGE?");
  EXPECT_EQ(Request(3)["title"], "Obnoviť starší archív");
  ASSERT_EQ(Dialogs(), 3);
  std::vector<std::string> out = EntryNames(tmp_ / "dest");
  ASSERT_EQ(out.size(), 1u);
  const std::string output = (tmp_ / "dest" / out[0]).string();
  EXPECT_EQ(DialogArgs(3), (std::vector<std::string>{
                               "--info", "--no-markup", "--title=VELLORAN 0.9.0",
                               "--text=Obnovené súbory: 2\nAutentifikácia šifrovania age: úspešná.\n"
                               "Vonkajší SHA-256: nebol dostupný.\nStarší archív nemá manifest. SHA-256 "
                               "jednotlivých súborov nebolo možné overiť.\n\n" + output}));
  EXPECT_EQ(ListTree(output), (std::map<std::string, std::string>{{"foto.jpg", std::string(70000, 'j')},
                                                              {"listy", "dir"},
                                                              {"listy/zmluva.txt", "zmluva o dielo\n"}}));
}

}  // namespace
}  // namespace velloran
