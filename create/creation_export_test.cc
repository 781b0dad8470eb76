// Tests of the creation export: the three digest cases, the disc rows over
// all sets, the contract limits and the written file.
#include "create/creation_export.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/file_test_support.h"
#include "format/ids.h"
#include "format/json_encode.h"
#include "package/metadata_io.h"
#include "format/package_format.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::ReadFile;
using testing_support::TempDir;

// The one creation time of the manifests here. It has to parse as RFC 3339, or ValidateJob refuses
// the manifest. It comes back as created_at and, for a verified digest, as checked_at;
// WrittenFileHasTheContractShape spells the same text out by hand, so the two change together.
constexpr char kCreatedAt[] = "2026-03-01T14:05:09Z";

// A finished manifest: packages of the given sizes on the given discs.
JobManifest Finished(const std::vector<int64_t>& sizes, const std::vector<int64_t>& discs, bool encrypted) {
  JobManifest m;
  m.schema = kJobManifestSchema;
  m.format = kJobManifestFormat;
  m.formatVersion = kJobManifestFormatVersion;
  m.archiveId = "0123456789abcdef0123456789abcdef";
  m.createdAt = kCreatedAt;
  m.encryption = encrypted ? kEncryptionAgeScrypt : kEncryptionNone;
  // Differs from every package count used in these tests, so a result shows which of the two
  // counts the export took.
  m.originalFileCount = 41;
  m.integrity = kIntegrityVerified;
  int64_t discCount = 0;
  // The two lists run in parallel: discs[i] is the disc of the package with size sizes[i]. A discs
  // list shorter than sizes would be read past its end.
  for (size_t i = 0; i < sizes.size(); ++i) {
    const int64_t index = static_cast<int64_t>(i) + 1;
    // The digest is taken over a short text with the package's index, so packages get different,
    // well-formed digests without a real file behind them.
    m.packages.push_back(PackageInfo{index, PackageFileName(index, encrypted), sizes[i],
                                     ShaBytes("package " + std::to_string(index)), discs[i]});
    m.sourceBytes += sizes[i];
    // The highest disc number decides how many rows follow: {1, 2, 2, 3} gives three. A number
    // left out below it would still get a row, one without packages.
    discCount = std::max(discCount, discs[i]);
  }
  m.packageCount = static_cast<int64_t>(sizes.size());
  for (int64_t d = 1; d <= discCount; ++d) {
    m.discs.push_back(DiscInfo{d, DiscLabel(d), "dvd", 4'700'000'000, 67'108'864, "prepared"});
  }
  return m;
}

TEST(CreationWebResult, DigestOfOnePackageOfSeveralStandardAndOfSeveralPrivate) {
  {
    SCOPED_TRACE("one STANDARD package");
    JobManifest m = Finished({5000}, {1}, false);
    auto r = CreationWebResult(1, m);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r->archive.sha256.value, m.packages[0].sha256);
    EXPECT_EQ(r->archive.sha256.meaning, "archive_file");
    EXPECT_EQ(r->archive.integrity.status, "verified");
    // The check time is the manifest's own creation time, not a clock reading, so it can be
    // compared exactly.
    EXPECT_EQ(r->archive.integrity.checkedAt, std::optional<std::string>(kCreatedAt));
    EXPECT_EQ(r->archive.fileCount, 41);
    EXPECT_EQ(r->archive.countScope, "source_files");
    EXPECT_FALSE(r->archive.encrypted);
  }
  {
    SCOPED_TRACE("one PRIVATE package");
    JobManifest m = Finished({5000}, {1}, true);
    auto r = CreationWebResult(1, m);
    ASSERT_TRUE(r);
    // FillDigest looks at the package count before encryption, so a single encrypted package still
    // exports its own digest as verified.
    EXPECT_EQ(r->archive.sha256.value, m.packages[0].sha256);
    EXPECT_EQ(r->archive.sha256.meaning, "encrypted_archive");
    EXPECT_EQ(r->archive.integrity.status, "verified");
  }
  {
    SCOPED_TRACE("three STANDARD packages: the digest of manifest.json as written");
    TempDir tmp;
    JobManifest m = Finished({5000, 6000, 7000}, {1, 2, 3}, false);
    // CreationWebResult never sees this file: it encodes the manifest again in memory and adds the
    // line feed. The digests agree only while SaveJSON writes exactly those bytes.
    ASSERT_TRUE(SaveJSON(tmp / "manifest.json", m));
    auto r = CreationWebResult(1, m);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->archive.sha256.value, ShaBytes(ReadFile(tmp / "manifest.json")));
    EXPECT_EQ(r->archive.sha256.meaning, "manifest");
    EXPECT_EQ(r->archive.integrity.status, "verified");
  }
  {
    SCOPED_TRACE("three PRIVATE packages: nothing verifiable, no source count");
    JobManifest m = Finished({5000, 6000, 7000}, {1, 2, 3}, true);
    auto r = CreationWebResult(1, m);
    ASSERT_TRUE(r);
    // The number of packages, not the 41 source files of the manifest.
    EXPECT_EQ(r->archive.fileCount, 3);
    EXPECT_EQ(r->archive.countScope, "encrypted_output_files");
    EXPECT_TRUE(r->archive.encrypted);
    EXPECT_EQ(r->archive.sha256.value, "");
    EXPECT_EQ(r->archive.sha256.meaning, "encrypted_archive");
    EXPECT_EQ(r->archive.integrity.status, "not_verified");
    EXPECT_EQ(r->archive.integrity.checkedAt, std::nullopt);
  }
}

