// The package planner on synthetic source plans (no file is read): limits,
// the whole-package decision at its exact boundary, next-fit packing, the
// part size of split files, the refusals, and plans that stay readable
// where a literal reading of the splitting rule would produce parts the
// reader refuses.
#include "package/package_planner.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "format/json_encode.h"

namespace velloran {
namespace {

SourceItem Item(const std::string& name, bool directory, int64_t size = 0, int64_t mtime = 1700000000) {
  SourceItem item;
  item.name = item.original = name;
  item.info.size = directory ? 0 : size;
  item.info.mode = directory ? (kModeDir | 0700) : 0600;
  item.info.mtimeSec = mtime;
  item.info.mtimeNsec = 5;
  return item;
}

SourcePlan Plan(std::vector<SourceItem> items) {
  SourcePlan plan;
  plan.items = std::move(items);
  return plan;
}

Result<std::vector<PlannedPackage>> PlanOf(const SourcePlan& sources, int64_t limit, bool isPrivate = false) {
  return PlanPackages(Context::Background(), sources, isPrivate, limit);
}

int64_t Estimate(const PlannedPackage& p, bool isPrivate = false) {
  return EstimatePackageSize(p.tarBytes, p.metadataBytes, isPrivate);
}

TEST(PackagePlannerTest, SumsAreThoseOfTheWrittenEntriesAndHeaders) {
  // Names with every kind of JSON escape, non-ASCII letters (a pax header),
  // a long ASCII path (the ustar prefix) and sizes of one to many digits.
  const std::string longAscii = std::string(120, 'a') + "/" + std::string(90, 'b');
  const SourcePlan sources = Plan({Item("d", true), Item("d/\"q\" \\ <&> \x01\t", false, 0),
                                   Item("d/žltý \u2028\u2029.txt", false, 9), Item("d/e", true),
                                   Item("d/e/" + longAscii, false, 12345, -5), Item("d/prázdny", true)});
  auto plan = PlanOf(sources, 0);
  ASSERT_TRUE(plan.has_value()) << plan.error().text();
  ASSERT_EQ(plan->size(), 1u);
  int64_t tar = 0, metadata = 0;
  for (const PlannedEntry& e : (*plan)[0].entries) {
    tar += TarMemberCost(e.Header(sources)).value();
    metadata += static_cast<int64_t>(EncodeJSON(e.Content(sources), false).value().size()) + 1;
  }
  EXPECT_EQ((*plan)[0].tarBytes, tar);
  EXPECT_EQ((*plan)[0].metadataBytes, metadata);
}

TEST(PackagePlannerTest, LimitsOutsideTheRangeAreRefusedAndZeroMeansTheDefault) {
  const SourcePlan sources = Plan({Item("a", true)});
  for (int64_t bad : {int64_t{16383}, int64_t{4'000'000'001}, int64_t{-1}}) {
    auto plan = PlanOf(sources, bad);
    ASSERT_FALSE(plan.has_value()) << bad;
    EXPECT_EQ(plan.error().text(), "Neplatný limit balíka");
  }
  EXPECT_TRUE(PlanOf(sources, 16384).has_value());
  EXPECT_TRUE(PlanOf(sources, 4'000'000'000).has_value());

  // A 9 GB file under the default limit: three parts of at most 4 GB.
  const SourcePlan huge = Plan({Item("d", true), Item("d/obraz.iso", false, 9'000'000'000)});
  for (bool isPrivate : {false, true}) {
    auto plan = PlanOf(huge, 0, isPrivate);
    ASSERT_TRUE(plan.has_value()) << plan.error().text();
    ASSERT_EQ(plan->size(), 4u);
    for (size_t k = 1; k < 4; ++k) {
      EXPECT_LE(Estimate((*plan)[k], isPrivate), kMaxPackageBytes);
      EXPECT_EQ((*plan)[k].entries[0].part->parts, 3);
    }
    EXPECT_GT(Estimate((*plan)[1], isPrivate), kMaxPackageBytes - 1024);
  }
}

TEST(PackagePlannerTest, EmptySelectionIsOnePackageWithoutEntries) {
  auto plan = PlanOf(Plan({}), 0);
  ASSERT_TRUE(plan.has_value()) << plan.error().text();
  ASSERT_EQ(plan->size(), 1u);
  EXPECT_TRUE((*plan)[0].entries.empty());
  // Header, the bare manifest in one block, the end marker.
  EXPECT_EQ((*plan)[0].ExactSingleSize(false).value(), 512 + 512 + 1024);
  EXPECT_EQ((*plan)[0].ExactSingleSize(true).value(), 2048 + 166 + 16);
}

TEST(PackagePlannerTest, ExactOnePackageSizeDecidesAtTheBoundary) {
  const SourcePlan sources = Plan({Item("d", true), Item("d/a.bin", false, 20000), Item("d/b.txt", false, 100)});
  for (bool isPrivate : {false, true}) {
    SCOPED_TRACE(isPrivate);
    auto whole = WholePackage(Context::Background(), sources, isPrivate, kMaxPackageBytes);
    ASSERT_TRUE(whole.has_value());
    ASSERT_TRUE(whole->fits);
    const int64_t exact = whole->package.ExactSingleSize(isPrivate).value();
    // The estimate never undercuts the exact size.
    EXPECT_GE(Estimate(whole->package, isPrivate), exact);

    auto at = PlanOf(sources, exact, isPrivate);
    ASSERT_TRUE(at.has_value());
    ASSERT_EQ(at->size(), 1u);
    EXPECT_EQ((*at)[0].entries.size(), 3u);

    auto below = PlanOf(sources, exact - 1, isPrivate);
    ASSERT_TRUE(below.has_value()) << below.error().text();
    EXPECT_GE(below->size(), 2u);
    for (const PlannedPackage& p : *below) EXPECT_LE(Estimate(p, isPrivate), exact - 1);
  }
}

TEST(PackagePlannerTest, FileTooLargeForAPackageIsCutIntoPartsEachAlone) {
  const int64_t limit = 16384;
  for (int64_t size : {int64_t{16384}, int64_t{100000}}) {
    SCOPED_TRACE(size);
    const SourcePlan sources =
        Plan({Item("d", true), Item("d/a.txt", false, 10), Item("d/veľký.bin", false, size, 1600000000),
              Item("d/z.txt", false, 10)});
    auto plan = PlanOf(sources, limit);
    ASSERT_TRUE(plan.has_value()) << plan.error().text();
    // The items before and after the parts are in packages of their own.
    ASSERT_GE(plan->size(), 4u);
    EXPECT_EQ(plan->front().entries.size(), 2u);
    EXPECT_EQ(plan->back().entries.size(), 1u);
    EXPECT_EQ(plan->back().entries[0].Content(sources).path, "d/z.txt");

    const int64_t g = (*plan)[1].entries[0].part->sizeBytes;
    const int64_t parts = (size + g - 1) / g;
    ASSERT_EQ(static_cast<int64_t>(plan->size()), parts + 2);
    // The first part has the largest size that fits.
    EXPECT_GT(Estimate((*plan)[1]), limit - 1024);
    int64_t offset = 0;
    for (int64_t k = 1; k <= parts; ++k) {
      const PlannedPackage& p = (*plan)[static_cast<size_t>(k)];
      ASSERT_EQ(p.entries.size(), 1u);
      const PlannedEntry& e = p.entries[0];
      EXPECT_LE(Estimate(p), limit);
      ASSERT_NE(e.part, nullptr);
      EXPECT_EQ(e.part->kind, kKindChunk);
      EXPECT_EQ(e.part->fileId, "0000000000000003");
      EXPECT_EQ(e.part->storedPath, Sprintf(".velloran/chunks/0000000000000003/%09d.part", k));
      EXPECT_EQ(e.part->path, "d/veľký.bin");
      EXPECT_EQ(e.part->part, k);
      EXPECT_EQ(e.part->parts, parts);
      EXPECT_EQ(e.part->offset, offset);
      EXPECT_EQ(e.part->fileSize, size);
      EXPECT_EQ(e.part->sizeBytes, k < parts ? g : size - offset);
      EXPECT_EQ(e.part->sha256, kDigestPlaceholder);
      EXPECT_EQ(e.part->fileSha256, kDigestPlaceholder);
      EXPECT_EQ(e.source, 2);
      EXPECT_EQ(e.Header(sources).name, e.part->storedPath);
      EXPECT_EQ(e.Header(sources).size, e.part->sizeBytes);
      EXPECT_EQ(e.Header(sources).mtime, 1600000000);
      offset += e.part->sizeBytes;
    }
    // The first part's JSON has no offset key.
    EXPECT_EQ(EncodeJSON(*(*plan)[1].entries[0].part, false).value().find("\"offset\""), std::string::npos);
  }
}

TEST(PackagePlannerTest, ItemsArePackedNextFitInListOrder) {
  // 5000-byte files: a folder and two of them fit a 16384-byte package,
  // a third does not.
  std::vector<SourceItem> items = {Item("d", true)};
  for (int i = 0; i < 5; ++i) items.push_back(Item(Sprintf("d/%d", i), false, 5000));
  auto plan = PlanOf(Plan(items), 16384);
  ASSERT_TRUE(plan.has_value());
  std::vector<size_t> sizes;
  int64_t next = 0;
  for (const PlannedPackage& p : *plan) {
    sizes.push_back(p.entries.size());
    EXPECT_LE(Estimate(p), 16384);
    for (const PlannedEntry& e : p.entries) EXPECT_EQ(e.source, next++);
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 2, 1}));
}

TEST(PackagePlannerTest, EntriesThatCannotFitAreRefused) {
  struct Case {
    std::string name;
    SourcePlan sources;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"folder name", Plan({Item(std::string(6000, 'd'), true)}),
                   "Názov priečinka sa nezmestí do balíka"});
  // An empty file cannot be cut into parts; it must not vanish from the
  // plan either.
  cases.push_back({"empty file", Plan({Item(std::string(6000, 'f'), false, 0)}),
                   "Metadáta položky sa nezmestia do balíka"});
  // Even a one-byte part does not fit with this name.
  cases.push_back({"file name", Plan({Item(std::string(14000, 'f'), false, 20000)}),
                   "Metadáta položky sa nezmestia do balíka"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = PlanOf(c.sources, 16384);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().text(), c.message);
  }
}

TEST(PackagePlannerTest, FileWhoseEntryAloneDoesNotFitButOnePartWouldIsCutInHalves) {
  // The whole file's name needs a pax header, its parts' names do not, so
  // a part of the file's full size would fit where the file does not.
  std::string name;
  for (int i = 0; i < 1400; ++i) name += "ž";
  const SourcePlan sources = Plan({Item(name, false, 5001)});
  auto plan = PlanOf(sources, 16384);
  ASSERT_TRUE(plan.has_value()) << plan.error().text();
  ASSERT_EQ(plan->size(), 2u);
  EXPECT_EQ((*plan)[0].entries[0].part->sizeBytes, 2501);
  EXPECT_EQ((*plan)[1].entries[0].part->sizeBytes, 2500);
  EXPECT_EQ((*plan)[1].entries[0].part->parts, 2);
}

TEST(PackagePlannerTest, PackageHoldsAtMostOneMillionEntries) {
  std::vector<SourceItem> items;
  items.reserve(1'000'001);
  for (int i = 0; i < 1'000'001; ++i) items.push_back(Item("d", true));
  auto plan = PlanOf(Plan(std::move(items)), 0);
  ASSERT_TRUE(plan.has_value()) << plan.error().text();
  ASSERT_EQ(plan->size(), 2u);
  EXPECT_EQ((*plan)[0].entries.size(), 1'000'000u);
  EXPECT_EQ((*plan)[1].entries.size(), 1u);
  EXPECT_EQ((*plan)[1].entries[0].source, 1'000'000);
}

TEST(PackagePlannerTest, CanceledPlanningStops) {
  const Context ctx = Context::New();
  ctx.Cancel();
  for (int64_t limit : {int64_t{0}, int64_t{16384}}) {
    auto plan = PlanPackages(ctx, Plan({Item("d", true)}), false, limit);
    ASSERT_FALSE(plan.has_value());
    EXPECT_TRUE(IsError(plan.error(), OperationCanceled()));
  }
}


// The sizes alone come from the same plan as the packages themselves.
TEST(PackagePlannerTest, SizesAloneAreThoseOfThePlannedPackages) {
  std::vector<SourceItem> nextFit = {Item("d", true)};
  for (int i = 0; i < 5; ++i) nextFit.push_back(Item(Sprintf("d/%d", i), false, 5000));
  const struct {
    const char* name;
    SourcePlan sources;
    int64_t limit;
  } cases[] = {
      {"one package", Plan({Item("d", true), Item("d/a", false, 10)}), 0},
      {"empty", Plan({}), 16384},
      {"next fit", Plan(nextFit), 16384},
      {"split", Plan({Item("d", true), Item("d/a", false, 10), Item("d/b", false, 100000), Item("d/c", false, 9)}),
       16384},
  };
  for (const auto& c : cases) {
    for (bool isPrivate : {false, true}) {
      SCOPED_TRACE(Sprintf("%s %v", c.name, isPrivate));
      auto plan = PlanOf(c.sources, c.limit, isPrivate);
      ASSERT_TRUE(plan.has_value()) << plan.error().text();
      std::vector<int64_t> want;
      for (const PlannedPackage& p : *plan) want.push_back(p.ExactSingleSize(isPrivate).value());
      auto sizes = PlannedPackageSizes(Context::Background(), c.sources, isPrivate, c.limit);
      ASSERT_TRUE(sizes.has_value()) << sizes.error().text();
      EXPECT_EQ(*sizes, want);
    }
  }
  auto refused = PlannedPackageSizes(Context::Background(), Plan({}), false, 100);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "Neplatný limit balíka");
  Context canceled = Context::New();
  canceled.Cancel();
  refused = PlannedPackageSizes(canceled, Plan({Item("d", true)}), false, 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(IsError(refused.error(), OperationCanceled()));
}

}  // namespace
}  // namespace velloran
