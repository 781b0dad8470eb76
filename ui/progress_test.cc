// Tests of the progress runner: the window's text and bar, the throttle,
// and WithProgress driving a stand-in zenity that logs the lines it reads.
#include "ui/progress.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/format.h"
#include "ui/dialogs.h"
#include "ui/progress_window.h"
#include "ui/stand_in_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Checks the text, the bar and the throttle as plain functions first, the throttle with a clock
// that the test moves by hand. The rest runs real progress windows against a shell script named
// zenity, which logs the lines it reads. What Install() adds to its read loop decides when the
// window ends, and the log shows what reached it.
constexpr int64_t kMiB = 1048576;

TEST(ProgressWindowCallback, TextAndBar) {
  struct Case {
    ProgressEvent ev;
    const char* text;
    // The bar is 99 times the share, cut to a whole number: 99 of 100 gives 98.01 and so 98. A
    // total of 0 or below gives no size in the text and a bar of 0.
    int bar;
  } cases[] = {
      {{"Skenujem zdroje", "", 0, 0}, "Skenujem zdroje", 0},
      {{"Skenujem zdroje", "/home/a/b.txt", 5, 0}, "Skenujem zdroje\n/home/a/b.txt", 0},
      {{"Skenujem zdroje", "", 5, -1}, "Skenujem zdroje", 0},
      {{"Zapisujem balík", "archive-000000001.tar", kMiB / 2, 3 * kMiB},
       "Zapisujem balík — 0.5 / 3.0 MiB\narchive-000000001.tar", 16},
      {{"Overujem", "", 1, 1}, "Overujem — 0.0 / 0.0 MiB", 99},
      {{"Overujem", "", 5 * kMiB, kMiB}, "Overujem — 5.0 / 1.0 MiB", 99},  // never above 99
      {{"Overujem", "", 99, 100}, "Overujem — 0.0 / 0.0 MiB", 98},       // truncated, not rounded
      {{"Overujem", "", -kMiB, kMiB}, "Overujem — -1.0 / 1.0 MiB", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressText(c.ev), c.text);
    EXPECT_EQ(ProgressBar(c.ev), c.bar) << c.text;
  }
}

TEST(ThrottleProgress, ForwardsChangesDueEventsAndStepEnds) {
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  Lines forwarded;
  // Captures the clock by reference, so each step's advance is seen by the throttle. The path
  // serves as the label of an event, which makes a mismatch readable.
  ProgressFunc throttled = ThrottleProgress(
      [&](const ProgressEvent& ev) { forwarded.push_back(ev.path); }, [&] { return now; });
  struct Step {
    // Added to the clock before the event is sent. "step end" is forwarded at 150 ms, so the event
    // at 269 ms is dropped and the one at 270 ms passes. A total of 0 with 0 done is no step end.
    std::chrono::milliseconds advance;
    ProgressEvent ev;
    bool shown;
  } steps[] = {
      {0ms, {"", "first", 0, 0}, true},            // the last event was long ago
      {50ms, {"", "same activity", 1, 10}, false},
      {50ms, {"Zápis", "new activity", 1, 10}, true},
      {50ms, {"Zápis", "too soon", 2, 10}, false},
      {0ms, {"Zápis", "step end", 10, 10}, true},
      {119ms, {"Zápis", "119 ms later", 3, 10}, false},
      {1ms, {"Zápis", "120 ms later", 4, 10}, true},
      {1ms, {"Zápis", "unknown total", 0, 0}, false},
      {1ms, {"Čítanie", "back to back", 0, 0}, true},
      {1ms, {"Zápis", "and back", 0, 0}, true},
  };
  Lines want;
  for (const auto& s : steps) {
    now += s.advance;
    throttled(s.ev);
    if (s.shown) want.push_back(s.ev.path);
  }
  EXPECT_EQ(forwarded, want);
}