TEST(CreationWebResult, WrittenFileHasTheContractShape) {
  TempDir tmp;
  // Two sets of three discs; disc 2 holds two packages.
  JobManifest m = Finished({5000, 6000, 7000, 8000}, {1, 2, 2, 3}, true);
  auto r = CreationWebResult(2, m);
  ASSERT_THAT(r, IsOk());
  ASSERT_TRUE(SaveLimitedJSON(tmp / "vysledok-pripravy.json", *r, kCreationExportLimit));
  std::string rows;
  for (int n = 1; n <= 6; ++n) {
    // Sets form the outer loop and discs the inner one, while the number runs on across sets: row
    // 5 is set 2, part 2, with 6000 + 7000 = 13000 bytes.
    const int set = n <= 3 ? 1 : 2, part = (n - 1) % 3 + 1;
    const char* bytes = part == 1 ? "5000" : part == 2 ? "13000" : "8000";
    rows += std::string(n == 1 ? "" : ",\n") + "    {\n      \"number\": " + std::to_string(n) +
            ",\n      \"set\": " + std::to_string(set) + ",\n      \"part\": " + std::to_string(part) +
            ",\n      \"parts\": 3,\n      \"data_bytes\": \"" + bytes + "\"\n    }";
  }
  // The whole text is compared, so key order, indentation, the null and the final line feed all
  // count. The size is that of one set, 5000 + 6000 + 7000 + 8000 = 26000, although two sets are
  // prepared.
  const std::string expected = std::string("{\n") +
                               "  \"schema\": \"velloran.archive-result.v1\",\n"
                               "  \"archive\": {\n"
                               "    \"created_at\": \"2026-03-01T14:05:09Z\",\n"
                               "    \"size_bytes\": \"26000\",\n"
                               "    \"file_count\": 4,\n"
                               "    \"count_scope\": \"encrypted_output_files\",\n"
                               "    \"encrypted\": true,\n"
                               "    \"sha256\": {\n"
                               "      \"value\": \"\",\n"
                               "      \"meaning\": \"encrypted_archive\"\n"
                               "    },\n"
                               "    \"integrity\": {\n"
                               "      \"status\": \"not_verified\",\n"
                               "      \"checked_at\": null\n"
                               "    }\n"
                               "  },\n"
                               "  \"discs\": [\n" +
                               rows + "\n  ]\n}\n";
  EXPECT_EQ(ReadFile(tmp / "vysledok-pripravy.json"), expected);
}

