// Every kind of dialog run once against the real Zenity on an X display,
// answered with xdotool, so that the arguments the dialog layer passes are
// known to work with the installed Zenity. Uses $DISPLAY (the test run is
// wrapped in xvfb-run) or starts its own Xvfb when there is none.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/posix/process.h"
#include "ui/dialogs.h"
#include "ui/progress.h"
#include "ui/stand_in_testing.h"
#include "testing/xdo_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using namespace std::chrono_literals;

using testing_support::DisplayEnvironment;
using testing_support::WindowOf;
using testing_support::Xdo;

// The initializer runs before main, so the environment is registered in time for RUN_ALL_TESTS.
// Googletest takes ownership of the object, which must therefore not be deleted here. The pointer
// itself serves only to have the registration run.
const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// The pid of the zenity child of this test program, once it runs.
std::optional<pid_t> ZenityChild(std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  const std::string self = std::to_string(getpid());
  while (std::chrono::steady_clock::now() < end) {
    // The directory is opened anew on every pass, so processes started since the last one are
    // seen, and it is closed also when the return below leaves the loop early.
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
    while (dirent* e = readdir(proc.get())) {
      std::string stat = testing_support::ReadFile(std::string("/proc/") + e->d_name + "/stat");
      // "pid (comm) state ppid ..."
      size_t close = stat.rfind(')');
      // Entries of /proc that are no process drop out here too, so the stoi below only meets
      // numeric names. "self" leads to this test program, whose name is not zenity.
      if (stat.find("(zenity)") == std::string::npos || close == std::string::npos) continue;
      // Parsing starts after the last ')' because a process name may itself hold spaces or
      // brackets. "4242 (zenity) S 4200 ..." leaves "S 4200 ...", so the state is "S" and the
      // parent "4200".
      std::istringstream rest(stat.substr(close + 2));
      std::string state, ppid;
      rest >> state >> ppid;
      // The parent check leaves out a zenity started by anyone else on the machine. A zombie is a
      // dialog that has ended but is not reaped yet, and taking it would return the previous
      // dialog instead of the next.
      if (ppid == self && state != "Z") return static_cast<pid_t>(std::stoi(e->d_name));
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// Signal 0 delivers nothing and only tests that the pid exists. A zombie still counts as alive, so
// false for a child means that it was reaped as well.
bool Alive(pid_t pid) { return kill(pid, 0) == 0; }

// Presses `keys` in the dialog of `pid` until the dialog has ended: a file
// chooser ignores keys until it has read its folder.
template <class T>
T Answer(std::future<T>& result, std::vector<std::string> keys) {
  // The ASSERT macros cannot be used in a function that returns a value, so a missing dialog is
  // recorded with EXPECT and the function goes on to collect the result.
  std::optional<pid_t> pid = ZenityChild();
  EXPECT_TRUE(pid) << "zenity did not start";
  std::optional<std::string> window = pid ? WindowOf(*pid) : std::nullopt;
  EXPECT_TRUE(window) << "the dialog window did not appear";
  // Each attempt sends the whole key sequence again and then gives the dialog half a second to
  // end, so 40 attempts allow at least 20 seconds.
  for (int attempt = 0; window && attempt < 40; ++attempt) {
    if (result.wait_for(0s) == std::future_status::ready) break;
    (void)Xdo({"windowfocus", *window});
    // No window is named, so the keys go to whichever window has the focus. That is why the dialog
    // is focused again before every attempt.
    std::vector<std::string> press = {"key", "--delay", "80"};
    press.insert(press.end(), keys.begin(), keys.end());
    (void)Xdo(press);
    if (result.wait_for(500ms) == std::future_status::ready) break;
  }
  // A dialog that never took the keys is killed, as get() below would otherwise block for as long
  // as it stays open.
  if (result.wait_for(0s) != std::future_status::ready && pid) kill(*pid, SIGKILL);
  return result.get();
}

class ZenityLive : public ::testing::Test {
 protected:
  // A fatal failure here makes googletest skip the test body, so no test waits for a dialog that
  // cannot appear.
  void SetUp() override {
    ASSERT_TRUE(testing_support::DisplayReady());
    ASSERT_TRUE(DialogAvailable()) << "zenity is not installed";
  }
};

TEST_F(ZenityLive, MessageBoxes) {
  auto error = std::async(std::launch::async, [] {
    // The text mixes markup, an ampersand and a literal backslash followed by n, characters that
    // could upset a dialog reading its text as markup or escapes. Only opening and closing is
    // checked, not how the text is drawn.
    ShowError("Operácia sa nepodarila.\n\n<b>nie tučné</b> & \\n", "VELLORAN 0.9.0", "Späť na úvod");
    return true;
  });
  EXPECT_TRUE(Answer(error, {"Return"}));
  auto info = std::async(std::launch::async, [] {
    ShowInfo("Protokol bol uložený.", "VELLORAN 0.9.0");
    return true;
  });
  EXPECT_TRUE(Answer(info, {"Return"}));
  // Zenity's own OK button, as for a medium that could not be read whole.
  auto plain = std::async(std::launch::async, [] {
    ShowError("Médium sa nepodarilo úplne prečítať.\nread /media/disk/ARCHIV/archive-000000001.tar: "
              "input/output error",
              "VELLORAN 0.9.0");
    return true;
  });
  EXPECT_TRUE(Answer(plain, {"Return"}));
}

TEST_F(ZenityLive, QuestionButtons) {
  QuestionOptions q{.text = "Vložte ďalší disk.", .title = "VELLORAN 0.9.0", .okLabel = "Pokračovať",
                    .cancelLabel = "Zrušiť", .extraLabel = "Preskočiť balík"};
  // The buttons are, from the left: extra, cancel, OK (which has the focus).
  auto extra = std::async(std::launch::async, [&] { return AskQuestion(q); });
  Status pressed = Answer(extra, {"Tab", "Tab", "Return"});
  // This must be fatal, because error() is read next and exists only on a failed status.
  ASSERT_FALSE(pressed);
  EXPECT_TRUE(IsError(pressed.error(), ExtraButtonPressed())) << pressed.error().text();

  auto ok = std::async(std::launch::async, [&] { return AskQuestion(q); });
  EXPECT_TRUE(Answer(ok, {"Return"}));

  auto escaped = std::async(std::launch::async, [&] { return AskQuestion(q); });
  Status closed = Answer(escaped, {"Escape"});
  ASSERT_FALSE(closed);
  EXPECT_TRUE(IsError(closed.error(), DialogCanceled())) << closed.error().text();
}

TEST_F(ZenityLive, QuestionClosedByCanceledContext) {
  // The context is declared before the future, so it is destroyed after it. A future from
  // std::async waits for its task on destruction, hence the pointer stays valid even when an
  // ASSERT leaves early.
  Context ctx = Context::New();
  auto asked = std::async(std::launch::async, [&] {
    return AskQuestion({.text = "Čakám na disk.", .title = "VELLORAN 0.9.0", .ctx = &ctx});
  });
  std::optional<pid_t> pid = ZenityChild();
  ASSERT_TRUE(pid);
  // Waiting for the window makes sure the cancellation meets an open dialog and not one that is
  // still starting.
  ASSERT_TRUE(WindowOf(*pid));
  ctx.Cancel();
  ASSERT_EQ(asked.wait_for(20s), std::future_status::ready);
  Status st = asked.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), OperationCanceled())) << st.error().text();
  EXPECT_FALSE(Alive(*pid));
}

