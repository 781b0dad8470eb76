// The repair data of a checked disc: every damage pattern leaves the medium
// failed, is reported as repairable or not in the result and the protocol,
// and a repairable package is repaired into a new folder off the disc that
// holds exactly the package of the manifest; refused repairs write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/posix/confined_dir.h"
#include "package/disc_repair_testing.h"
#include "testing/file_test_support.h"
#include "package/package_repair.h"
#include "verify/disc_testing.h"
#include "verify/verification_session.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

namespace fs = std::filesystem;
using testing_support::EntryNames;
using testing_support::ReadFile;
using testing_support::TempDir;

// 33, 9 and 2 slices of 64 KiB.
const std::vector<int64_t> kSizes = {2 << 20, 512 << 10, 100 << 10};

// One prepared disc with 10 % repair data and its reference, written once
// and copied for each case.
class MediumRepair : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir();
    testing_support::ArchiveSpec spec;
    spec.packageDiscs = {1, 1, 1};
    spec.packageSizes = kSizes;
    spec.beforeChecksums = [](const std::string& disc) {
      recovery_ = testing_support::WriteTestDiscRepair(disc, 10);
    };
    auto a = testing_support::PrepareArchive(root_->path(), spec);
    ASSERT_THAT(a, IsOk());
  }
  static void TearDownTestSuite() { delete root_; }

  // A copy of the prepared output folder in `tmp`; returns its disc.
  static std::string Copy(const TempDir& tmp) {
    fs::copy(*root_ / "out", tmp / "out", fs::copy_options::recursive);
    return tmp / "out/disk01";
  }
  static VerificationSession Checked(const TempDir& tmp, const std::string& disc) {
    auto s = NewVerificationSession(disc, tmp / "out/predzapisova-referencia.json", kOriginSelectedExternal);
    EXPECT_THAT(s, IsOk());
    if (!s) return {};
    EXPECT_TRUE(s->Check(Context::Background(), disc, {}));
    return std::move(*s);
  }

  static inline TempDir* root_ = nullptr;
  static inline uint32_t recovery_ = 0;
};

TEST_F(MediumRepair, DamagePatternsAreReportedAndRepairedOffTheDisc) {
  ASSERT_EQ(recovery_, 5u);
  for (const testing_support::DamageCase& c : testing_support::DamageCases()) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string disc = Copy(tmp);
    c.damage({disc, "ARCHIV/archive-000000001.tar", "ARCHIV/archive-000000003.tar", recovery_});
    VerificationSession s = Checked(tmp, disc);
    const int64_t index = c.big ? 1 : 3;
    const std::string id = Sprintf("P%09d", index);
    const VerifiedMedium& m = s.latest().at("S001-D000000001");
    // The check stays honest: the disc is damaged whatever can be repaired.
    EXPECT_EQ(m.outcome, "failed");
    EXPECT_EQ(s.CurrentResult().summary.outcome, "failed");
    EXPECT_NE(std::find(m.issues.begin(), m.issues.end(), VerificationIssue{"checksum_mismatch", id}), m.issues.end());
    ASSERT_EQ(m.repairs.size(), 1u);
    EXPECT_EQ(m.repairs[0], (VerificationRepair{id, c.repairable ? "repairable" : "not_repairable"}));

    fs::create_directory(tmp / "opravy");
    if (c.repairable) {
      ASSERT_EQ(s.RepairablePackages(disc).size(), 1u);
      EXPECT_EQ(s.RepairablePackages(disc)[0].index, index);
      Result<std::string> repaired = s.RepairPackage(Context::Background(), disc, index, tmp / "opravy");
      ASSERT_THAT(repaired, IsOk());
      EXPECT_TRUE(repaired->starts_with(tmp / Sprintf("opravy/Velloran-opraveny-balik-%09d-", index))) << *repaired;
      EXPECT_TRUE(repaired->ends_with(Sprintf("/ARCHIV/archive-%09d.tar", index))) << *repaired;
      EXPECT_EQ(ReadFile(*repaired), testing_support::PackageBytes(index, kSizes[static_cast<size_t>(index - 1)]));
      EXPECT_EQ(s.latest().at("S001-D000000001").repairs[0].state, "repaired");
      EXPECT_TRUE(s.RepairablePackages(disc).empty());
      const VerificationResult r = s.CurrentResult();
      EXPECT_EQ(r.summary.outcome, "failed");
      EXPECT_NE(VerificationText(r).find("Balík " + std::to_string(index) + " poškodený, opravený do nového "
                                                                            "priečinka mimo disku"),
                std::string::npos);
    } else {
      EXPECT_TRUE(s.RepairablePackages(disc).empty());
      EXPECT_FALSE(s.RepairPackage(Context::Background(), disc, index, tmp / "opravy"));
      // The decoder itself refuses before it writes anything.
      Result<ConfinedDir> discDir = ConfinedDir::Open(disc);
      Result<ConfinedDir> out = ConfinedDir::Open(tmp / "opravy");
      ASSERT_TRUE(discDir && out);
      Result<std::string> refused = RepairPackage(Context::Background(), *discDir,
                                                  DiscRepairFiles({"oprava.par2", Sprintf("oprava.vol0+%d.par2", recovery_)}),
                                                  s.manifest().packages[static_cast<size_t>(index - 1)], *out, "x");
      ASSERT_FALSE(refused);
      EXPECT_TRUE(IsError(refused.error(), Par2RepairImpossible())) << refused.error().text();
      EXPECT_TRUE(EntryNames(tmp / "opravy").empty());
    }
    EXPECT_FALSE(fs::exists(disc + "/OPRAVA/ARCHIV")) << "nothing is written on the disc";
  }
}

