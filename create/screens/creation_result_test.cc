// The summary of a finished creation and its result form.
#include "create/screens/creation_result.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/text_format.h"
#include "ui/stand_in_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

constexpr char kNote[] =
    "Objem archívu môžete doplniť alebo opraviť cez súkromný odkaz v potvrdzovacom e-maile. Pri prevzatí ho "
    "zmeriame a cenu s vami potvrdíme.";
constexpr char kPrefix[] = "Pre tento objem dohodnite individuálne spracovanie s KAVERO, s.r.o. ";

// Packages and discs are numbered from 1. The source size is fixed at about 1.23 GB whatever the
// packages add up to, which lets a test tell the two sizes apart.
JobResult Finished(const std::string& encryption, std::vector<int64_t> packageSizes, int64_t discs) {
  JobResult r;
  r.output = "/media/usb/Archív 2026/VELLORAN";
  r.manifest.createdAt = "2026-03-05T13:07:09Z";
  r.manifest.encryption = encryption;
  r.manifest.sourceBytes = 1'234'567'890;
  r.manifest.originalFileCount = 1523;
  for (size_t i = 0; i < packageSizes.size(); ++i) {
    r.manifest.packages.push_back(PackageInfo{static_cast<int64_t>(i) + 1, "", packageSizes[i], "", 1});
  }
  for (int64_t d = 1; d <= discs; ++d) r.manifest.discs.push_back(DiscInfo{d, DiscLabel(d), "bd25", 0, 0, "prepared"});
  return r;
}

// The packages add up to 1300000001 bytes and are expected as 1,31 GB, and 1234567890 source bytes
// as 1,24 GB, so volumes are rounded up.
TEST(CreationResultTest, Summary) {
  EXPECT_EQ(CreationSummary(Finished("none", {1'000'000'000, 300'000'001}, 2)),
            Sprintf("Údaje sú pripravené.\nVytvorené: %s\nZdrojové údaje: 1,24 GB\nVeľkosť pripraveného archívu: "
                    "1,31 GB\nPočet súborov: 1523 · Disky: 2\nSTANDARD – bez šifrovania\n\nOdovzdajte celý "
                    "priečinok ‚VELLORAN‘.\nUložené v:\n/media/usb/Archív 2026/VELLORAN\n\n%s",
                    DisplayDate("2026-03-05T13:07:09Z"), kNote));
  // The prefix about individual handling is decided by the packages, not
  // by the sources.
  const std::string big = CreationSummary(Finished("age-scrypt", {16'383'000'000'000, 1}, 64));
  // The one byte of the second package lifts the sum just over the threshold. Only the end of the
  // text is compared, so the size lines are not checked here.
  EXPECT_TRUE(big.ends_with(
      Sprintf("\nPočet súborov: 1523 · Disky: 64\nPRIVATE – šifrovaný heslom\n\nBez hesla nebude možné údaje "
              "obnoviť. Heslo si uchovajte oddelene od archívu.\n\nOdovzdajte celý priečinok ‚VELLORAN‘.\nUložené "
              "v:\n/media/usb/Archív 2026/VELLORAN\n\n%s%s",
              kPrefix, kNote)))
      << big;
  EXPECT_EQ(VolumeNote(16'383'000'000'000), kNote);
  EXPECT_EQ(VolumeNote(16'383'000'000'001), std::string(kPrefix) + kNote);
}

class CreationResultFormTest : public ::testing::Test, protected testing_support::FlowStandIns {};

TEST_F(CreationResultFormTest, ClosedResultFormIsDone) {
  Status st = ShowCreationResult("/i/mark.png", Finished("none", {2048}, 1));
  EXPECT_THAT(st, IsOk());
  EXPECT_EQ(Request(1)["title"], "Údaje sú pripravené na odovzdanie");
  // A count of one proves that the loop did not draw the form again after it was closed.
  EXPECT_EQ(Screens(), 1);
}

}  // namespace
}  // namespace velloran
