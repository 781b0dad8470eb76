#include "create/repair_memory.h"

#include <gtest/gtest.h>

#include "base/text_format.h"
#include "create/creation_job.h"
#include "create/creation_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

constexpr int64_t kGB = 1'000'000'000;

constexpr int64_t kMB = 1'000'000;

// The least the repair data of one full disc needs: one recovery slice of
// the fullest disc beside the encoder's buffers, whatever the share and the
// data beyond one disc. A full BD-R of 100 GB at 10 % (10 GB of recovery
// slices) fits in well under 1 GB.
TEST(RepairMemory, NeedIsOneRecoverySliceOfTheFullestDiscBesideTheBuffers) {
  struct Case {
    const char* medium;
    int64_t percent;
    int64_t data;
    int64_t low, high;  // the expected need lies between
  };
  const Case cases[] = {
      {"dvd", 0, 100 * kGB, 0, 0},
      {"dvd", 5, 100 * kGB, 64 * kMB, 100 * kMB},
      {"dvd", 10, 100 * kGB, 64 * kMB, 100 * kMB},
      {"bd25", 10, 100 * kGB, 100 * kMB, 150 * kMB},
      {"bd100", 10, 1000 * kGB, 200 * kMB, 300 * kMB},
      {"bd100", 5, 2 * kGB, 64 * kMB, 80 * kMB},  // a small job on a large medium
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.medium << " " << c.percent << " %");
    CreationOptions options;
    options.medium = c.medium;
    options.repairPercent = c.percent;
    const int64_t need = RepairMemoryNeeded(options, c.data).value();
    EXPECT_GE(need, c.low);
    EXPECT_LE(need, c.high);
  }
}

TEST(RepairMemory, JobThatCannotHoldItsRepairDataIsRefusedBeforeAnythingIsMade) {
  creationtest::JobFixture job(false);
  SourcePlan plan = job.Plan().value();
  CreationOptions options = job.Options();
  options.repairPercent = 10;
  const int64_t need = RepairMemoryNeeded(options, plan.bytes).value();
  SetAvailableMemoryQueryForTesting([&]() -> Result<int64_t> { return need - 1; });
  auto refused = CreateResumableJob(Context::Background(), SystemStorage(), plan, {}, 0, options);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find(FormatBytes(need)), std::string::npos) << refused.error().text();
  EXPECT_TRUE(job.WorkFolders().empty());
  SetAvailableMemoryQueryForTesting([&]() -> Result<int64_t> { return need; });
  auto started = CreateResumableJob(Context::Background(), SystemStorage(), plan, {}, 0, options);
  SetAvailableMemoryQueryForTesting({});
  plan.Close();
  ASSERT_THAT(started, IsOk());
}

}  // namespace
}  // namespace velloran