// An intact disc keeps its protocol without repair rows; a repair is never
// written into the checked disc, and only a package found repairable is
// repaired; canceling while the repair data is read records no verdict on
// it.
TEST_F(MediumRepair, IntactDiscsAndRefusedPlaces) {
  TempDir tmp;
  const std::string disc = Copy(tmp);
  VerificationSession intact = Checked(tmp, disc);
  EXPECT_EQ(intact.latest().at("S001-D000000001").outcome, "passed");
  Result<std::string> saved = intact.Save(tmp / "protokol.json");
  ASSERT_THAT(saved, IsOk());
  EXPECT_EQ(ReadFile(*saved).find("repairs"), std::string::npos);
  EXPECT_FALSE(intact.RepairPackage(Context::Background(), disc, 1, tmp.path()));

  testing_support::Spoil(disc + "/ARCHIV/archive-000000002.tar", 1000, 1);
  VerificationSession damaged = Checked(tmp, disc);
  Result<std::string> onDisc = damaged.RepairPackage(Context::Background(), disc, 2, disc + "/ARCHIV");
  ASSERT_FALSE(onDisc);
  EXPECT_NE(onDisc.error().text().find("nemožno uložiť na kontrolovaný disk"), std::string::npos);
  EXPECT_EQ(EntryNames(disc + "/ARCHIV").size(), 3u);
  Context ctx = Context::New();
  auto canceled = NewVerificationSession(disc, tmp / "out/predzapisova-referencia.json", kOriginSelectedExternal);
  ASSERT_TRUE(canceled);
  Status stopped = canceled->Check(ctx, disc, [&](const ProgressEvent& ev) {
    if (ev.activity == kProgressCheckingRepair) ctx.Cancel();
  });
  EXPECT_TRUE(!stopped && IsError(stopped.error(), OperationCanceled()));
  EXPECT_TRUE(canceled->latest().at("S001-D000000001").repairs.empty());
  Result<std::string> saved2 = damaged.Save(tmp / "protokol2.json");
  ASSERT_THAT(saved2, IsOk());
  EXPECT_NE(ReadFile(*saved2).find("\"repairs\": [\n        {\n          \"file_id\": \"P000000002\",\n          "
                                   "\"state\": \"repairable\""),
            std::string::npos)
      << ReadFile(*saved2);
}

}  // namespace
}  // namespace velloran
