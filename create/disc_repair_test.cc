// The repair data of a disc folder: the recovery slices are the chosen
// share of the input slices rounded up, the files stay within the bound
// that the disc assignment counts, their digests are those of the bytes on
// disc, and par2 finds the set intact and repairs damage of that share.
#include "create/disc_repair.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/file_test_support.h"
#include "format/ids.h"
#include "package/package_plan_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

int64_t FileSize(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(DiscRepair, ShareBoundDigestsAndRepairByPar2) {
  struct Case {
    int64_t percent;
    std::vector<int64_t> sizes;  // of ARCHIV/p<i>.tar; manifest.json is added
    uint32_t blocks;             // expected recovery slices
  };
  // 64 KiB slices: 40 + 1 slices at 5 percent give 3, at 10 percent 5;
  // a disc of a few slices still gets one.
  const Case cases[] = {
      {5, {40 * 65536}, 3},
      {10, {20 * 65536, 20 * 65536 - 7}, 5},
      {5, {1000}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    TempDir dir;
    const std::string disc = dir.path() + "/disk01";
    std::filesystem::create_directories(disc + "/ARCHIV");
    std::vector<RepairCovered> covered;
    int64_t total = 0;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      const std::string rel = "ARCHIV/p" + std::to_string(i) + ".tar";
      WriteFile(disc + "/" + rel, testing_support::Pattern(static_cast<size_t>(c.sizes[i]), 7 + i));
      covered.push_back({rel, c.sizes[i]});
      total += c.sizes[i];
    }
    WriteFile(disc + "/manifest.json", "{\"schema\":\"x\"}\n");
    covered.push_back({"manifest.json", 15});
    total += 15;

    auto known = WriteDiscRepair(SystemStorage(), disc, kRepairBaseName, covered, c.percent);
    ASSERT_THAT(known, IsOk());
    const std::string volume = "OPRAVA/oprava.vol0+" + std::to_string(c.blocks) + ".par2";
    ASSERT_EQ(known->size(), 2u);
    ASSERT_TRUE(known->contains("OPRAVA/oprava.par2"));
    ASSERT_TRUE(known->contains(volume));
    int64_t written = 0;
    for (const auto& [rel, digest] : *known) {
      EXPECT_EQ(digest.sha256, ShaBytes(ReadFile(disc + "/" + rel))) << rel;
      EXPECT_FALSE(digest.proven());
      written += FileSize(disc + "/" + rel);
    }
    EXPECT_LE(written, DiscRepairBound(c.percent, total, static_cast<int64_t>(covered.size())));

    // par2 from the disc's root, as the README tells: intact, then one
    // damaged slice per recovery slice is repaired in place of the copy.
    const std::string par2 = "cd '" + disc + "' && par2 ";
    EXPECT_EQ(std::system((par2 + "verify -q -B . OPRAVA/oprava.par2 >/dev/null").c_str()), 0);
    const std::string original = ReadFile(disc + "/ARCHIV/p0.tar");
    std::string damaged = original;
    for (uint32_t k = 0; k < c.blocks && k * 65536 < damaged.size(); ++k) damaged[k * 65536] ^= 0x20;
    std::filesystem::remove(disc + "/ARCHIV/p0.tar");
    WriteFile(disc + "/ARCHIV/p0.tar", damaged);
    EXPECT_EQ(std::system((par2 + "repair -q -B . OPRAVA/oprava.par2 >/dev/null").c_str()), 0);
    EXPECT_EQ(ReadFile(disc + "/ARCHIV/p0.tar"), original);
  }
}

// Nothing is written at a share of 0, and its bound is 0.
TEST(DiscRepair, NoneWritesNothing) {
  TempDir dir;
  auto known = WriteDiscRepair(SystemStorage(), dir.path(), kRepairBaseName, {{"a", 5}}, 0);
  ASSERT_TRUE(known);
  EXPECT_TRUE(known->empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/OPRAVA"));
  EXPECT_EQ(DiscRepairBound(0, 1'000'000, 3), 0);
}

}  // namespace
}  // namespace velloran
