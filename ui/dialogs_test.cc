// Tests of the dialog layer against a stand-in zenity that records its
// arguments and answers with a chosen exit code, output and error output.
#include "ui/dialogs.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "base/posix/process.h"
#include "ui/stand_in_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using Args = std::vector<std::string>;

// Runs the dialog functions against a shell script named zenity in a temporary directory on the
// search path. The files in that directory are the only channel between test and script: Answer()
// writes the exit code and the output before a call, and the script leaves its arguments and
// process id behind for the checks after it. Most tests walk a table of answers and compare the
// resulting Status or Result. The cancellation test makes the script sleep instead, and the last
// two tests replace it or do without it.
class DialogsTest : public ::testing::Test {
 protected:
  DialogsTest() : path_(bin_.path(), true) {
    // The arguments are written with a NUL after each, so that texts with line feeds can be told
    // apart again. They are written before the pid, so once the pid file is there the arguments
    // are too. exec keeps the process id, which makes the recorded pid that of the sleeping
    // process. Without a code file the script exits with 0.
    testing_support::InstallStandIn(bin_.path(), "zenity",
                            "printf '%s\\0' \"$@\" > \"$D/args\"\n"
                            "echo $$ > \"$D/pid\"\n"
                            "[ -f \"$D/sleep\" ] && exec sleep 30\n"
                            "cat \"$D/out\" 2>/dev/null\n"
                            "cat \"$D/err\" >&2 2>/dev/null\n"
                            "exit $(cat \"$D/code\" 2>/dev/null || echo 0)\n");
  }

  // Writes all three files on each call, the error output too when it is empty, so that a case in
  // a loop does not see the answer of the case before it.
  void Answer(int code, const std::string& out, const std::string& err = "") {
    testing_support::WriteFile(bin_ / "code", std::to_string(code));
    testing_support::WriteFile(bin_ / "out", out);
    testing_support::WriteFile(bin_ / "err", err);
  }
  Args Recorded() const { return testing_support::SplitNul(testing_support::ReadFile(bin_ / "args")); }
  // Holds as soon as the script has run its first command. A test that wants to know about one
  // particular call has to delete the args file before it.
  bool Started() const { return access((bin_ / "args").c_str(), F_OK) == 0; }

  // Declared before path_, whose constructor uses its path. Members are destroyed in reverse
  // order, so the search path is given up before the directory goes.
  testing_support::TempDir bin_;
  testing_support::PathOverride path_;
};

TEST_F(DialogsTest, ArgumentsOfEveryKind) {
  const FileFilter json{"Referencia", {"*.json", "*.JSON"}};
  struct Case {
    const char* name;
    std::function<void()> call;
    // The whole list is compared, order included, so an option that must be left out is tested as
    // well: an empty start name gives no --filename. An empty error title becomes the program
    // title, and a text such as "-x" stays inside its --text= argument, where it cannot be read as
    // an option.
    Args want;
  } cases[] = {
      {"error with label",
       [] { ShowError("Operácia sa nepodarila.\n\n<b>x</b> & y", "VELLORAN 0.9.0", "Späť na úvod"); },
       {"--error", "--no-markup", "--title=VELLORAN 0.9.0", "--text=Operácia sa nepodarila.\n\n<b>x</b> & y",
        "--ok-label=Späť na úvod"}},
      {"error without title",
       [] { ShowError("Chyba", ""); },
       {"--error", "--no-markup", "--title=VELLORAN 0.9.0", "--text=Chyba"}},
      {"info",
       [] { ShowInfo("Hotovo.", "Titulok"); },
       {"--info", "--no-markup", "--title=Titulok", "--text=Hotovo."}},
      {"question",
       [] {
         (void)AskQuestion({.text = "Pokračovať?", .title = "VELLORAN 0.9.0", .okLabel = "Áno",
                            .cancelLabel = "Nie", .extraLabel = "Neskôr"});
       },
       {"--question", "--no-markup", "--title=VELLORAN 0.9.0", "--text=Pokračovať?", "--ok-label=Áno",
        "--cancel-label=Nie", "--extra-button=Neskôr"}},
      {"plain question",
       [] { (void)AskQuestion({.text = "-x", .title = "T"}); },
       {"--question", "--no-markup", "--title=T", "--text=-x"}},
      {"pick file with filter",
       [&] {
         (void)PickOne({.title = "Vyberte referenciu", .startName = "/home/a/", .filter = json});
       },
       {"--file-selection", "--title=Vyberte referenciu", "--filename=/home/a/",
        "--file-filter=Referencia | *.json *.JSON"}},
      {"pick folder",
       [] { (void)PickOne({.title = "Priečinok", .startName = "/home/a/", .folder = true}); },
       {"--file-selection", "--title=Priečinok", "--filename=/home/a/", "--directory"}},
      {"pick several",
       [] { (void)PickSeveral("Súbory"); },
       {"--file-selection", "--multiple", "--separator=//", "--title=Súbory"}},
      {"pick several from a folder",
       [] { (void)PickSeveral("Súbory", "/home/a/"); },
       {"--file-selection", "--multiple", "--separator=//", "--title=Súbory", "--filename=/home/a/"}},
      {"save",
       [&] { (void)PickSave("Uložiť protokol", "/home/a/protokol.json", json); },
       {"--file-selection", "--save", "--title=Uložiť protokol", "--filename=/home/a/protokol.json",
        "--file-filter=Referencia | *.json *.JSON"}},
      {"save without start name or filter",
       [] { (void)PickSave("Uložiť", ""); },
       {"--file-selection", "--save", "--title=Uložiť"}},
  };
  for (const auto& c : cases) {
    // Exit code 1 without output makes the questions and pickers end as canceled. The calls ignore
    // their results, since only the recorded arguments count here.
    Answer(1, "");
    c.call();
    EXPECT_EQ(Recorded(), c.want) << c.name;
  }
}