class ZenityPickers : public ZenityLive {
 protected:
  void SetUp() override {
    ZenityLive::SetUp();
    // The names are chosen to break a careless split of the answer: '|' is Zenity's default
    // separator between paths, and a newline would divide a list read line by line.
    for (const char* name : {"a.txt", "b|c.txt", "d.pdf", "riadok\nďalší.txt"}) testing_support::WriteFile(dir_ / name, "x");
  }
  testing_support::TempDir dir_;
};

TEST_F(ZenityPickers, PickOneWithFilterAndFolder) {
  auto file = std::async(std::launch::async, [&] {
    // The start name is an existing file that passes the filter, so Return alone accepts it.
    return PickOne({.title = "VELLORAN 0.9.0", .startName = dir_ / "a.txt",
                    .filter = FileFilter{"Texty", {"*.txt"}}});
  });
  auto picked = Answer(file, {"Return"});
  ASSERT_THAT(picked, IsOk());
  EXPECT_EQ(*picked, dir_ / "a.txt");

  auto folder = std::async(std::launch::async, [&] {
    // The start folder is given with a trailing slash, but the chosen path is expected without
    // one.
    return PickOne({.title = "VELLORAN 0.9.0", .startName = dir_.path() + "/", .folder = true});
  });
  auto chosen = Answer(folder, {"Return"});
  ASSERT_THAT(chosen, IsOk());
  EXPECT_EQ(*chosen, dir_.path());
}

