// The disc estimate against selections of sparse files, so that archives of
// hundreds of gigabytes are planned without writing them.
#include "create/disc_estimate.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/context.h"
#include "create/portable_names.h"
#include "create/media_testing.h"
#include "create/source_plan.h"
#include "testing/file_test_support.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

namespace fs = std::filesystem;
using Counts = std::array<int64_t, 3>;

class DiscEstimateTest : public ::testing::Test {
 protected:
  DiscEstimateTest() { programs_ = mediatest::WriteDistribution(tmp_ / "distribucia"); }

  // A folder of `count` sparse files of `size` bytes each.
  std::string SparseFolder(const std::string& name, int count, int64_t size) {
    const std::string folder = tmp_ / name;
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) testing_support::SparseFile(folder + "/subor-" + std::to_string(i) + ".bin", size);
    return folder;
  }

  SourcePlan Plan(const std::vector<std::string>& sources) {
    Result<SourcePlan> plan = ScanSources(Context::Background(), sources, "", nullptr);
    EXPECT_THAT(plan, IsOk());
    EXPECT_TRUE(PlanPortableNames(Context::Background(), *plan));
    return std::move(*plan);
  }

  testing_support::TempDir tmp_;
  std::vector<ProgramAsset> programs_;
};

TEST_F(DiscEstimateTest, OnePlanGivesTheFiguresOfAPlanPerMedium) {
  struct Case {
    const char* name;
    int files;
    int64_t size;
    bool isPrivate;
    Counts expected;
  } cases[] = {
      // Two packages of 3,000,000,000 bytes exceed a DVD's usable
      // 4,632,891,136 bytes; eight fit a BD-25's 24,750,000,000, and 32 a
      // BD-100's 99,000,000,000 beside the fixed part of the disc.
      {"33x3GB", 33, 3'000'000'000, false, {33, 5, 2}},
      {"32x3GB", 32, 3'000'000'000, true, {32, 4, 1}},
      // A file above the package limit is split into parts.
      {"1x9GB", 1, 9'000'000'000, false, {3, 1, 1}},
      {"small", 3, 1000, true, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourcePlan plan = Plan({SparseFolder(c.name, c.files, c.size)});
    Result<Counts> once = EstimateOfferedMedia(Context::Background(), plan, c.isPrivate, programs_);
    ASSERT_THAT(once, IsOk());
    EXPECT_EQ(*once, c.expected);
    for (size_t i = 0; i < kOfferedMedia.size(); ++i) {
      Result<int64_t> alone = EstimateDiscCount(plan, c.isPrivate, programs_, kOfferedMedia[i]);
      ASSERT_THAT(alone, IsOk());
      EXPECT_EQ(*alone, c.expected[i]) << kOfferedMedia[i];
    }
    plan.Close();
  }
}

TEST_F(DiscEstimateTest, RecoveryProgramsTakeRoomOnEveryDisc) {
  SourcePlan plan = Plan({SparseFolder("data", 3, 2'000'000'000)});
  // Two packages of 2 GB share a DVD while the programs are small.
  Result<Counts> counts = EstimateOfferedMedia(Context::Background(), plan, false, programs_);
  ASSERT_THAT(counts, IsOk());
  EXPECT_EQ((*counts)[0], 2);

  // With 700 MB of programs each DVD takes one package only.
  std::vector<ProgramAsset> large = programs_;
  testing_support::SparseFile(tmp_ / "velky.exe", 700'000'000);
  large.push_back({"TOOLS/velky.exe", tmp_ / "velky.exe"});
  counts = EstimateOfferedMedia(Context::Background(), plan, false, large);
  ASSERT_THAT(counts, IsOk());
  EXPECT_EQ(*counts, (Counts{3, 1, 1}));

  // A package and the programs together beyond a DVD: the estimate fails.
  testing_support::SparseFile(tmp_ / "obrovsky.exe", 2'700'000'000);
  large.push_back({"TOOLS/obrovsky.exe", tmp_ / "obrovsky.exe"});
  Result<int64_t> dvd = EstimateDiscCount(plan, false, large, "dvd");
  ASSERT_FALSE(dvd);
  EXPECT_EQ(dvd.error().text(), "Balík a programy sa nezmestia na zvolené médium");

  // A program file that disappeared is a file-system error.
  large.push_back({"TOOLS/chyba.exe", tmp_ / "chyba.exe"});
  counts = EstimateOfferedMedia(Context::Background(), plan, false, large);
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error().text(), "stat " + (tmp_ / "chyba.exe") + ": no such file or directory");

  Result<int64_t> unknown = EstimateDiscCount(plan, false, programs_, "folder");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "Neznámy druh média");
  plan.Close();
}

TEST_F(DiscEstimateTest, SelectionIsScannedAgainAndClosed) {
  const std::string folder = SparseFolder("data", 2, 3'000'000'000);
  const int descriptors = testing_support::OpenDescriptors();
  std::vector<std::string> activities;
  Result<Counts> counts = EstimateSelection(Context::Background(), {folder}, false, programs_,
                                            [&](const ProgressEvent& ev) {
                                              if (activities.empty() || activities.back() != ev.activity) {
                                                activities.push_back(ev.activity);
                                              }
                                            });
  ASSERT_THAT(counts, IsOk());
  EXPECT_EQ(*counts, (Counts{2, 1, 1}));
  EXPECT_EQ(activities.back(), "Odhadujem počet diskov");
  EXPECT_EQ(testing_support::OpenDescriptors(), descriptors);

  Context canceled = Context::New();
  canceled.Cancel();
  counts = EstimateSelection(canceled, {folder}, false, programs_, nullptr);
  ASSERT_FALSE(counts);
  EXPECT_TRUE(IsError(counts.error(), OperationCanceled()));
  EXPECT_EQ(testing_support::OpenDescriptors(), descriptors);
}

}  // namespace
}  // namespace velloran
