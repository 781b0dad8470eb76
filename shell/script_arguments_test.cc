// The arguments of --create and --restore: switches in any order, the
// defaults of the medium screen, "--" before sources that look like
// switches. The refusals are run end to end (e2e/script_tasks_test.cc).
#include "shell/script_arguments.h"
#include "testing/result_matchers.h"

#include <gtest/gtest.h>

namespace velloran {
namespace {

using testing_support::IsOk;

TEST(ScriptArgumentsTest, CreateTakesSwitchesInAnyOrder) {
  Result<CreateRequest> plain = ParseCreateArguments({"a", "b/c"});
  ASSERT_THAT(plain, IsOk());
  EXPECT_FALSE(plain->isPrivate);
  EXPECT_EQ(plain->medium, "bd25");
  EXPECT_EQ(plain->sets, "1");
  EXPECT_EQ(plain->repairPercent, 5);
  EXPECT_EQ(plain->workFolder, "");
  EXPECT_FALSE(plain->acceptRenames);
  EXPECT_EQ(plain->sources, (std::vector<std::string>{"a", "b/c"}));

  Result<CreateRequest> full = ParseCreateArguments({"a", "--sets", "2", "--private", "--work-folder", "/w",
                                                     "--accept-renames", "--medium", "bd100", "--repair", "10",
                                                     "--", "--x", "-"});
  ASSERT_THAT(full, IsOk());
  EXPECT_TRUE(full->isPrivate);
  EXPECT_EQ(full->medium, "bd100");
  EXPECT_EQ(full->sets, "2");
  EXPECT_EQ(full->workFolder, "/w");
  EXPECT_EQ(full->repairPercent, 10);
  EXPECT_TRUE(full->acceptRenames);
  EXPECT_EQ(full->sources, (std::vector<std::string>{"a", "--x", "-"}));

  EXPECT_FALSE(ParseCreateArguments({"--private", "--"}));  // no source
  EXPECT_EQ(ParseCreateArguments({"--repair", "0", "a"})->repairPercent, 0);
  for (const char* refused : {"1", "05", "-5", "15"}) EXPECT_FALSE(ParseCreateArguments({"--repair", refused, "a"}));
}

TEST(ScriptArgumentsTest, RestoreTakesTheArchiveAnywhere) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"disk01", "--target", "/t", "--skip-missing", "--repair-damaged"},
           {"--repair-damaged", "--skip-missing", "--target", "/t", "disk01"},
       }) {
    Result<RestoreRequest> request = ParseRestoreArguments(args);
    ASSERT_THAT(request, IsOk());
    EXPECT_EQ(request->archive, "disk01");
    EXPECT_EQ(request->target, "/t");
    EXPECT_TRUE(request->skipMissing);
    EXPECT_TRUE(request->repairDamaged);
  }
  Result<RestoreRequest> plain = ParseRestoreArguments({"m/manifest.json", "--target", "t"});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->skipMissing);
  EXPECT_FALSE(plain->repairDamaged);
  EXPECT_FALSE(ParseRestoreArguments({"d", "--target", "t", "--repair-damaged", "--repair-damaged"}));
}

}  // namespace
}  // namespace velloran
