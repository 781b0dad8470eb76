// The job manifest: validation of counts, discs, package rows and dates.
#include "format/job_manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/file_test_support.h"
#include "format/json_encode.h"
#include "format/package_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;
using testing_support::TempDir;
using testing_support::WriteFile;

// Runs ValidateJob on manifests that are valid but for one change and compares the outcome with
// the expected message, or with success when none is given. Each row starts from a new two-package
// plain job built by the shared helper, so rows do not influence each other. Since validation
// reports only the first failure, a row also pins the order of the checks where its change breaks
// several rules.
JobManifest Manifest(int64_t packages = 2, bool encrypted = false) {
  return testing_support::JobOfPackages(packages, encrypted);
}

struct Case {
  // Shown by SCOPED_TRACE when a row fails, as all rows run in one test.
  const char* name;
  // Edits the valid manifest in place or replaces it whole, as the rows with 8192 and 8193
  // packages do.
  std::function<void(JobManifest&)> change;
  std::string message;  // empty: accepted
};

TEST(ValidateJob, RefusesEachBrokenFieldWithItsMessage) {
  // Limits are tested in pairs around the boundary: 1023 and 1024 bytes, 4,000,000,000 and
  // 4,000,000,001 bytes, 8192 and 8193 rows, 64 and 65 discs. The row without packages also sets
  // the count to 0, so that the minimum of one package refuses it and not a mismatch between count
  // and rows. The row without discs must be refused by the count check, before the disc check
  // reads the first disc.
  const std::vector<Case> cases = {
      {"valid", [](JobManifest&) {}, ""},
      {"other schema", [](JobManifest& m) { m.schema = "velloran.job.v1"; }, "Nepodporovaný alebo chybný manifest zákazky"},
      {"other format", [](JobManifest& m) { m.format = "velloran"; }, "Nepodporovaný alebo chybný manifest zákazky"},
      {"format version 1", [](JobManifest& m) { m.formatVersion = 1; }, "Nepodporovaný alebo chybný manifest zákazky"},
      {"upper-case archive id", [](JobManifest& m) { m.archiveId = "0123456789ABCDEF0123456789abcdef"; },
       "Nepodporovaný alebo chybný manifest zákazky"},
      {"unknown encryption", [](JobManifest& m) { m.encryption = "age"; }, "Neznámy režim šifrovania"},
      {"date without offset", [](JobManifest& m) { m.createdAt = "2026-03-01T14:05:09"; }, "Neplatný dátum manifestu"},
      {"date with an offset", [](JobManifest& m) { m.createdAt = "2026-03-01T15:05:09+01:00"; }, ""},
      {"date with fractional seconds", [](JobManifest& m) { m.createdAt = "2026-03-01T14:05:09.123456789Z"; }, ""},
      {"archive name with a line feed", [](JobManifest& m) { m.archiveName = "a\nb"; },
       "Neplatné počty alebo identifikácia zákazky"},
      {"archive name", [](JobManifest& m) { m.archiveName = "Účtovníctvo 2025"; }, ""},
      {"negative file count", [](JobManifest& m) { m.originalFileCount = -1; },
       "Neplatné počty alebo identifikácia zákazky"},
      {"negative source bytes", [](JobManifest& m) { m.sourceBytes = -1; }, "Neplatné počty alebo identifikácia zákazky"},
      {"count differs from rows", [](JobManifest& m) { m.packageCount = 3; }, "Neplatné počty alebo identifikácia zákazky"},
      {"no packages", [](JobManifest& m) { m.packageCount = 0; m.packages.clear(); },
       "Neplatné počty alebo identifikácia zákazky"},
      {"8192 package rows", [](JobManifest& m) { m = Manifest(8192); }, ""},
      {"8193 package rows", [](JobManifest& m) { m = Manifest(8193); }, "Neplatné počty alebo identifikácia zákazky"},
      {"no discs", [](JobManifest& m) { m.discs.clear(); }, "Neplatné počty alebo identifikácia zákazky"},
      {"64 discs",
       [](JobManifest& m) {
         // The base manifest already has disc 1, so 2 to 64 adds 63 and makes 64. Each added disc
         // is complete and a dvd like the first, or the disc check would refuse it.
         for (int64_t i = 2; i <= 64; ++i) m.discs.push_back(DiscInfo{i, DiscLabel(i), "dvd", 4'700'000'000, 67'108'864, "prepared"});
       },
       ""},
      {"65 discs",
       [](JobManifest& m) {
         // One disc more than the limit; the discs are valid in themselves, so only their count
         // can refuse them.
         for (int64_t i = 2; i <= 65; ++i) m.discs.push_back(DiscInfo{i, DiscLabel(i), "dvd", 4'700'000'000, 67'108'864, "prepared"});
       },
       "Neplatné počty alebo identifikácia zákazky"},
      {"integrity not verified", [](JobManifest& m) { m.integrity = "pending"; }, "Zákazka nemá dokončené overenie integrity"},
      {"mixed media",
       [](JobManifest& m) { m.discs.push_back(DiscInfo{2, "disk02", "bd25", 25'000'000'000, 250'000'000, "prepared"}); },
       "Jedna zákazka musí používať jeden druh média"},
      {"unknown medium", [](JobManifest& m) { m.discs[0].medium = "cd"; }, "Neznámy druh média v manifeste"},
      {"folder medium without limit",
       [](JobManifest& m) { m.discs[0] = DiscInfo{1, "disk01", "folder", 0, 0, "prepared"}; }, ""},
      {"label disk1", [](JobManifest& m) { m.discs[0].label = "disk1"; }, "Neplatné priradenie diskov"},
      {"disc index out of place", [](JobManifest& m) { m.discs[0].index = 2; }, "Neplatné priradenie diskov"},
      {"disc not prepared", [](JobManifest& m) { m.discs[0].state = "burned"; }, "Neplatné priradenie diskov"},
      {"reserve equal to capacity", [](JobManifest& m) { m.discs[0].reserveBytes = m.discs[0].capacityBytes; },
       "Neplatné priradenie diskov"},
      {"negative reserve", [](JobManifest& m) { m.discs[0].reserveBytes = -1; }, "Neplatné priradenie diskov"},
      {"plain name in a PRIVATE job", [](JobManifest& m) { m.encryption = "age-scrypt"; }, "Chybný záznam balíka 1"},
      {"row index out of place", [](JobManifest& m) { m.packages[1].index = 1; }, "Chybný záznam balíka 2"},
      {"1023-byte package", [](JobManifest& m) { m.packages[1].sizeBytes = 1023; }, "Chybný záznam balíka 2"},
      {"1024-byte package", [](JobManifest& m) { m.packages[1].sizeBytes = 1024; }, ""},
      {"4,000,000,000-byte package", [](JobManifest& m) { m.packages[1].sizeBytes = 4'000'000'000; }, ""},
      {"4,000,000,001-byte package", [](JobManifest& m) { m.packages[1].sizeBytes = 4'000'000'001; },
       "Chybný záznam balíka 2"},
      {"upper-case package digest",
       [](JobManifest& m) { m.packages[0].sha256 = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"; },
       "Chybný záznam balíka 1"},
      {"package on a disc that does not exist", [](JobManifest& m) { m.packages[1].disc = 2; }, "Chybný záznam balíka 2"},
      {"package on disc 0", [](JobManifest& m) { m.packages[0].disc = 0; }, "Chybný záznam balíka 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobManifest m = Manifest();
    c.change(m);
    Status s = ValidateJob(m);
    if (c.message.empty()) {
      EXPECT_THAT(s, IsOk());
    } else {
      // An assertion and not an expectation, because the next line reads the error, which exists
      // only after a failure.
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text(), c.message);
    }
  }
  // The table starts from plain jobs; this checks that an encrypted one passes too, where package
  // names must end in .tar.age. It is the counterpart of the row that changes the mode alone and
  // is refused at package 1 for its plain name.
  JobManifest encrypted = Manifest(1, true);
  EXPECT_TRUE(ValidateJob(encrypted));
}

}  // namespace
}  // namespace velloran
