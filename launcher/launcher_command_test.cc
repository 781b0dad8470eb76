// The launcher's command-line forms and their order.
#include "launcher/launcher_command.h"

#include <gtest/gtest.h>

namespace velloran {
namespace {

// Checks ParseLauncherCommand with a table of whole command lines, and the two graphics predicates
// with short argument lists. Each table row gives the input and the expected value of every
// LauncherCommand field. A switch with the wrong number of words must therefore also leave dir
// empty, givenRuntime false and all its words in args. Nothing is started or unpacked here.
TEST(LauncherCommand, FormsAreTestedInTheirOrder) {
  struct Case {
    // Views of string literals, which live as long as the program; the parser copies what it keeps
    // into strings of its own.
    std::vector<std::string_view> args;
    LauncherAction action;
    std::string dir;
    bool given;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {{"--version"}, LauncherAction::kVersion, "", false, {}},
      // With a further argument it is no switch of the launcher.
      {{"--version", "x"}, LauncherAction::kRun, "", false, {"--version", "x"}},
      {{"--extract-runtime", "rt"}, LauncherAction::kExtractRuntime, "rt", false, {}},
      {{"--extract-runtime"}, LauncherAction::kRun, "", false, {"--extract-runtime"}},
      {{"--extract-runtime", "a", "b"}, LauncherAction::kRun, "", false, {"--extract-runtime", "a", "b"}},
      {{"--runtime-dir", "rt"}, LauncherAction::kRun, "rt", true, {}},
      {{"--runtime-dir", "rt", "--diagnose"}, LauncherAction::kRun, "rt", true, {"--diagnose"}},
      {{"--runtime-dir", "rt", "--version"}, LauncherAction::kRun, "rt", true, {"--version"}},
      {{"--runtime-dir"}, LauncherAction::kRun, "", false, {"--runtime-dir"}},
      {{}, LauncherAction::kRun, "", false, {}},
      {{"--check-archive", "p.json", "-", "/media/disc"},
       LauncherAction::kRun, "", false, {"--check-archive", "p.json", "-", "/media/disc"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (auto a : c.args) shown += std::string(a) + " ";
    // Names the command line of a failing row; for the row without arguments the label is empty.
    SCOPED_TRACE(shown);
    LauncherCommand command = ParseLauncherCommand(c.args);
    EXPECT_EQ(command.action, c.action);
    EXPECT_EQ(command.dir, c.dir);
    EXPECT_EQ(command.givenRuntime, c.given);
    EXPECT_EQ(command.args, c.rest);
  }
}

TEST(LauncherCommand, GraphicsAreCheckedWithoutArgumentsAndForDiagnose) {
  EXPECT_TRUE(NeedsGraphicsCheck({}));
  EXPECT_TRUE(NeedsGraphicsCheck({"--diagnose"}));
  EXPECT_TRUE(IsDiagnose({"--diagnose"}));
  EXPECT_FALSE(IsDiagnose({}));
  // One more word makes this an ordinary command for the main program, since IsDiagnose wants
  // exactly one argument.
  EXPECT_FALSE(NeedsGraphicsCheck({"--diagnose", "x"}));
  EXPECT_FALSE(NeedsGraphicsCheck({"--check-archive", "p.json", "-", "d"}));
  EXPECT_FALSE(NeedsGraphicsCheck({"--version"}));
}

}  // namespace
}  // namespace velloran