// A file chooser that opens in a folder and offers only the files of its
// filter, whose name has spaces and letters beyond ASCII: the only file
// shown is selected with the arrow key.
TEST_F(ZenityPickers, PickOneInAFolderWithFilter) {
  testing_support::TempDir refs;
  testing_support::WriteFile(refs / "predzapisova-referencia.json", "{}");
  // This name sorts before the JSON file, so a filter without effect would put it in the way of
  // the arrow key.
  testing_support::WriteFile(refs / "poznamka.txt", "x");
  auto file = std::async(std::launch::async, [&] {
    return PickOne({.title = "Vyberte predzápisovú referenciu", .startName = refs.path() + "/",
                    .filter = FileFilter{"Predzápisová referencia JSON", {"*.json"}}});
  });
  auto picked = Answer(file, {"Down", "Return"});
  ASSERT_THAT(picked, IsOk());
  EXPECT_EQ(*picked, refs / "predzapisova-referencia.json");
}

TEST_F(ZenityPickers, PickSeveralSelectsAll) {
  auto several =
      std::async(std::launch::async, [&] { return PickSeveral("VELLORAN 0.9.0", dir_.path() + "/"); });
  auto picked = Answer(several, {"ctrl+a", "Return"});
  ASSERT_THAT(picked, IsOk());
  std::vector<std::string> got = *picked;
  // The order in which the chooser lists its selection is not tested. The expected list below is
  // in byte order, and a file added to SetUp has to be entered there in its sorted place.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{dir_ / "a.txt", dir_ / "b|c.txt", dir_ / "d.pdf",
                                           dir_ / "riadok\nďalší.txt"}));
}

TEST_F(ZenityPickers, PickSave) {
  auto save = std::async(std::launch::async, [&] {
    // SetUp creates no file of this name, so there is no overwriting to confirm and one Return is
    // enough.
    return PickSave("Uložiť výsledok kontroly", dir_ / "nový protokol.json",
                    FileFilter{"JSON protokol", {"*.json"}});
  });
  auto picked = Answer(save, {"Return"});
  ASSERT_THAT(picked, IsOk());
  EXPECT_EQ(*picked, dir_ / "nový protokol.json");
}

TEST_F(ZenityLive, ClosingTheProgressWindowCancelsTheWork) {
  testing_support::TempDir icon;
  auto run = std::async(std::launch::async, [&] {
    return WithProgress(icon / "mark.png", [](const Context& ctx, const ProgressFunc& progress) -> Status {
      // Only cancellation ends this loop, so a result can come back only if closing the window
      // reaches the context.
      for (int64_t done = 0; !ctx.Canceled(); done += 1 << 20) {
        // The amount grows by 1 MiB per round and wraps at 100 MiB: round 99 reports 99 MiB, round
        // 100 reports 0. The work thus never reports itself complete.
        progress({"Zapisujem balík", "archive-000000001.tar\nriadok 2", done % (100 << 20), 100 << 20});
        if (ctx.WaitCanceled(20ms)) break;
      }
      return ctx.Err();
    });
  });
  std::optional<pid_t> pid = ZenityChild();
  ASSERT_TRUE(pid);
  std::optional<std::string> window = WindowOf(*pid);
  ASSERT_TRUE(window);
  std::this_thread::sleep_for(300ms);  // a few updates reach the window
  (void)Xdo({"windowclose", *window});
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready) << "the work was not canceled";
  Status st = run.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), OperationCanceled())) << st.error().text();
  EXPECT_FALSE(Alive(*pid));
}

TEST_F(ZenityLive, ProgressWindowCompletesAndCloses) {
  auto run = std::async(std::launch::async, [] {
    return WithProgress("", [](const Context&, const ProgressFunc& progress) -> Status {
      // Eleven updates from 0 to 10 of 10, 30 ms apart, keep the work going for about 330 ms.
      // ZenityChild looks every 50 ms and must find the process in that time, so a much shorter
      // loop could make the test miss it.
      for (int i = 0; i <= 10; ++i) {
        progress({"Kontrolujem", "", i, 10});
        std::this_thread::sleep_for(30ms);
      }
      return Ok();
    });
  });
  std::optional<pid_t> pid = ZenityChild();
  ASSERT_TRUE(pid);
  // Nothing is pressed or closed from here, so the window has to go away by itself once the work
  // returns.
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready) << "the window was not closed";
  EXPECT_TRUE(run.get());
  EXPECT_FALSE(Alive(*pid));
}

}  // namespace
}  // namespace velloran
