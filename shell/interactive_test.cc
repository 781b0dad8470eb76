// Tests of the home loop with stand-in screens and flows, and of the
// private icon folder.
#include "shell/interactive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/format.h"
#include "base/interruption.h"
#include "shell/flow_table.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

namespace fs = std::filesystem;

// A home screen that answers from a script and records what else happened.
struct Recorder {
  std::deque<Result<std::string>> answers;
  std::vector<std::string> log;

  HomeScreens Screens() {
    HomeScreens s;
    s.showHome = [this](const std::string& icon) -> Result<std::string> {
      log.push_back("home " + icon);
      if (answers.empty()) return Fail(DialogCanceled());
      Result<std::string> next = answers.front();
      answers.pop_front();
      return next;
    };
    s.showFailure = [this](const Error& err) { log.push_back("failure " + err.text()); };
    return s;
  }
  Flow Returning(std::string name, Status result) {
    return [this, name, result](const std::string& icon) {
      log.push_back(name + " " + icon);
      return result;
    };
  }
};

TEST(HomeLoopTest, ChoicesFailuresAndWaysOut) {
  Recorder r;
  Error broken("disk full");
  FlowTable flows;
  flows.emplace(kChoiceCreate, r.Returning("create", Fail(Errorf("zápis zlyhal: %w", broken))));
  // A closed dialog and a canceled progress window are silent, also wrapped.
  flows.emplace(kChoiceRestore, r.Returning("restore", Fail(Errorf("obnova: %w", DialogCanceled()))));
  flows.emplace(kChoiceCheck, r.Returning("check", Fail(Errorf("kontrola: %w", OperationCanceled()))));
  flows.emplace(kChoiceWebsite, Flow());  // not wired: back to the home screen
  r.answers = {std::string(kChoiceCreate), std::string(kChoiceRestore), std::string(kChoiceCheck),
               std::string(kChoiceWebsite)};

  Status st = HomeLoop("/t/mark.png", flows, r.Screens());
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(r.log, (std::vector<std::string>{
                       "home /t/mark.png", "create /t/mark.png", "failure zápis zlyhal: disk full",
                       "home /t/mark.png", "restore /t/mark.png",
                       "home /t/mark.png", "check /t/mark.png",
                       "home /t/mark.png",
                       "home /t/mark.png",  // closed: DialogCanceled ends the loop
                   }));
}

TEST(HomeLoopTest, EndsOnUnknownAnswerAndOnScreenFailure) {
  {
    Recorder r;
    r.answers = {std::string("copied")};
    FlowTable flows = HomeFlows();
    EXPECT_TRUE(HomeLoop("/i", flows, r.Screens()));
    EXPECT_EQ(r.log.size(), 1u);
  }
  {
    Recorder r;
    Error screen("Grafické okno sa nepodarilo otvoriť: : exit status 1");
    r.answers = {Fail(screen), std::string(kChoiceCreate)};
    Status st = HomeLoop("/i", HomeFlows(), r.Screens());
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().SameAs(screen));
    EXPECT_EQ(r.log.size(), 1u);
  }
}

// One pass of the home loop whose flow is interrupted by SIGTERM; whether
// the loop ended at once, handing on only a failure that says more than a
// cancel. Changes the process for good: run it in a child.
bool LoopEndsAfterSignal(bool failing) {
  Recorder r;
  FlowTable flows;
  flows.emplace(kChoiceRestore, [failing](const std::string&) -> Status {
    InterruptForTesting(SIGTERM);
    if (failing) return Fail(Error("Rozpracovaný priečinok zostal na disku"));
    return Fail(Errorf("obnova: %w", OperationCanceled()));
  });
  r.answers = {std::string(kChoiceRestore), std::string(kChoiceRestore)};
  Status st = HomeLoop("/i", flows, r.Screens());
  const bool handedOn = !st && st.error().text() == "Rozpracovaný priečinok zostal na disku";
  return r.log == std::vector<std::string>{"home /i"} && (failing ? handedOn : static_cast<bool>(st));
}

// After a signal the flow unwinds as after a cancel and the loop ends
// without showing anything more.
TEST(HomeLoopTest, SignalEndsTheLoopOnceTheFlowHasUnwound) {
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "flow with a remnant" : "canceled flow");
    EXPECT_EXIT(std::exit(LoopEndsAfterSignal(failing) ? 0 : 1), ::testing::ExitedWithCode(0), "");
  }
}

TEST(HomeLoopTest, EveryChoiceOfTheHomeScreenIsInTheTable) {
  FlowTable flows = HomeFlows();
  for (std::string_view choice : {kChoiceCreate, kChoiceRestore, kChoiceCheck, kChoiceWebsite}) {
    ASSERT_TRUE(flows.contains(choice)) << choice;
    EXPECT_TRUE(flows.at(std::string(choice))) << "no flow for " << choice;
  }
}

class IconFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/icon-folder-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    tmp_ = pattern;
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) oldTmp_ = old;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (oldTmp_) {
      ::setenv("TMPDIR", oldTmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::permissions(tmp_, fs::perms::owner_all);
    fs::remove_all(tmp_);
  }
  fs::path tmp_;
  std::optional<std::string> oldTmp_;
};

TEST_F(IconFolderTest, PrivateFolderHoldsTheIconUntilDestroyed) {
  std::string folderPath;
  {
    Result<IconFolder> folder = IconFolder::Create("PNG bytes");
    ASSERT_THAT(folder, IsOk());
    folderPath = folder->folder();
    EXPECT_EQ(fs::path(folderPath).parent_path(), tmp_);
    EXPECT_TRUE(fs::path(folderPath).filename().string().starts_with("velloran-ikona-"));
    EXPECT_EQ(folder->iconPath(), folderPath + "/mark.png");
    struct stat st {};
    ASSERT_EQ(::stat(folderPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(folder->iconPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::ifstream in(folder->iconPath(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "PNG bytes");

    // Moving hands the removal over; only the last owner removes.
    IconFolder moved = std::move(*folder);
    EXPECT_TRUE(fs::exists(folderPath));
  }
  EXPECT_FALSE(fs::exists(folderPath));
  EXPECT_TRUE(fs::is_empty(tmp_));
}

// Icon folders of killed programs go when the next one starts; the folder
// of a program still running (it holds the lock) stays.
TEST_F(IconFolderTest, FoldersOfKilledProgramsGoFirst) {
  const fs::path killed = tmp_ / "velloran-ikona-1", running = tmp_ / "velloran-ikona-2";
  for (const fs::path& d : {killed, running}) {
    fs::create_directory(d);
    std::ofstream(d / "mark.png") << "PNG";
    fs::last_write_time(d, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  Result<FolderLock> held = FolderLock::Acquire(running);
  ASSERT_THAT(held, IsOk());
  Result<IconFolder> folder = IconFolder::Create("PNG bytes");
  ASSERT_THAT(folder, IsOk());
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(running / "mark.png"));
  // The new folder is locked as well.
  EXPECT_FALSE(FolderLock::Acquire(folder->folder()));
}

TEST_F(IconFolderTest, UnusableTemporaryFolderIsAnError) {
  ::setenv("TMPDIR", (tmp_ / "missing").c_str(), 1);
  Result<IconFolder> folder = IconFolder::Create("x");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(),
            "mkdirtemp " + (tmp_ / "missing").string() + "/velloran-ikona-*: no such file or directory");
}

}  // namespace
}  // namespace velloran
