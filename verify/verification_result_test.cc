// Tests of the check protocol: its exact JSON, the refusals that guard a
// saved protocol, and the Slovak texts of the result screen.
#include "verify/verification_result.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "testing/file_test_support.h"
#include "verify/disc_testing.h"
#include "verify/verification_session.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// access follows links and turns every failure into false, so a dangling link counts as absent
// too.
bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Pins the process time zone to UTC while it lives. The session stamps its records through
// localtime_r and writes "Z" only for a zero offset: 1767225600 gives 2026-01-01T00:00:00Z here,
// but would give 2026-01-01T01:00:00+01:00 one hour east, and the exact JSON would not match.
class UtcZone {
 public:
  UtcZone() {
    // The value is copied before setenv, which may invalidate the pointer getenv returned. had_
    // keeps an unset TZ apart from an empty one, so that the destructor can restore either.
    if (const char* tz = std::getenv("TZ")) saved_ = tz, had_ = true;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // tzset is needed after the change of the variable, so that the C library drops the UTC rules
  // for the tests that follow.
  ~UtcZone() {
    if (had_) ::setenv("TZ", saved_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// Runs two attempts against one session: a folder that is read but has no expected list, then a
// path that does not exist. The first yields the single entry under "media"; the second has no
// identity and no earlier record, so it appears only under "attempts", as set 0, disc 0.
TEST(VerificationProtocol, JsonIsExact) {
  UtcZone utc;
  TempDir tmp;
  ::mkdir((tmp.path() + "/disc").c_str(), 0700);
  WriteFile(tmp.path() + "/disc/a.txt", "hello");
  // With no reference path and no manifest in the folder, the session falls back to the fixed
  // identity DIAGNOSTIC-001. The origin passed here is used only together with a reference, hence
  // "unavailable" in the JSON.
  auto s = NewVerificationSession(tmp.path() + "/disc", "", kOriginSelectedExternal);
  ASSERT_TRUE(s);
  // Must be replaced before the first Check, which takes the time of each record from it.
  s->clock = [] { return std::time_t{1767225600}; };  // 2026-01-01T00:00:00Z
  // Check succeeds even though the medium fails: the verdict lives in the record, not in the
  // returned status. The 5 bytes of "hello" become bytes_read.
  ASSERT_TRUE(s->Check(Context::Background(), tmp.path() + "/disc", {}));
  ASSERT_TRUE(s->Check(Context::Background(), tmp.path() + "/missing", {}));
  const std::string path = tmp.path() + "/p.json";
  auto st = s->Save(path);
  ASSERT_THAT(st, IsOk());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits; what remains must grant access to the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(path), R"({
  "schema": "velloran.verification-result.v1",
  "app_version": "0.9.0",
  "checked_at": "2026-01-01T00:00:00Z",
  "mode": "UNKNOWN",
  "diagnostic": true,
  "reference": {
    "type": "none",
    "origin": "unavailable",
    "digest_scope": "none"
  },
  "packages": [],
  "summary": {
    "outcome": "failed",
    "reasons": [
      "medium_failed",
      "prewrite_reference_unavailable"
    ],
    "archive_bytes": 0,
    "archive_file_count": 0,
    "expected_sets": 1,
    "expected_media": 1,
    "expected_sets_known": false,
    "checked_sets": 1,
    "checked_media": 1,
    "passed_media": 0,
    "complete": true,
    "bytes_read_all_attempts": 5,
    "missing_media": []
  },
  "media": [
    {
      "set": 1,
      "disc": 1,
      "parts": 1,
      "label": "DIAGNOSTIC-001",
      "medium": "unknown",
      "product_origin": "unknown",
      "source_kind": "folder",
      "closure": "unknown",
      "read_status": "complete",
      "checksum_status": "unavailable",
      "outcome": "failed",
      "checked_at": "2026-01-01T00:00:00Z",
      "bytes_read": 5,
      "files_read": 1,
      "files_expected": 0,
      "files_compared": 0,
      "issues": [
        {
          "code": "nothing_to_compare"
        }
      ]
    }
  ],
  "attempts": [
    {
      "number": 1,
      "set": 1,
      "disc": 1,
      "source_kind": "folder",
      "outcome": "failed",
      "bytes_read": 5,
      "checked_at": "2026-01-01T00:00:00Z",
      "codes": [
        "nothing_to_compare"
      ]
    },
    {
      "number": 2,
      "set": 0,
      "disc": 0,
      "source_kind": "folder",
      "outcome": "rejected",
      "bytes_read": 0,
      "checked_at": "2026-01-01T00:00:00Z",
      "codes": [
        "source_unavailable"
      ]
    }
  ],
  "process": {
    "read_only": true,
    "direct_file_streaming": true,
    "customer_data_copied": false,
    "archives_extracted": false,
    "iso_created": false,
    "password_requested": false
  }
}
)");
  // The screen shows why the folder failed: nothing could be compared.
  EXPECT_NE(VerificationText(s->CurrentResult())
                .find("\nDIAGNOSTIC-001 · priečinok – diagnostika\nČítanie: úplné · SHA-256: nedostupné\n   nie je s "
                      "čím porovnať: chýba zoznam očakávaných súborov (predzápisová referencia, manifest.json alebo "
                      "SHA256SUMS.txt)\n"),
            std::string::npos);
}

// Prepares a fresh archive of two sets with two discs each for every test, since the framework
// builds a new fixture object per test.
class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ArchiveSpec spec;
    spec.sets = 2;
    auto a = testing_support::PrepareArchive(tmp_.path(), spec);
    ASSERT_THAT(a, IsOk());
    output_ = a->output;
    // Set 1 lies directly in the output folder and set 2 below sada02. The tests rely on this
    // order: discs_[3] is the second disc of set 2.
    discs_ = {output_ + "/disk01", output_ + "/disk02", output_ + "/sada02/disk01", output_ + "/sada02/disk02"};
  }
  TempDir tmp_;
  std::string output_;
  std::vector<std::string> discs_;
};

