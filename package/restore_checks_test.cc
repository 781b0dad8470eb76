// The checks of a package's entries against what earlier packages
// committed: split-file parts that must agree with each other and with the
// committed rows, the limits of the job manifest, and which message wins
// when one part fails several checks.
#include "package/restore_checks.h"
#include "testing/result_matchers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velloran {
namespace {

using testing_support::IsOk;

ContentEntry FileEntry(std::string path, int64_t size = 10) {
  ContentEntry e;
  e.kind = std::string(kKindFile);
  e.path = e.storedPath = std::move(path);
  e.sizeBytes = size;
  e.sha256 = std::string(64, 'a');
  return e;
}

ContentEntry DirEntry(std::string path) {
  ContentEntry e;
  e.kind = std::string(kKindDirectory);
  e.path = e.storedPath = std::move(path);
  return e;
}

ContentEntry PartEntry(std::string path, std::string id, int64_t part, int64_t fileSize = 300,
                       std::string fileSha = std::string(64, 'f')) {
  ContentEntry e;
  e.kind = std::string(kKindChunk);
  e.path = std::move(path);
  e.fileId = std::move(id);
  e.part = part;
  e.parts = 3;
  e.sizeBytes = 100;
  e.offset = (part - 1) * 100;
  e.fileSize = fileSize;
  e.fileSha256 = std::move(fileSha);
  e.sha256 = std::string(64, 'b');
  return e;
}

constexpr char kId[] = "0000000000000007";

TEST(CheckPackageEntries, AgainstCommittedStateAndKnownParts) {
  struct Case {
    const char* name;
    std::vector<ContentEntry> committed;  // accepted earlier, their parts known
    std::vector<ContentEntry> package;
    std::string reason;  // "" when accepted
  };
  const Case cases[] = {
      {"next part of a committed split file", {PartEntry("v.bin", kId, 1)}, {PartEntry("v.bin", kId, 2)}, ""},
      {"folder again, same spelling", {DirEntry("A"), FileEntry("A/x")}, {DirEntry("A"), FileEntry("A/y")}, ""},
      {"part at the path of an ordinary file", {FileEntry("v.bin")}, {PartEntry("v.bin", kId, 2)},
       "Konflikt rozdelených súborov: \"v.bin\""},
      {"part of a known file naming another path", {PartEntry("v.bin", kId, 1)}, {PartEntry("w.bin", kId, 2)},
       "Nezhoda identifikácie veľkého súboru"},
      // Both the committed row and the known part disagree: the last check wins.
      {"part describing another whole file", {PartEntry("v.bin", kId, 1)},
       {PartEntry("v.bin", kId, 2, 300, std::string(64, 'e'))}, "Nezhoda identifikácie veľkého súboru"},
      {"part met before", {PartEntry("v.bin", kId, 1)}, {PartEntry("v.bin", kId, 1)},
       "Duplicitná časť veľkého súboru"},
      {"part met before, larger than the sources", {PartEntry("v.bin", kId, 1, 5000)},
       {PartEntry("v.bin", kId, 1, 5000)}, "Veľkosť súboru prekračuje údaje zákazky"},
      {"file below a committed file", {FileEntry("A")}, {FileEntry("A/x")},
       "Konflikt názvov \"A\" a \"A\" (duplicitná cesta alebo rozdiel iba vo veľkosti písmen)"},
      {"folder at a committed file", {FileEntry("x")}, {DirEntry("X")},
       "Konflikt názvov \"x\" a \"X\" (duplicitná cesta alebo rozdiel iba vo veľkosti písmen)"},
      {"more files than the manifest", {FileEntry("a"), FileEntry("b")}, {FileEntry("c"), FileEntry("d")},
       "Počet súborov prekračuje manifest zákazky"},
  };
  JobManifest job;
  job.originalFileCount = 3;
  job.sourceBytes = 1000;
  // Earlier packages were accepted under their own checks; only the new
  // package meets this job's limits.
  JobManifest roomy = job;
  roomy.sourceBytes = 1'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<RestoreLedger> committed = CheckPackageEntries({}, {}, c.committed, roomy);
    ASSERT_THAT(committed, IsOk());
    KnownParts known;
    for (const ContentEntry& e : c.committed) {
      if (e.kind != kKindChunk) continue;
      known.files.emplace(e.fileId, e);
      known.parts.insert({e.fileId, e.part});
    }
    Result<RestoreLedger> checked = CheckPackageEntries(*committed, known, c.package, job);
    if (c.reason.empty()) {
      ASSERT_THAT(checked, IsOk());
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text(), c.reason);
    }
  }
}

TEST(CheckPackageEntries, FirstFailingEntryDecidesAndSplitFilesCountOnce) {
  JobManifest job;
  job.originalFileCount = 2;
  job.sourceBytes = 1000;
  // Two parts of one file in one package count as one row.
  Result<RestoreLedger> ledger =
      CheckPackageEntries({}, {}, {PartEntry("v.bin", kId, 1), FileEntry("a"), PartEntry("v.bin", kId, 3)}, job);
  ASSERT_THAT(ledger, IsOk());
  EXPECT_EQ(ledger->entries.size(), 2u);

  Result<RestoreLedger> refused =
      CheckPackageEntries({}, {}, {FileEntry("a"), FileEntry("A"), PartEntry("v.bin", kId, 1, 5000)}, job);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Duplicitný súbor medzi balíkmi: \"A\"");
}

}  // namespace
}  // namespace velloran