// A stand-in progress dialog: records its arguments, logs every line it
// reads and ends at the end of its input. It ignores SIGTERM so that no
// line is lost when the window is closed; the works wait until it is ready
// to ignore it.
class WithProgressTest : public ::testing::Test {
 protected:
  WithProgressTest() : path_(bin_.path(), true) {}

  // `afterRead` is shell code run after each logged line: empty, the script reads to the end of
  // its input; with "exit 1" it ends after the first line. Called without --progress, the script
  // plays a question dialog that stays up for 30 seconds.
  void Install(const std::string& afterRead) {
    testing_support::InstallStandIn(bin_.path(), "zenity",
                            "if [ \"$1\" = --progress ]; then\n"
                            "  printf '%s\\0' \"$@\" > \"$D/args\"\n"
                            "  trap '' TERM\n"
                            "  echo ready > \"$D/ready\"\n"
                            "  while IFS= read -r line; do\n"
                            "    printf '%s\\n' \"$line\" >> \"$D/lines\"\n" +
                                afterRead +
                                "  done\n"
                                "  exit 0\n"
                                "fi\n"
                                "echo $$ > \"$D/question-pid\"\n"
                                "exec sleep 30\n");
  }
  void WaitReady() const { ASSERT_TRUE(testing_support::WaitForFile(bin_ / "ready")); }
  // Cuts the log at its line feeds, without keeping them. A last piece without a line feed is not
  // returned.
  Lines LinesRead() const {
    Lines lines;
    std::string all = testing_support::ReadFile(bin_ / "lines");
    size_t start = 0;
    for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(all.substr(start, nl - start));
    }
    return lines;
  }

  testing_support::TempDir bin_;
  testing_support::PathOverride path_;
};

TEST_F(WithProgressTest, FeedsTheWindowAndFillsItOnSuccess) {
  Install("");
  Status st = WithProgress("/tmp/ikona/mark.png", [&](const Context& ctx, const ProgressFunc& progress) -> Status {
    // The window is already open when the work starts, but its script may not yet ignore SIGTERM.
    // Without the wait, closing the window could end it before it has logged all lines.
    WaitReady();
    EXPECT_FALSE(ctx.Canceled());
    progress({"Zapisujem balík", "/dáta/a\\b\nc", kMiB / 2, kMiB});
    // Same activity, within the interval and not the end of its step, so it must not appear in the
    // log.
    progress({"Zapisujem balík", "dropped by the throttle", kMiB / 2 + 1, kMiB});
    progress({"Kontrola", "", 0, 0});
    return Ok();
  });
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(testing_support::SplitNul(testing_support::ReadFile(bin_ / "args")),
            (Lines{"--progress", "--title=VELLORAN 0.9.0", "--width=560", "--percentage=0", "--text=",
                   "--window-icon=/tmp/ikona/mark.png", "--cancel-label=Zrušiť"}));
  // An update is two lines, the text after "#" and then the bar. A line feed in the text is sent
  // as \n and a backslash is doubled, so that the text stays on one line. The final 100 comes from
  // the success, not from an event.
  EXPECT_EQ(LinesRead(), (Lines{"#Zapisujem balík — 0.5 / 1.0 MiB\\n/dáta/a\\\\b\\nc", "49", "#Kontrola", "0",
                                "100"}));
}

TEST_F(WithProgressTest, FailedWorkKeepsItsErrorAndNoFullBar) {
  Install("");
  const Error failure("zápis zlyhal");
  bool ran = false;
  Status st = WithProgress("", [&](const Context&, const ProgressFunc& progress) -> Status {
    WaitReady();
    ran = true;
    progress({"Zapisujem", "", 10, 20});
    // Wrapped, to show that the work's error comes back with its cause still recognizable.
    return Fail(Errorf("balík 3: %w", failure));
  });
  EXPECT_TRUE(ran);
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), failure));
  // 10 of 20 gives 49.5 and so 49; the absence of a line "100" after it is the point of the test.
  EXPECT_EQ(LinesRead(), (Lines{"#Zapisujem — 0.0 / 0.0 MiB", "49"}));
}