// The largest archive a manifest allows, 8192 packages of 4,000,000,000
// bytes, is written with every digit, as is each disc's share.
TEST(CreationWebResult, LargeTotalsKeepEveryDigit) {
  std::vector<int64_t> sizes(8192, 4'000'000'000), discs(8192);
  // 128 packages to a disc: packages 0 to 127 go on disc 1 and package 8191 on disc 64, which just
  // meets the limit of 64 media with one set.
  for (size_t i = 0; i < discs.size(); ++i) discs[i] = static_cast<int64_t>(i / 128) + 1;
  JobManifest m = Finished(sizes, discs, false);
  // The index must stay as it was, because the export adds up a disc's bytes by matching it with
  // each package's disc.
  for (DiscInfo& d : m.discs) d = DiscInfo{d.index, d.label, "bd100", 0, 0, "prepared"};
  auto r = CreationWebResult(1, m);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->archive.sizeBytes, "32768000000000");
  ASSERT_EQ(r->discs.size(), 64u);
  // The last disc: 128 * 4,000,000,000 bytes.
  EXPECT_EQ(r->discs[63].bytes, "512000000000");
  auto text = EncodeJSON(*r, true);
  ASSERT_TRUE(text);
  // The quotes are part of the search, so a size written as a JSON number would fail here.
  EXPECT_NE(text->find("\"size_bytes\": \"32768000000000\""), std::string::npos);
}

TEST(CreationWebResult, ContractRefusals) {
  const std::string tooMany =
      "Príprava prekračuje limit 64 médií na zákazku vrátane všetkých sád. Zvoľte väčšiu kapacitu média alebo sa "
      "dohodnite s KAVERO, s.r.o.";
  // 33 discs pass as one set, but two sets make 66 media, above the limit of 64.
  std::vector<int64_t> sizes33(33, 5000), discs33(33);
  for (size_t i = 0; i < discs33.size(); ++i) discs33[i] = static_cast<int64_t>(i) + 1;
  struct Case {
    std::string name;
    int64_t sets;
    JobManifest manifest;
    // Empty when the export must succeed.
    std::string error;
  };
  JobManifest tooManyFiles = Finished({5000}, {1}, false);
  // One above the largest count accepted; maxFiles below sits exactly on it.
  tooManyFiles.originalFileCount = 1'000'000'000;
  JobManifest maxFiles = Finished({5000}, {1}, false);
  maxFiles.originalFileCount = 999'999'999;
  JobManifest emptyDisc = Finished({5000, 6000}, {1, 1}, false);
  // Added by hand, since Finished makes rows only up to the highest disc in use. Both packages lie
  // on disc 1, so disc 2 adds up to 0 bytes.
  emptyDisc.discs.push_back(DiscInfo{2, "disk02", "dvd", 4'700'000'000, 67'108'864, "prepared"});
  JobManifest invalid = Finished({5000}, {1}, false);
  invalid.createdAt = "včera";
  // The set count has its own bound: 21 sets of one disc are refused although 21 media would fit
  // within 64. That bound and the media limit share one message.
  const std::vector<Case> cases = {
      {"no set", 0, Finished({5000}, {1}, false), tooMany},
      {"21 sets", 21, Finished({5000}, {1}, false), tooMany},
      {"20 sets", 20, Finished({5000}, {1}, false), ""},
      {"33 discs in two sets", 2, Finished(sizes33, discs33, false), tooMany},
      {"33 discs in one set", 1, Finished(sizes33, discs33, false), ""},
      {"file count beyond the contract", 1, tooManyFiles, "Objem alebo počet súborov prekračuje kontrakt webu"},
      {"largest file count", 1, maxFiles, ""},
      {"disc without packages", 1, emptyDisc, "Prázdna časť média"},
      {"manifest refused", 1, invalid, "Neplatný dátum manifestu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = CreationWebResult(c.sets, c.manifest);
    if (c.error.empty()) {
      EXPECT_THAT(r, IsOk());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace velloran
