// The desktop program under a real X display: the home screen drawn by the
// real interpreter and presentation script, the private icon folder while
// it is shown and after every way out, and the failure of interactive mode.
//
// The display comes from xvfb-run around the test run; windows are found
// and closed with xdotool, as an operator would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/posix/process.h"
#include "e2e/program_testing.h"
#include "testing/file_test_support.h"
#include "testing/xdo_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

namespace fs = std::filesystem;
using testing_support::ReadFile;

class HomeScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display != nullptr && *display != '\0')
        << "this test needs an X display: run it under xvfb-run -a";
    char pattern[] = "/tmp/velloran-home-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    tmp_ = pattern;
    WaitWindowsGone();
  }
  void TearDown() override { fs::remove_all(tmp_); }

  Process Start(std::vector<std::string> env = {}) {
    env.push_back("TMPDIR=" + tmp_.string());
    Result<Process> p = testing_support::StartProgram(env);
    EXPECT_THAT(p, IsOk());
    return std::move(*p);
  }

  // The id of the window titled "VELLORAN 0.9.0", waiting for it to appear.
  std::string FindWindow() {
    Result<RunOutput> run = testing_support::AwaitWindow(testing_support::ProgramWindows());
    EXPECT_THAT(run, IsOk());
    if (!run || !run->status.Success()) {
      ADD_FAILURE() << "no window appeared: " << (run ? run->err : "");
      return {};
    }
    return testing_support::FirstWindow(run->out);
  }

  // Presses Escape in the window, as the operator closing it would.
  void PressEscape(const std::string& window) {
    Status pressed = testing_support::PressKeys(window, {"Escape"});
    EXPECT_THAT(pressed, IsOk());
  }

  // Waits until no window titled like the program's is shown any more, so
  // that the next test finds only its own windows.
  void WaitWindowsGone() { ASSERT_TRUE(testing_support::WindowsGone(testing_support::ProgramWindows())); }

  std::vector<fs::path> IconFolders() {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(tmp_)) {
      if (e.path().filename().string().starts_with("velloran-ikona-")) found.push_back(e.path());
    }
    return found;
  }

  fs::path tmp_;
};

TEST_F(HomeScreenTest, ClosingTheHomeScreenEndsTheProgramAndRemovesTheIcon) {
  Process velloran = Start();
  std::string window = FindWindow();
  ASSERT_FALSE(window.empty());

  // While the screen is shown, the icon lies in a private folder.
  std::vector<fs::path> folders = IconFolders();
  ASSERT_EQ(folders.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(folders[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  fs::path icon = folders[0] / "mark.png";
  ASSERT_EQ(::stat(icon.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::string png = ReadFile(icon);
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // IHDR: 256 x 256, 8 bits, RGBA.
  EXPECT_EQ(png.substr(16, 10), std::string("\0\0\1\0\0\0\1\0\x08\x06", 10));

  // A failed close leaves the program running: the Process kills it.
  ASSERT_NO_FATAL_FAILURE(PressEscape(window));
  Result<ExitStatus> status = velloran.Wait();
  ASSERT_THAT(status, IsOk());
  EXPECT_TRUE(status->Success()) << status->Text() << "\n" << velloran.capturedStderr();
  EXPECT_EQ(velloran.capturedStdout(), "");
  EXPECT_TRUE(IconFolders().empty());
}

// SIGTERM to the program while the home screen is shown: the program ends
// with 128 + 15, removes its icon and takes its screen process with it.
TEST_F(HomeScreenTest, TerminationBySignalEndsTheScreenAndRemovesTheIcon) {
  Process velloran = Start();
  std::string window = FindWindow();
  ASSERT_FALSE(window.empty());
  ASSERT_EQ(IconFolders().size(), 1u);

  velloran.Signal(SIGTERM);
  Result<ExitStatus> status = velloran.Wait();
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(status->code, 128 + SIGTERM) << status->Text();
  EXPECT_EQ(velloran.capturedStderr(), "Prerušené signálom SIGTERM.\n");
  EXPECT_TRUE(IconFolders().empty());
  // No window is left on the desktop without a program behind it.
  WaitWindowsGone();
}

TEST_F(HomeScreenTest, FailingScreenIsReportedOnStandardErrorAndInADialog) {
  Process velloran = Start({"VELLORAN_PYTHON=/bin/false"});
  // The error dialog carries the program title; closing it ends the program.
  std::string dialog = FindWindow();
  ASSERT_FALSE(dialog.empty());
  ASSERT_NO_FATAL_FAILURE(PressEscape(dialog));
  Result<ExitStatus> status = velloran.Wait();
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(status->code, 1);
  EXPECT_TRUE(velloran.capturedStderr().starts_with("Grafické okno sa nepodarilo otvoriť: : exit status 1\n"))
      << velloran.capturedStderr();
  // Zenity may add its own diagnostics after the message.
  EXPECT_NE(velloran.capturedStderr().find("Program spustite v grafickom prostredí bez sudo.\n"), std::string::npos);
  EXPECT_TRUE(IconFolders().empty());
}

}  // namespace
}  // namespace velloran