TEST_F(WithProgressTest, ClosingTheWindowCancelsTheWork) {
  // The operator closes the window after the first update.
  Install("    exit 1\n");
  Status st = WithProgress("", [](const Context& ctx, const ProgressFunc& progress) -> Status {
    progress({"Skenujem", "", 0, 0});
    // Bounded, so that a cancel that never arrives shows as a different error and not as a hanging
    // test.
    if (!ctx.WaitCanceled(20s)) return Fail(Error("the context was not canceled"));
    progress({"Skenujem ďalej", "", 0, 0});  // after the end: no effect, no hang
    return ctx.Err();
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), OperationCanceled())) << st.error().text();
}

TEST_F(WithProgressTest, ClosingTheWindowClosesAQuestionOfTheWork) {
  // The window ends once the work's question dialog is up.
  Install("    while [ ! -s \"$D/question-pid\" ]; do sleep 0.02; done\n    exit 1\n");
  Status st = WithProgress("", [](const Context& ctx, const ProgressFunc& progress) {
    progress({"Čakám na disk", "", 0, 0});
    // Passes the work's context on to the question. That is the link tested here: the end of the
    // window cancels the context, which in turn has to close the question dialog.
    return AskQuestion({.text = "Vložte disk 2.", .ctx = &ctx});
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), OperationCanceled())) << st.error().text();
  pid_t question = std::stoi(testing_support::ReadFile(bin_ / "question-pid"));
  // Signal 0 only asks whether the process exists, so a nonzero result means it is gone.
  EXPECT_NE(kill(question, 0), 0) << "the question dialog is still there";
}

TEST_F(WithProgressTest, WindowThatCannotOpenRunsNoWork) {
  // Set on top of the fixture's override. The directory is empty, as Install() has not been
  // called.
  testing_support::PathOverride emptyPath(bin_.path(), false);  // no zenity installed there
  bool ran = false;
  Status st = WithProgress("", [&](const Context&, const ProgressFunc&) -> Status {
    ran = true;
    return Ok();
  });
  EXPECT_FALSE(st);
  EXPECT_FALSE(ran);
}

TEST_F(WithProgressTest, UpdatesAfterTheEndAreIgnored) {
  Install("    exit 1\n");
  // Uses the window directly, without the runner, so that the calls after its end are made at a
  // known moment.
  auto window = ProgressWindow::Open({});
  ASSERT_THAT(window, IsOk());
  (*window)->Set("prvý", 10);
  // Waits for the real end of the process. Without it, the second update could still reach a
  // living script.
  ASSERT_TRUE((*window)->WaitEnded(20s));
  EXPECT_EQ((*window)->EndStatus()->code, 1);
  (*window)->Set("po konci", 20);
  (*window)->Complete();
  (*window)->Close();  // neither hangs nor raises SIGPIPE
  // The script leaves after its first line, so not even the bar value of the first update is
  // logged.
  EXPECT_EQ(LinesRead(), (Lines{"#prvý"}));
}

TEST_F(WithProgressTest, ADialogThatWillNotEndIsKilled) {
  // Neither the end of its input nor SIGTERM ends this one.
  testing_support::InstallStandIn(bin_.path(), "zenity",
                          "trap '' TERM\nexec 0<&-\necho ready > \"$D/ready\"\nwhile :; do sleep 0.2; done\n");
  auto window = ProgressWindow::Open({});
  ASSERT_THAT(window, IsOk());
  // Needed before closing: until the trap is set, SIGTERM would end the script and the signal
  // checked below would be a different one.
  WaitReady();
  (*window)->Close();
  ASSERT_TRUE((*window)->Ended());
  // SIGKILL cannot be trapped, so it ends even a script that ignores SIGTERM and has closed its
  // input.
  EXPECT_EQ((*window)->EndStatus()->signal, SIGKILL);
}

}  // namespace
}  // namespace velloran
