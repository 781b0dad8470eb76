// Tests of the picker start folder and the desktop opener.
#include "ui/desktop.h"

#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "base/posix/process.h"
#include "ui/identity.h"
#include "ui/stand_in_testing.h"

namespace velloran {
namespace {

using testing_support::TempDir;

// Puts an environment variable back as it was when the scope ends, including when a failed ASSERT
// returns early from the test.
class EnvVar {
 public:
  explicit EnvVar(const char* name) : name_(name) {
    const char* v = std::getenv(name);
    had_ = v != nullptr;
    // Copied, because a later setenv or unsetenv may invalidate the pointer getenv returned.
    if (had_) saved_ = v;
  }
  ~EnvVar() {
    if (had_) {
      setenv(name_, saved_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_;
  std::string saved_;
};

TEST(DirectoryStart, CleansHomeAndEndsInSlash) {
  EnvVar home("HOME");
  // In the second case the doubled slash collapses, "." drops out and ".." cancels "doklady",
  // leaving "/home/operator" before the final slash is added; "//" cleans to "/", which gets no
  // second slash.
  struct Case {
    const char* home;
    const char* want;
  } cases[] = {
      {"/home/operátor", "/home/operátor/"},
      {"/home//operator/./doklady/../", "/home/operator/"},
      {"/", "/"},
      {"//", "/"},
      {"/home/a b", "/home/a b/"},
  };
  for (const auto& c : cases) {
    setenv("HOME", c.home, 1);
    EXPECT_EQ(DirectoryStart(), c.want) << c.home;
  }
}

TEST(DirectoryStart, FallsBackToWorkingFolder) {
  EnvVar home("HOME");
  TempDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // getcwd reports the folder with symbolic links resolved, so the expected path must be resolved
  // too.
  std::string want = std::filesystem::canonical(dir.path()).string() + "/";
  for (bool unset : {true, false}) {
    if (unset) {
      unsetenv("HOME");
    } else {
      setenv("HOME", "", 1);
    }
    EXPECT_EQ(DirectoryStart(), want) << (unset ? "HOME unset" : "HOME empty");
  }
  // The working folder belongs to the whole process and would otherwise carry over into later
  // tests.
  ASSERT_EQ(chdir(old), 0);
}

TEST(Opener, PassesTheTargetAsOnlyArgument) {
  TempDir bin;
  std::string log = bin / "args";
  testing_support::WriteFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + log + ".tmp\"\nmv \"" + log +
                                           ".tmp\" \"" + log + "\"\n",
                     0755);
  testing_support::PathOverride path(bin.path(), true);

  const std::string folder = "/tmp/výsledok -n\nriadok";
  ASSERT_TRUE(OpenLocalFolder(folder));
  ASSERT_TRUE(testing_support::WaitForFile(log));
  EXPECT_EQ(testing_support::SplitNul(testing_support::ReadFile(log)), std::vector<std::string>{folder});

  // Without this the next wait would be met by the first call's log.
  unlink(log.c_str());
  ASSERT_TRUE(OpenWebsite());
  ASSERT_TRUE(testing_support::WaitForFile(log));
  EXPECT_EQ(testing_support::SplitNul(testing_support::ReadFile(log)), std::vector<std::string>{std::string(kWebsite)});
}

TEST(Opener, MissingOpenerIsAnError) {
  TempDir empty;
  testing_support::PathOverride path(empty.path(), false);
  auto st = OpenLocalFolder("/tmp");
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), ExecutableNotFound())) << st.error().text();
  EXPECT_FALSE(OpenWebsite());
}

}  // namespace
}  // namespace velloran