// Exit code 1 alone does not tell the extra button from a cancel; the printed label decides. With
// the label "Neskôr", the output "Neskôr\n" is the extra button, while "Iné\n" or no output is a
// cancel.
TEST_F(DialogsTest, QuestionOutcomes) {
  enum Want { kOk, kExtra, kCanceled, kFailed };
  struct Case {
    int code;
    const char* out;
    const char* extra;
    Want want;
  } cases[] = {
      {0, "", "Neskôr", kOk},
      {1, "Neskôr\n", "Neskôr", kExtra},
      {1, "", "Neskôr", kCanceled},           // cancel button or window closed
      {1, "Iné\n", "Neskôr", kCanceled},
      {1, "\n", "", kCanceled},               // no extra button: an empty line is no label
      {5, "", "", kCanceled},                 // timeout
      {255, "", "Neskôr", kFailed},
      {3, "", "", kFailed},
  };
  for (const auto& c : cases) {
    // The warning goes to the error output in each case, the successful one too, so it must not
    // turn an OK into a failure. It has to show up only in the error text of kFailed.
    Answer(c.code, c.out, "Gtk-WARNING: cannot open display\n");
    Status st = AskQuestion({.text = "?", .extraLabel = c.extra});
    SCOPED_TRACE(::testing::Message() << "code " << c.code << " out " << c.out);
    switch (c.want) {
      case kOk:
        EXPECT_TRUE(st);
        break;
      case kExtra:
        ASSERT_FALSE(st);
        EXPECT_TRUE(IsError(st.error(), ExtraButtonPressed()));
        break;
      case kCanceled:
        ASSERT_FALSE(st);
        EXPECT_TRUE(IsError(st.error(), DialogCanceled()));
        break;
      case kFailed:
        ASSERT_FALSE(st);
        // A failure must match neither of the two expected outcomes, or a caller would take a
        // broken dialog for the operator's decision.
        EXPECT_FALSE(IsError(st.error(), DialogCanceled()));
        EXPECT_FALSE(IsError(st.error(), ExtraButtonPressed()));
        EXPECT_NE(st.error().text().find("cannot open display"), std::string::npos) << st.error().text();
        break;
    }
  }
}

TEST_F(DialogsTest, PickedPaths) {
  Answer(0, "/home/a/dokument.pdf\n");
  // value_or("?") turns an error into a plain mismatch, so no separate check is needed before the
  // value is read.
  EXPECT_EQ(PickOne({}).value_or("?"), "/home/a/dokument.pdf");
  // Only Zenity's own line feed is removed: the name itself ends in one.
  Answer(0, "/home/a/zvláštny\n\n");
  EXPECT_EQ(PickOne({}).value_or("?"), "/home/a/zvláštny\n");
  Answer(0, "/home/a/nový.json\n");
  EXPECT_EQ(PickSave("", "").value_or("?"), "/home/a/nový.json");

  // The separator is "//" and each path is absolute, so a boundary shows as three slashes:
  // "/a/x///b/y///c" is "/a/x", "/b/y" and "/c".
  struct Several {
    const char* out;
    Args want;
  } several[] = {
      {"/a/x\n", {"/a/x"}},
      {"/a/x///b/y///c\n", {"/a/x", "/b/y", "/c"}},
      // "|" and line feeds are ordinary characters of file names.
      {"/a/x|y///a/riadok\nďalší\n", {"/a/x|y", "/a/riadok\nďalší"}},
  };
  for (const auto& s : several) {
    Answer(0, s.out);
    auto got = PickSeveral("");
    // Must stop the test on an error, because the next line dereferences the result.
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, s.want) << s.out;
  }
}