// The steps build on one another: all four discs pass, saving is refused inside a medium, then
// over an existing file, then after a rejected attempt, and a new good check lifts the last
// refusal.
TEST_F(SaveTest, RefusalsWriteNothing) {
  // The reference sits beside the disc folders, not inside the first one; a reference inside the
  // checked source is refused when the session is created.
  auto s = NewVerificationSession(discs_[0], output_ + "/predzapisova-referencia.json", kOriginAutoExternal);
  ASSERT_THAT(s, IsOk());
  for (const std::string& d : discs_) ASSERT_TRUE(s->Check(Context::Background(), d, {}));
  EXPECT_EQ(s->CurrentResult().summary.outcome, "diagnostic_pass");
  EXPECT_EQ(s->CurrentResult().reference.origin, "auto_external");

  // Inside a checked medium, directly or through a link to it.
  ASSERT_EQ(::symlink(discs_[1].c_str(), (tmp_.path() + "/usb").c_str()), 0);
  // The second target lies outside both discs by its spelling and reaches discs_[1] only through
  // the link, so comparing unresolved paths would miss it.
  for (const std::string& target : {discs_[0] + "/p.json", tmp_.path() + "/usb/p.json"}) {
    SCOPED_TRACE(target);
    auto st = s->Save(target);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "Výsledok uložte mimo kontrolovaného média, napríklad na pracovný USB kľúč");
    EXPECT_FALSE(Exists(discs_[0] + "/p.json") || Exists(discs_[1] + "/p.json"));
  }

  // Never over an existing file.
  const std::string first = tmp_.path() + "/p.json";
  ASSERT_TRUE(s->Save(first));
  const std::string saved = ReadFile(first);
  auto again = s->Save(first);
  ASSERT_FALSE(again);
  // This refusal comes as a file system error with its path, unlike the plain text refusals around
  // it.
  EXPECT_NE(AsError<PathError>(again.error()), nullptr);
  EXPECT_EQ(ReadFile(first), saved);

  // A rejected last attempt must not pass for the earlier success.
  ::mkdir((tmp_.path() + "/blank").c_str(), 0700);
  // The blank folder has no readable identity, so only a rejected attempt is added; the four
  // passed records stay as they were.
  ASSERT_TRUE(s->Check(Context::Background(), tmp_.path() + "/blank", {}));
  auto refused = s->Save(tmp_.path() + "/q.json");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Posledný pokus bol odmietnutý. Predchádzajúci úspech"));
  EXPECT_FALSE(Exists(tmp_.path() + "/q.json"));
  EXPECT_TRUE(VerificationText(s->CurrentResult()).starts_with("Posledný pokus bol odmietnutý. Nižšie"));
  // Checking a disc again makes a good attempt the last one. The same name q.json is then free,
  // because the refused save left nothing behind.
  ASSERT_TRUE(s->Check(Context::Background(), discs_[3], {}));
  EXPECT_TRUE(s->Save(tmp_.path() + "/q.json"));
}

TEST_F(SaveTest, WrongArchiveIsNamedInTheText) {
  // Without a reference the manifest of discs_[0] defines the archive; later sources must match
  // its archive id and the digest of its manifest bytes.
  auto s = NewVerificationSession(discs_[0], "", kOriginSelectedExternal);
  ASSERT_TRUE(s);
  for (const std::string& d : discs_) ASSERT_TRUE(s->Check(Context::Background(), d, {}));
  EXPECT_EQ(s->CurrentResult().summary.outcome, "reference_unavailable");
  TempDir other;
  testing_support::ArchiveSpec spec;
  spec.packageDiscs = {1};
  auto b = testing_support::PrepareArchive(other.path(), spec);
  ASSERT_TRUE(b);
  ASSERT_TRUE(s->Check(Context::Background(), b->output + "/disk01", {}));
  const std::string text = VerificationText(s->CurrentResult());
  EXPECT_TRUE(text.ends_with("\n\nPosledné médium nebolo zaradené: disk patrí inému archívu")) << text;
  // Not a success, so the protocol may be saved.
  EXPECT_TRUE(s->Save(tmp_.path() + "/p.json"));
}

