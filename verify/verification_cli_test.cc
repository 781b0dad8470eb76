// Tests of the command-line check in the program's own process, where
// fabricated kernel files can make prepared folders count as optical
// discs: a verified set returns success and prints its line.
#include "verify/verification_cli.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "package/disc_repair_testing.h"
#include "testing/file_test_support.h"
#include "verify/disc_testing.h"
#include "verify/verification_result.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::TempDir;
using testing_support::WriteFile;

// Runs the command three times against the same prepared archive: with both discs, with one of the
// two, and with no disc at all. The first two reach the save and print a line; the third stops at
// the argument check.
TEST(VerificationCLI, OpticalDiscsVerifyAndOtherOutcomesAreTyped) {
  TempDir tmp;
  auto a = testing_support::PrepareArchive(tmp.path());
  ASSERT_THAT(a, IsOk());
  const std::string disc1 = a->output + "/disk01", disc2 = a->output + "/disk02";

  // Both disc folders are listed as mounts of device 11:0, and the sys entry is filed under the
  // same 11:0, so the two numbers must stay equal. If the folders did not count as optical, the
  // result would be diagnostic and the first run would give diagnostic_pass instead of verified.
  // The paths are canonical because mountinfo lists resolved paths.
  TempDir kernelRoot;
  std::filesystem::create_directories(kernelRoot.path() + "/proc/self");
  std::filesystem::create_directories(kernelRoot.path() + "/sys/dev/block/11:0/device");
  WriteFile(kernelRoot.path() + "/proc/self/mountinfo",
            "30 22 11:0 / " + std::filesystem::canonical(disc1).string() + " ro - udf /dev/sr0 ro\n" +
                "31 22 11:0 / " + std::filesystem::canonical(disc2).string() + " ro - udf /dev/sr0 ro\n");
  WriteFile(kernelRoot.path() + "/sys/dev/block/11:0/device/type", "5\n");
  const KernelFiles kernel{kernelRoot.path()};
  const std::string reference = a->output + "/predzapisova-referencia.json";

  testing::internal::CaptureStdout();
  Status st = VerificationCLI({tmp.path() + "/ok.json", reference, disc1, disc2}, kernel);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Kontrola: verified · výsledok: ok.json\n");
  ASSERT_THAT(st, IsOk());

  // One of two expected media is checked and it passes, so the outcome is neither a full pass nor
  // failed but incomplete. The line is printed before the error is returned, so both can be
  // expected here.
  testing::internal::CaptureStdout();
  st = VerificationCLI({tmp.path() + "/half.json", reference, disc1}, kernel);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Kontrola: incomplete · výsledok: half.json\n");
  ASSERT_FALSE(st);
  const VerificationOutcomeError* outcome = AsError<VerificationOutcomeError>(st.error());
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(outcome->outcome, "incomplete");

  // Two arguments are below the minimum of three, so the command returns its usage text before a
  // session exists. That error carries no outcome detail, which is how a caller tells it from a
  // saved check.
  st = VerificationCLI({tmp.path() + "/x.json", "-"}, kernel);
  ASSERT_FALSE(st);
  EXPECT_EQ(AsError<VerificationOutcomeError>(st.error()), nullptr);
}


// A damaged package that the disc's repair data can mend: the check fails
// as before, and standard error names the package and how to repair it.
TEST(VerificationCLI, RepairablePackageIsNamed) {
  TempDir tmp;
  testing_support::ArchiveSpec spec;
  spec.packageDiscs = {1};
  spec.packageSizes = {200 << 10};
  spec.beforeChecksums = [](const std::string& disc) { testing_support::WriteTestDiscRepair(disc, 10); };
  auto a = testing_support::PrepareArchive(tmp.path(), spec);
  ASSERT_THAT(a, IsOk());
  const std::string disc = a->output + "/disk01";
  testing_support::Spoil(disc + "/ARCHIV/archive-000000001.tar", 5000, 1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The kernel files are left at their default here. The source kind does not matter to the
  // result, since a medium that did not pass makes the outcome failed whether or not the check is
  // diagnostic.
  Status st = VerificationCLI({tmp.path() + "/p.json", a->output + "/predzapisova-referencia.json", disc}, {});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Balík archive-000000001.tar na disku " + disc +
                " je poškodený; údaje na opravu na disku (priečinok OPRAVA) ho dokážu opraviť. Opravíte ho "
                "kontrolou v programe s oknami alebo obnovou: velloran --restore " + disc +
                " --target CIEĽ --repair-damaged\n");
  ASSERT_FALSE(st);
  EXPECT_EQ(AsError<VerificationOutcomeError>(st.error())->outcome, "failed");
}

}  // namespace
}  // namespace velloran