TEST_F(DialogsTest, PickerCancelAndFailure) {
  struct Case {
    int code;
    const char* out;
    bool canceled;
  } cases[] = {
      {1, "", true},
      {5, "", true},
      {0, "\n", true},  // nothing chosen
      {255, "", false},
  };
  for (const auto& c : cases) {
    // One answer serves all three pickers below, since the script reads its files without removing
    // them.
    Answer(c.code, c.out);
    SCOPED_TRACE(c.code);
    // The pickers return different result types. Reduced to a Status each, they go through the
    // same checks.
    std::vector<Status> results;
    auto one = PickOne({});
    results.push_back(one ? Status() : Fail(one.error()));
    auto several = PickSeveral("");
    results.push_back(several ? Status() : Fail(several.error()));
    auto save = PickSave("", "");
    results.push_back(save ? Status() : Fail(save.error()));
    for (const Status& st : results) {
      ASSERT_FALSE(st);
      // Compares in both directions: exit code 255 must not look like a cancel, and an empty
      // choice with exit code 0 must.
      EXPECT_EQ(IsError(st.error(), DialogCanceled()), c.canceled) << st.error().text();
    }
  }
}

TEST_F(DialogsTest, CanceledContextClosesTheDialog) {
  // The mere presence of this file makes the script sleep for 30 seconds instead of answering.
  testing_support::WriteFile(bin_ / "sleep", "");
  Context ctx = Context::New();
  std::thread canceler([&] {
    // Waits for the pid file, so that the cancel meets a running dialog and not one that is yet to
    // start.
    ASSERT_TRUE(testing_support::WaitForFile(bin_ / "pid"));
    ctx.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  Status asked = AskQuestion({.text = "?", .ctx = &ctx});
  canceler.join();
  ASSERT_FALSE(asked);
  EXPECT_TRUE(IsError(asked.error(), OperationCanceled()));
  // The limit lies below the 30 seconds of the sleep, so a dialog that merely ran to its end would
  // not pass.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  pid_t pid = std::stoi(testing_support::ReadFile(bin_ / "pid"));
  // Signal 0 delivers nothing and only asks whether the process exists. A zombie still exists, so
  // the child must have been reaped as well as ended.
  EXPECT_NE(kill(pid, 0), 0) << "the dialog process is still there";

  // The same for a picker, and nothing is started once the context is canceled.
  unlink((bin_ / "pid").c_str());
  // The first context stays canceled, so the picker needs a fresh one. The old pid file is gone by
  // now; otherwise the second thread would cancel before the picker had started.
  Context pickCtx = Context::New();
  std::thread pickCanceler([&] {
    ASSERT_TRUE(testing_support::WaitForFile(bin_ / "pid"));
    pickCtx.Cancel();
  });
  auto picked = PickOne({.ctx = &pickCtx});
  pickCanceler.join();
  ASSERT_FALSE(picked);
  EXPECT_TRUE(IsError(picked.error(), OperationCanceled()));

  // Removes the traces of the earlier dialogs, so that Started() speaks only of the call below,
  // made with the context that is already canceled.
  unlink((bin_ / "args").c_str());
  Status again = AskQuestion({.text = "?", .ctx = &ctx});
  ASSERT_FALSE(again);
  EXPECT_TRUE(IsError(again.error(), OperationCanceled()));
  EXPECT_FALSE(Started());
}

TEST_F(DialogsTest, ExitCodesCannotBeRenumberedByTheSession) {
  // Zenity would answer OK with 1 here, which reads as a cancel.
  setenv("ZENITY_OK", "1", 1);
  setenv("ZENITY_EXTRA", "0", 1);
  // Replaces the fixture's script by one that obeys ZENITY_OK. It exits with 0 only if the
  // variable set above does not reach it with the value 1.
  testing_support::InstallStandIn(bin_.path(), "zenity", "exit ${ZENITY_OK:-0}\n");
  Status st = AskQuestion({.text = "?"});
  // Cleared before the check, so that the variables do not stay behind for later tests in the same
  // process.
  unsetenv("ZENITY_OK");
  unsetenv("ZENITY_EXTRA");
  EXPECT_THAT(st, IsOk());
}

// Does without the fixture, which would install a zenity at once; the first half needs an empty
// directory. The inner block ends the first override before the second one is set up.
TEST(DialogAvailable, FollowsTheSearchPath) {
  testing_support::TempDir bin;
  {
    testing_support::PathOverride path(bin.path(), false);
    EXPECT_FALSE(DialogAvailable());
    Status st = AskQuestion({.text = "?"});
    ASSERT_FALSE(st);
    EXPECT_FALSE(IsError(st.error(), DialogCanceled())) << "a missing Zenity is a failure, not a cancel";
  }
  testing_support::InstallStandIn(bin.path(), "zenity", "exit 0\n");
  testing_support::PathOverride path(bin.path(), false);
  EXPECT_TRUE(DialogAvailable());
}

}  // namespace
}  // namespace velloran