// Each check of the missing folder adds one attempt and reads nothing, so the protocol grows by
// attempts alone.
TEST(VerificationProtocol, SizeAndCountLimits) {
  TempDir tmp;
  ::mkdir((tmp.path() + "/disc").c_str(), 0700);
  WriteFile(tmp.path() + "/disc/a", "x");
  auto s = NewVerificationSession(tmp.path() + "/disc", "", kOriginSelectedExternal);
  ASSERT_TRUE(s);
  const Context ctx = Context::Background();
  // 1048576 / 6000 is about 175, so attempts longer than that on average push the JSON over the
  // byte limit.
  for (int i = 0; i < 6000; ++i) ASSERT_TRUE(s->Check(ctx, tmp.path() + "/gone", {}));
  auto big = s->Save(tmp.path() + "/p.json");
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().text().starts_with("Protokol má ")) << big.error().text();
  EXPECT_TRUE(big.error().text().find("prekračuje webový limit 1048576 bajtov") != std::string::npos);
  EXPECT_FALSE(Exists(tmp.path() + "/p.json"));
  // Continues the count from 6000 to 8193 attempts. The protocol is now too large as well, so the
  // message expected below shows that the count limit is reported ahead of the size limit.
  for (int i = 6000; i < 8193; ++i) ASSERT_TRUE(s->Check(ctx, tmp.path() + "/gone", {}));
  auto many = s->Save(tmp.path() + "/p.json");
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().text(), "Protokol prekračuje počet položiek povolený webom. Nič sa neoreže");
}

TEST(VerificationText, SummaryOfMediaAndIssues) {
  VerificationResult r;
  r.mode = "STANDARD";
  r.summary.outcome = "incomplete";
  r.summary.checkedMedia = 1;
  r.summary.expectedMedia = 2;
  r.summary.checkedSets = 0;
  r.summary.expectedSets = 1;
  // Units are decimal: 1500 bytes print as 1.50 kB, while the 999 bytes read stay in B.
  r.summary.archiveBytes = 1500;
  r.summary.archiveFiles = 3;
  r.summary.bytesRead = 999;
  r.summary.missing = {"S001-D000000002"};
  VerifiedMedium m;
  m.label = "VLR-3f9a0c1e-S001-D000000001";
  m.sourceKind = "optical";
  m.readStatus = "incomplete";
  // A status the text does not know leaves the place after "SHA-256: " empty.
  m.checksumStatus = "odd";
  // Covers a package id, file ids, an unknown code that is printed as it stands, and an empty id,
  // whose separating space remains and makes the indent three spaces wide.
  m.issues = {{"checksum_mismatch", "P000000012"}, {"missing_file", "F000003"}, {"new_code", "U000001"},
              {"cancelled", ""}};
  r.media.push_back(m);
  r.attempts.push_back(VerificationAttempt{1, 1, 1, "optical", "failed", 999, "", {}});
  EXPECT_EQ(VerificationText(r),
            "Sada nie je kompletná\n"
            "režim STANDARD\n"
            "Médiá: 1/2 · sady: 0/1\n"
            "Archívne dáta (raz): 1.50 kB (1500 bajtov) · balíky: 3\n"
            "Prečítané pri všetkých pokusoch: 999 B\n"
            "\nVLR-3f9a0c1e-S001-D000000001 · optické médium\nČítanie: neúplné · SHA-256: "
            "\n  Balík 12 nesprávny SHA-256 alebo veľkosť"
            "\n  Súbor F000003 chýbajúci súbor"
            "\n  Súbor U000001 new_code"
            "\n   kontrola prerušená"
            "\n\nChýbajúce médiá: S001-D000000002");
}

TEST(VerificationText, IdentifiersAndRejections) {
  // Package ids lose their leading zeros, while F and U ids are kept whole. "Pxyz" has no number
  // and falls back to 0; an empty id stays empty.
  const std::pair<std::string, std::string> ids[] = {
      {"P000000012", "Balík 12"}, {"F000003", "Súbor F000003"}, {"U000001", "Súbor U000001"},
      {"Pxyz", "Balík 0"},        {"", ""},
  };
  for (const auto& [id, want] : ids) EXPECT_EQ(FileIDSlovak(id), want) << id;
  // Codes keep their order and are joined by commas; an unknown one passes through untranslated.
  EXPECT_EQ(RejectionSlovak({"wrong_archive", "something_else", "source_unavailable"}),
            "disk patrí inému archívu, something_else, zdroj nie je prístupný alebo médium nie je vložené");
  EXPECT_EQ(VerificationFilename(), "VELLORAN-diagnostika-overenie.json");

  // The outcome must still be found through an error that wraps it with %w.
  Error wrapped = Errorf("kontrola: %w", MakeVerificationOutcomeError("failed"));
  const VerificationOutcomeError* detail = AsError<VerificationOutcomeError>(wrapped);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->outcome, "failed");
  EXPECT_EQ(MakeVerificationOutcomeError("incomplete").text(),
            "Výsledok kontroly: incomplete. Protokol bol uložený; nejde o úspešnú fyzickú kontrolu.");
}

}  // namespace
}  // namespace velloran
