// Tests of the disc check: prepared archives of two discs in two sets are
// checked as folders (and, through fabricated kernel files, as optical
// discs) against their pre-write reference, against their own manifest and
// checksum list, and without either; damaged and foreign media show up as
// issues and rejected attempts.
#include "verify/verification_session.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "base/format.h"
#include "testing/file_test_support.h"
#include "format/ids.h"
#include "package/metadata_io.h"
#include "verify/disc_testing.h"
#include "testing/result_matchers.h"
#include "package/directories.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Resolves links with realpath, which allocates its result here, hence the free. When the path
// cannot be resolved, the input comes back unchanged, and freeing the null pointer does nothing.
std::string Resolved(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  std::string out = r ? r : path;
  std::free(r);
  return out;
}

// Kernel files in which each of `folders` is a mounted optical disc.
KernelFiles OpticalKernel(const TempDir& tmp, const std::vector<std::string>& folders) {
  // Builds a small proc and sysfs tree under the temporary folder, so a session can be told that
  // plain folders are optical discs without any drive present. The sessions read these files
  // through the returned root, so `tmp` has to outlive them.
  std::filesystem::create_directories(tmp.path() + "/proc/self");
  std::filesystem::create_directories(tmp.path() + "/sys/dev/block/11:0/device");
  std::string table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
  int id = 30;
  for (const std::string& f : folders) {
    // Mount points in a mount table have their links resolved, so the folder is resolved too;
    // otherwise a temporary folder reached through a link would match no line. The device number
    // 11:0 is the key that leads from this line to the sysfs folder created above, so both must
    // stay the same. Ids count up from 30 to keep clear of the root mount's 22.
    table += std::to_string(id++) + " 22 11:0 / " + Resolved(f) + " ro - udf /dev/sr0 ro\n";
  }
  WriteFile(tmp.path() + "/proc/self/mountinfo", table);
  WriteFile(tmp.path() + "/sys/dev/block/11:0/device/type", "5\n");
  return KernelFiles{tmp.path()};
}

// A prepared archive of three packages on two discs in two sets.
class CheckTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so every test gets its own archive and
  // may alter, rename or delete its discs without affecting the others.
  void SetUp() override {
    testing_support::ArchiveSpec spec;
    spec.sets = 2;
    auto a = testing_support::PrepareArchive(tmp_.path(), spec);
    ASSERT_THAT(a, IsOk());
    archive_ = std::move(*a);
  }
  // Set 1 lies directly in the output folder and later sets in a subfolder of their own: Disc(1,
  // 2) is "<output>/disk02" and Disc(2, 1) is "<output>/sada02/disk01". The zero is part of the
  // text, so only numbers from 1 to 9 give the right path.
  std::string Disc(int set, int disc) const {
    return archive_.output + (set == 1 ? "" : "/sada0" + std::to_string(set)) + "/disk0" + std::to_string(disc);
  }
  std::vector<std::string> AllDiscs() const { return {Disc(1, 1), Disc(1, 2), Disc(2, 1), Disc(2, 2)}; }
  std::string Reference() const { return archive_.output + "/predzapisova-referencia.json"; }

  VerificationSession Session(const std::string& first, const std::string& reference,
                              const KernelFiles& kernel = {}) {
    // EXPECT is used because ASSERT cannot return from a function that yields a value. After a
    // failure the test goes on with an empty session, so further failures may follow from this
    // first one.
    auto s = NewVerificationSession(first, reference, kOriginSelectedExternal, kernel);
    EXPECT_THAT(s, IsOk());
    return s ? std::move(*s) : VerificationSession{};
  }
  // Requires only that Check itself returned no error. A damaged, unreadable or rejected medium
  // satisfies this as well, so the caller has to look at the record or the attempts to learn the
  // outcome. The ASSERT leaves this helper, not the calling test.
  static void CheckOk(VerificationSession& s, const std::string& source) {
    Status st = s.Check(Context::Background(), source, {});
    ASSERT_THAT(st, IsOk());
  }
  // The reference points into the session's map: it survives checks of other media, but a later
  // check of the same medium shows through it. A medium without a record makes at() throw, which
  // fails the test.
  static const VerifiedMedium& Latest(const VerificationSession& s, int set, int disc) {
    return s.latest().at(MediumKey(set, disc));
  }

  TempDir tmp_;
  testing_support::PreparedArchive archive_;
};

// Runs the same four folders twice, first as plain folders and then as optical discs. The contents
// are identical, so the step from "diagnostic_pass" to "verified" can come only from the kind of
// source.
TEST_F(CheckTest, IdenticalFoldersPassAndOnlyOpticalDiscsVerify) {
  VerificationSession s = Session(Disc(1, 1), Reference());
  EXPECT_EQ(s.info().type, "prewrite");
  EXPECT_EQ(s.info().origin, "selected_external");
  // The digest covers the bytes of the reference file as stored, not its decoded content.
  EXPECT_EQ(s.info().sha256, ShaBytes(ReadFile(Reference())));
  EXPECT_EQ(s.sets(), 2);
  EXPECT_TRUE(s.setsKnown());

  std::vector<ProgressEvent> events;
  ASSERT_TRUE(s.Check(Context::Background(), Disc(1, 1), [&](const ProgressEvent& e) { events.push_back(e); }));
  const VerifiedMedium& m = Latest(s, 1, 1);
  EXPECT_EQ(m.readStatus, "complete");
  EXPECT_EQ(m.checksumStatus, "matched");
  EXPECT_EQ(m.outcome, "passed");
  EXPECT_EQ(m.sourceKind, "folder");
  EXPECT_EQ(m.filesExpected, 10);
  EXPECT_EQ(m.filesRead, 10);
  EXPECT_EQ(m.filesCompared, 10);
  EXPECT_EQ(m.label, MediumLabel(testing_support::kDiscArchiveId, 1, 1));
  EXPECT_EQ(m.productOrigin, "unknown");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().activity, "sada 1/2 · " + m.label);
  // The last event has to report completion: done and total both equal the bytes recorded for the
  // medium.
  EXPECT_EQ(events.back().done, m.bytesRead);
  EXPECT_EQ(events.back().total, m.bytesRead);

  // Three of four media: incomplete, the unchecked one named.
  CheckOk(s, Disc(1, 2));
  CheckOk(s, Disc(2, 1));
  VerificationResult r = s.CurrentResult();
  EXPECT_EQ(r.summary.outcome, "incomplete");
  EXPECT_EQ(r.summary.reasons, std::vector<std::string>{"missing_media"});
  EXPECT_EQ(r.summary.missing, std::vector<std::string>{"S002-D000000002"});
  // Set 1 has both of its discs checked, while set 2 still lacks disc 2, so just one set counts as
  // checked.
  EXPECT_EQ(r.summary.checkedSets, 1);

  CheckOk(s, Disc(2, 2));
  r = s.CurrentResult();
  // Everything matched and nothing is missing, but folders prove nothing about a burned disc, so
  // the result stays diagnostic.
  EXPECT_EQ(r.summary.outcome, "diagnostic_pass");
  EXPECT_TRUE(r.diagnostic);
  EXPECT_TRUE(r.summary.complete);
  EXPECT_EQ(r.summary.checkedSets, 2);
  EXPECT_EQ(r.summary.passedMedia, 4);

  // The same discs mounted as optical discs.
  TempDir kernelRoot;
  const KernelFiles kernel = OpticalKernel(kernelRoot, AllDiscs());
  VerificationSession optical = Session(Disc(1, 1), Reference(), kernel);
  for (const std::string& d : AllDiscs()) CheckOk(optical, d);
  r = optical.CurrentResult();
  EXPECT_EQ(r.summary.outcome, "verified");
  EXPECT_FALSE(r.diagnostic);
  EXPECT_TRUE(r.summary.reasons.empty());
  EXPECT_EQ(Latest(optical, 2, 2).sourceKind, "optical");
}

// Each case makes one kind of damage and expects exactly one issue, together with the two statuses
// it leaves. The statuses move separately: a link among intact files fails the reading while the
// checksums still match, and an altered package is read completely while its checksum fails.
TEST_F(CheckTest, DamagedMediaAreReportedPerFile) {
  struct Case {
    std::string name;
    std::function<void(const std::string& disc)> damage;
    // The identifier's first letter tells where it comes from: P carries the package index, F is
    // the id given by the reference, and U marks an entry that the reference does not list.
    std::vector<VerificationIssue> issues;
    std::string readStatus, checksumStatus;
  };
  const Case cases[] = {
      {"altered package",
       [](const std::string& d) {
         std::string path = d + "/ARCHIV/archive-000000002.tar";
         std::string data = ReadFile(path);
         // Flipping one bit keeps the file's size, so only the digest can reveal the change.
         data[100] ^= 1;
         WriteFile(path, data);
       },
       {{"checksum_mismatch", "P000000002"}}, "complete", "failed"},
      {"extra file", [](const std::string& d) { WriteFile(d + "/extra.txt", "x"); },
       {{"unexpected_file", "U000009"}}, "complete", "failed"},
      {"deleted README.txt", [](const std::string& d) { ::unlink((d + "/README.txt").c_str()); },
       {{"missing_file", "F000006"}}, "incomplete", "failed"},
      {"symbolic link", [](const std::string& d) { ASSERT_EQ(::symlink("README.txt", (d + "/link").c_str()), 0); },
       {{"unsupported_entry", "U000009"}}, "failed", "matched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    testing_support::ArchiveSpec spec;
    spec.sets = 2;
    // A new archive is prepared for every case, because damage left over from an earlier case
    // would add issues of its own.
    auto a = testing_support::PrepareArchive(tmp.path(), spec);
    ASSERT_THAT(a, IsOk());
    const std::string disc = a->output + "/disk01";
    c.damage(disc);
    auto s = NewVerificationSession(disc, a->output + "/predzapisova-referencia.json", kOriginSelectedExternal);
    ASSERT_THAT(s, IsOk());
    ASSERT_TRUE(s->Check(Context::Background(), disc, {}));
    // The key is spelled out here rather than built with MediumKey, which pins its format: three
    // digits for the set and nine for the disc.
    const VerifiedMedium& m = s->latest().at("S001-D000000001");
    EXPECT_EQ(m.issues, c.issues);
    EXPECT_EQ(m.readStatus, c.readStatus);
    EXPECT_EQ(m.checksumStatus, c.checksumStatus);
    EXPECT_EQ(m.outcome, "failed");
    ASSERT_EQ(s->attempts().size(), 1u);
    EXPECT_EQ(s->attempts()[0].codes, std::vector<std::string>{c.issues[0].code});
  }
}

TEST_F(CheckTest, ReadErrorsDoNotStopTheMedium) {
  VerificationSession s = Session(Disc(1, 1), Reference());
  // Only README.txt fails; every other path goes through the normal opening. One file of the ten
  // is therefore lost, and filesRead has to be 9, which shows that the reading went on after the
  // error.
  s.openFile = [](const ConfinedDir& root, const std::string& path) -> Result<File> {
    if (path == "README.txt") return Fail(MakePathError("read", root.FullPath(path), EIO));
    return VerificationOpenFile(root, path);
  };
  CheckOk(s, Disc(1, 1));
  const VerifiedMedium& m = Latest(s, 1, 1);
  EXPECT_EQ(m.issues, (std::vector<VerificationIssue>{{"read_error", "F000006"}}));
  EXPECT_EQ(m.readStatus, "failed");
  EXPECT_EQ(m.filesRead, 9);

  // A medium whose folder cannot be opened at all.
  s.openRoot = [](const std::string& path) -> Result<ConfinedDir> { return Fail(MakePathError("open", path, EIO)); };
  // The replaced hook stops the reading of files but not the identification, so the failure is
  // still recorded under set 1, disc 2. The nine expected files are known from the reference
  // alone, and the issue names no file because it concerns the whole medium.
  CheckOk(s, Disc(1, 2));
  const VerifiedMedium& failed = Latest(s, 1, 2);
  EXPECT_EQ(failed.issues, (std::vector<VerificationIssue>{{"read_error", ""}}));
  EXPECT_EQ(failed.filesExpected, 9);
  EXPECT_EQ(s.attempts().back().outcome, "failed");
}

TEST_F(CheckTest, CancellationIsRecordedAndReturned) {
  VerificationSession s = Session(Disc(1, 1), Reference());
  Context ctx = Context::New();
  // Canceling from the progress callback stops the check during its first file without depending
  // on timing, which is why filesRead stays 0. Check returns the cancellation as an error, but the
  // medium's record and the attempt must exist all the same.
  Status st = s.Check(ctx, Disc(1, 1), [&](const ProgressEvent&) { ctx.Cancel(); });
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), OperationCanceled()));
  const VerifiedMedium& m = Latest(s, 1, 1);
  EXPECT_EQ(m.readStatus, "cancelled");
  EXPECT_EQ(m.outcome, "failed");
  EXPECT_EQ(m.filesRead, 0);
  EXPECT_EQ(s.attempts().back().codes, (std::vector<std::string>{"read_error", "cancelled", "missing_file"}));

  // Without a reference a canceled check stops at the checksum list, which
  // is then not judged invalid.
  VerificationSession onMedia = Session(Disc(1, 1), "");
  Context canceled = Context::New();
  canceled.Cancel();
  st = onMedia.Check(canceled, Disc(1, 1), {});
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), OperationCanceled()));
  EXPECT_EQ(Latest(onMedia, 1, 1).readStatus, "cancelled");
  EXPECT_EQ(onMedia.attempts().back().codes, std::vector<std::string>{"cancelled"});
}

// A reference whose files are not in path order is still a valid
// reference; every file is found all the same.
TEST_F(CheckTest, ReferenceFilesOutOfPathOrderAreFound) {
  auto loaded = LoadReference(Reference());
  ASSERT_THAT(loaded, IsOk());
  PrewriteReference reordered = loaded->reference;
  std::vector<ReferenceFile>& files = reordered.media.front().files;
  std::reverse(files.begin(), files.end());
  // The ids are given out again by position, so that after the reversal they still run from
  // F000001 upwards and the path order is the only unusual thing about the list.
  for (size_t i = 0; i < files.size(); ++i) files[i].id = Sprintf("F%06d", i + 1);
  const std::string path = tmp_.path() + "/obratena-referencia.json";
  ASSERT_TRUE(SaveJSON(path, reordered));
  VerificationSession s = Session(Disc(1, 1), path);
  CheckOk(s, Disc(1, 1));
  const VerifiedMedium& m = Latest(s, 1, 1);
  EXPECT_EQ(m.outcome, "passed");
  EXPECT_EQ(m.filesCompared, m.filesExpected);
  EXPECT_EQ(m.filesExpected, 10);
}

// Follows one session through events that must add to its history without harming good records: a
// repeated check, media with a foreign or edited identity, a disc that disappears, and a folder
// that never existed.
TEST_F(CheckTest, RepeatedForeignAndVanishedMedia) {
  VerificationSession s = Session(Disc(1, 1), Reference());
  CheckOk(s, Disc(1, 1));
  CheckOk(s, Disc(1, 1));
  // Attempts pile up while the latest result is kept per medium, so two checks of one disc give
  // two attempts but a single record. Attempt numbers start at 1.
  EXPECT_EQ(s.attempts().size(), 2u);
  EXPECT_EQ(s.latest().size(), 1u);
  EXPECT_EQ(s.attempts()[1].number, 2);

  // medium.json of another archive, and one whose product label was edited.
  struct Edit {
    std::string name;
    std::function<void(MediumIdentity&)> edit;
    std::string code;
  };
  const Edit edits[] = {
      {"another archive",
       [](MediumIdentity& id) {
         id.archiveId = "0123456789abcdef0123456789abcdef";
         // The label is derived from the archive id, so it is recomputed. A stale label would make
         // the identity contradict itself, and the case would no longer test a consistent medium
         // of another archive.
         id.label = MediumLabel(id.archiveId, id.set, id.disc);
       },
       "wrong_medium"},
      {"edited product label", [](MediumIdentity& id) { id.productLabel = "Iný produkt"; }, "medium_identity_mismatch"},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    const std::string path = Disc(1, 2) + "/medium.json";
    auto id = DirectIdentity(Disc(1, 2));
    ASSERT_TRUE(id);
    // The unedited identity is kept so that it can be written back at the end of the round; the
    // next edit then starts from a good disc.
    MediumIdentity original = *id;
    e.edit(*id);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_TRUE(SaveJSON(path, *id));
    const size_t before = s.attempts().size();
    CheckOk(s, Disc(1, 2));
    ASSERT_EQ(s.attempts().size(), before + 1);
    EXPECT_EQ(s.attempts().back().outcome, "rejected");
    EXPECT_EQ(s.attempts().back().codes, std::vector<std::string>{e.code});
    // A rejected medium has no accepted identity, so its attempt carries set 0 and no record
    // appears for the disc it claimed to be.
    EXPECT_EQ(s.attempts().back().set, 0);
    EXPECT_FALSE(s.latest().contains("S001-D000000002"));
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_TRUE(SaveJSON(path, original));
  }

  // The good disc vanishes: a rejected attempt, then its record fails.
  ASSERT_EQ(::rename(Disc(1, 1).c_str(), (archive_.output + "/gone").c_str()), 0);
  // The session remembers which medium this path held, so one call adds two attempts: the
  // rejection of the source and a failure of that medium. The earlier pass must not survive, and
  // the record now ends as failed.
  CheckOk(s, Disc(1, 1));
  const auto& attempts = s.attempts();
  ASSERT_GE(attempts.size(), 2u);
  EXPECT_EQ(attempts[attempts.size() - 2].outcome, "rejected");
  EXPECT_EQ(attempts[attempts.size() - 2].codes, std::vector<std::string>{"source_unavailable"});
  EXPECT_EQ(attempts.back().outcome, "failed");
  EXPECT_EQ(attempts.back().codes, std::vector<std::string>{"read_error"});
  const VerifiedMedium& m = Latest(s, 1, 1);
  EXPECT_EQ(m.outcome, "failed");
  EXPECT_EQ(m.issues, (std::vector<VerificationIssue>{{"read_error", ""}}));

  // A folder never identified that does not exist: only the rejection.
  const size_t before = s.attempts().size();
  // No medium was ever identified at this path, so there is no record to turn into a failure and
  // just one attempt is added.
  CheckOk(s, tmp_.path() + "/never");
  EXPECT_EQ(s.attempts().size(), before + 1);
}

TEST_F(CheckTest, ReferenceMustLieOffTheCheckedMedium) {
  const std::string onDisc = Disc(1, 1) + "/predzapisova-referencia.json";
  WriteFile(onDisc, ReadFile(Reference()));
  auto s = NewVerificationSession(Disc(1, 1), onDisc, kOriginSelectedExternal);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "Predzápisová referencia musí byť mimo kontrolovaného média/priečinka");
  ::unlink(onDisc.c_str());

  // A reference on an optical disc is no independent reference.
  TempDir kernelRoot;
  // The reference now lies outside the checked folder, so the previous rule does not apply. It is
  // refused because the fabricated mount table makes the whole output folder, and the reference in
  // it, part of an optical disc.
  s = NewVerificationSession(Disc(1, 1), Reference(), kOriginSelectedExternal,
                             OpticalKernel(kernelRoot, {archive_.output}));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("Použite pracovnú referenciu z USB alebo pevného disku."));

  // A later source around the reference is refused and nothing recorded.
  VerificationSession session = Session(Disc(1, 1), Reference());
  // The output folder contains the reference file. This is an error of the call itself rather than
  // a rejected attempt, so the history has to stay empty.
  Status st = session.Check(Context::Background(), archive_.output, {});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().text().starts_with("Vyberte konkrétny priečinok disku;"));
  EXPECT_TRUE(session.attempts().empty());
}

TEST_F(CheckTest, AutomaticReferenceIsFoundNextToTheDiscs) {
  EXPECT_EQ(AutomaticReference(Disc(1, 1)), Reference());
  // From "sada02/disk02" the search passes "sada02" first and finds the reference one folder
  // higher, in the output folder.
  EXPECT_EQ(AutomaticReference(Disc(2, 2)), Reference());
  // A different reference of the same archive nearer to a set-2 disc makes
  // the choice ambiguous.
  std::string text = ReadFile(Reference());
  // The added space leaves the JSON's meaning as it was and changes only its bytes. That is enough
  // for the two candidates to disagree, and the nearer one does not win.
  WriteFile(archive_.output + "/sada02/predzapisova-referencia.json", text + " ");
  EXPECT_EQ(AutomaticReference(Disc(2, 2)), "");
  // Without a manifest there is nothing to match.
  EXPECT_EQ(AutomaticReference(tmp_.path()), "");
}

TEST_F(CheckTest, WithoutReferenceTheMediumVouchesForItself) {
  VerificationSession s = Session(Disc(2, 2), "");
  EXPECT_EQ(s.info().type, "on_media");
  EXPECT_EQ(s.info().origin, "media_manifest");
  EXPECT_EQ(s.info().id, testing_support::kDiscArchiveId);
  // Without a reference, the first source's manifest.json takes its place, and its digest is what
  // the session reports.
  EXPECT_EQ(s.info().sha256, ShaBytes(ReadFile(Disc(2, 2) + "/manifest.json")));
  EXPECT_EQ(s.sets(), 2);
  EXPECT_TRUE(s.setsKnown());
  WriteFile(Disc(1, 1) + "/extra.txt", "read, counted, no issue");
  for (const std::string& d : AllDiscs()) CheckOk(s, d);
  const VerifiedMedium& m = Latest(s, 1, 1);
  EXPECT_EQ(m.outcome, "passed");
  // The ten files of the prepared disc plus extra.txt. In this mode the additional file raises the
  // count of files read but not that of files expected.
  EXPECT_EQ(m.filesRead, 11);
  EXPECT_EQ(m.filesExpected, 9);  // SHA256SUMS.txt does not list itself
  VerificationResult r = s.CurrentResult();
  // All four media passed, yet each was compared only with lists it carries itself, so the summary
  // must not claim a verification.
  EXPECT_EQ(r.summary.outcome, "reference_unavailable");
  EXPECT_EQ(r.summary.reasons, std::vector<std::string>{"prewrite_reference_unavailable"});

  // A checksum list whose line has one space instead of two.
  std::string sums = ReadFile(Disc(1, 2) + "/SHA256SUMS.txt");
  // A line begins with 64 digits of the digest followed by two spaces, so replacing two characters
  // at offset 64 shortens exactly that separator in the first line.
  sums.replace(64, 2, " ");
  WriteFile(Disc(1, 2) + "/SHA256SUMS.txt", sums);
  CheckOk(s, Disc(1, 2));
  const VerifiedMedium& bad = Latest(s, 1, 2);
  EXPECT_EQ(bad.issues.front(), (VerificationIssue{"invalid_checksum_list", ""}));
  EXPECT_EQ(bad.checksumStatus, "failed");
  EXPECT_EQ(s.CurrentResult().summary.outcome, "failed");

  // A disc of another preparation of the archive (its manifest differs).
  TempDir other;
  testing_support::ArchiveSpec spec;
  spec.packageDiscs = {1, 2};
  auto b = testing_support::PrepareArchive(other.path(), spec);
  ASSERT_TRUE(b);
  CheckOk(s, b->output + "/disk01");
  EXPECT_EQ(s.attempts().back().codes, std::vector<std::string>{"wrong_archive"});
  // This folder has no manifest.json of its own. A session that began with a manifest rejects such
  // a source, whereas one that began without any reads it diagnostically.
  CheckOk(s, tmp_.path());
  EXPECT_EQ(s.attempts().back().codes, std::vector<std::string>{"manifest_unreadable"});
}

// Takes away the clues to a disc's number one after another: first medium.json, then the packages,
// then the folder's name. Each step has to fall back on the next clue, and with none left the
// medium is rejected.
TEST_F(CheckTest, MediaWithoutIdentityAreRecognisedByTheirContent) {
  VerificationSession s = Session(Disc(1, 1), "");
  for (const std::string& d : AllDiscs()) ::unlink((d + "/medium.json").c_str());
  auto byPackage = s.Medium(Disc(2, 2));
  ASSERT_TRUE(byPackage);
  EXPECT_EQ(byPackage->disc, 2);
  EXPECT_EQ(byPackage->label, "disk02");
  // The guess does not learn of the second set, although the archive has two; it reports a single
  // set and the two discs of the archive.
  EXPECT_EQ(byPackage->sets, 1);
  EXPECT_EQ(byPackage->parts, 2);

  std::filesystem::remove_all(Disc(2, 2) + "/ARCHIV");
  auto byName = s.Medium(Disc(2, 2));
  ASSERT_TRUE(byName);
  // With the packages gone, the number can come only from the folder name "disk02".
  EXPECT_EQ(byName->disc, 2);

  ASSERT_EQ(::rename(Disc(2, 2).c_str(), (archive_.output + "/kopia").c_str()), 0);
  auto none = s.Medium(archive_.output + "/kopia");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "medium_unidentified");
  // Callers tell a rejection from other errors by this type, so the matching text alone would not
  // be enough.
  ASSERT_NE(AsError<MediumRejection>(none.error()), nullptr);

  // A one-disc archive is disc 1 whatever the folder is called.
  TempDir one;
  testing_support::ArchiveSpec spec;
  spec.packageDiscs = {1};
  auto a = testing_support::PrepareArchive(one.path(), spec);
  ASSERT_TRUE(a);
  ::unlink((a->output + "/disk01/medium.json").c_str());
  std::filesystem::remove_all(a->output + "/disk01/ARCHIV");
  ASSERT_EQ(::rename((a->output + "/disk01").c_str(), (a->output + "/kopia").c_str()), 0);
  VerificationSession single = Session(a->output + "/kopia", "");
  auto guessed = single.Medium(a->output + "/kopia");
  ASSERT_TRUE(guessed);
  EXPECT_EQ(guessed->disc, 1);
}

TEST_F(CheckTest, FolderWithoutManifestIsReadDiagnostically) {
  TempDir plain;
  std::filesystem::create_directories(plain.path() + "/sub");
  WriteFile(plain.path() + "/a.txt", "hello");
  WriteFile(plain.path() + "/sub/b.txt", "world!");
  VerificationSession s = Session(plain.path(), "");
  EXPECT_EQ(s.info().type, "none");
  EXPECT_FALSE(s.hasManifest());
  CheckOk(s, plain.path());
  const VerifiedMedium& m = Latest(s, 1, 1);
  EXPECT_EQ(m.label, "DIAGNOSTIC-001");
  EXPECT_EQ(m.medium, "unknown");
  EXPECT_EQ(m.checksumStatus, "unavailable");
  EXPECT_EQ(m.readStatus, "complete");
  EXPECT_EQ(m.filesRead, 2);
  // "hello" has 5 bytes and "world!" has 6.
  EXPECT_EQ(m.bytesRead, 11);
  // Read against nothing, the medium fails with the reason on record.
  EXPECT_EQ(m.outcome, "failed");
  EXPECT_EQ(m.issues, (std::vector<VerificationIssue>{{"nothing_to_compare", ""}}));
  EXPECT_EQ(s.CurrentResult().mode, "UNKNOWN");
}

TEST(DiagnosticFiles, ChecksumListRules) {
  struct Case {
    std::string name, sums;
    bool ok;
    std::vector<std::string> paths;
  };
  // These digests are valid in form only. The listed files do not exist and need not, because
  // building the list reads SHA256SUMS.txt and opens none of the files it names.
  const std::string d1 = std::string(64, 'a'), d2 = std::string(64, 'b');
  // The accepted lists come back sorted by path, with an identical repeated line merged into one
  // entry. The case with the broken order sets its two lines for a.txt apart, so comparing
  // neighbouring lines alone would miss the conflict between their digests.
  const Case cases[] = {
      {"lines with CRLF and no final LF", d1 + "  b.txt\r\n" + d2 + "  a/c.txt", true, {"a/c.txt", "b.txt"}},
      {"one space", d1 + " b.txt\n", false, {}},
      {"upper-case digest", std::string(64, 'A') + "  b.txt\n", false, {}},
      {"empty line", d1 + "  b.txt\n\n", false, {}},
      {"unsafe path", d1 + "  ../b.txt\n", false, {}},
      {"same path twice with different digests", d1 + "  b.txt\n" + d2 + "  b.txt\n", false, {}},
      {"same path twice with the same digest", d1 + "  b.txt\n" + d2 + "  a/c.txt\n" + d1 + "  b.txt\n", true,
       {"a/c.txt", "b.txt"}},
      {"a path repeated after the order breaks",
       d1 + "  a.txt\n" + d1 + "  c.txt\n" + d1 + "  b.txt\n" + d2 + "  a.txt\n", false, {}},
      {"overlong line", d1 + "  " + std::string(8200, 'x') + "\n", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    WriteFile(tmp.path() + "/SHA256SUMS.txt", c.sums);
    auto files = DiagnosticFiles(Context::Background(), tmp.path(), 1, JobManifest{});
    ASSERT_EQ(files.has_value(), c.ok) << (files ? "" : files.error().text());
    if (!files) continue;
    std::vector<std::string> paths;
    for (const ReferenceFile& f : *files) {
      paths.push_back(f.path);
      // The manifest passed in is empty, so every entry stems from the checksum list, which gives
      // no sizes.
      EXPECT_EQ(f.size, -1);
    }
    EXPECT_EQ(paths, c.paths);
    // Each accepted case ends with two distinct paths, so the last number is 2 even where the list
    // had three lines.
    EXPECT_EQ(files->back().id, "F000002");
  }
  TempDir empty;
  auto none = DiagnosticFiles(Context::Background(), empty.path(), 1, JobManifest{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // A package of the disc listed again keeps its known size; one listed
  // with another digest is a conflict.
  JobManifest manifest;
  // The package is known from the manifest with size 7 and digest d1, under the path "ARCHIV/"
  // plus its name.
  manifest.packages.push_back(
      PackageInfo{.index = 1, .name = "archive-000000001.tar", .sizeBytes = 7, .sha256 = d1, .disc = 1});
  TempDir listed;
  WriteFile(listed.path() + "/SHA256SUMS.txt", d2 + "  0.txt\n" + d1 + "  ARCHIV/archive-000000001.tar\n");
  auto kept = DiagnosticFiles(Context::Background(), listed.path(), 1, manifest);
  ASSERT_THAT(kept, IsOk());
  ASSERT_EQ(kept->size(), 2u);
  // "0.txt" sorts before "ARCHIV/", so it gets the first number: ids are given after sorting, not
  // in the order in which the entries were found.
  EXPECT_EQ((*kept)[0], (ReferenceFile{"F000001", "0.txt", -1, d2}));
  EXPECT_EQ((*kept)[1], (ReferenceFile{"F000002", "ARCHIV/archive-000000001.tar", 7, d1}));
  WriteFile(listed.path() + "/SHA256SUMS.txt", d2 + "  ARCHIV/archive-000000001.tar\n");
  EXPECT_FALSE(DiagnosticFiles(Context::Background(), listed.path(), 1, manifest));
}

// Lines of a checksum list of `count` distinct files.
std::string ChecksumLines(size_t count) {
  // Zero-padded numbers make the paths distinct and already sorted. Each line has 93 bytes: 64 for
  // the digest, 2 spaces, 26 for the path and the line feed.
  std::string text;
  text.reserve(count * 90);
  for (size_t i = 0; i < count; ++i) text += std::string(64, 'a') + Sprintf("  slozka/subor-%09d.txt\n", i);
  return text;
}

TEST(DiagnosticFiles, CancellationStopsTheReadingBetweenLines) {
  TempDir tmp;
  const std::string list = tmp.path() + "/SHA256SUMS.txt";
  // About 18.6 million bytes. The list has to be long enough that work on its lines is still going
  // on when the other thread wakes up and cancels.
  WriteFile(list, ChecksumLines(200'000));

  Context early = Context::New();
  early.Cancel();
  auto refused = DiagnosticFiles(early, tmp.path(), 1, JobManifest{});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(IsError(refused.error(), OperationCanceled()));

  // Canceled the moment the list has been read whole and closed, so that
  // only the test between lines can stop the work.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch is set after the refused call above and before the thread starts, so the event it
  // reports belongs to the reading below and cannot be missed. This event fires when a file opened
  // without write access is closed.
  ASSERT_GE(::inotify_add_watch(watch, list.c_str(), IN_CLOSE_NOWRITE), 0);
  Context ctx = Context::New();
  std::thread canceler([&] {
    // The buffer is aligned for the event structure and has room for the longest file name, since
    // a read into a buffer too small for the next event fails.
    alignas(struct inotify_event) char event[sizeof(struct inotify_event) + NAME_MAX + 1];
    // Blocks until the list is closed, so the call below has to open and close it for the join to
    // return.
    if (::read(watch, event, sizeof event) > 0) ctx.Cancel();
  });
  auto stopped = DiagnosticFiles(ctx, tmp.path(), 1, JobManifest{});
  // The thread uses `ctx` and `watch` by reference, so it must have ended before the descriptor is
  // closed and the context goes out of scope.
  canceler.join();
  ::close(watch);
  ASSERT_FALSE(stopped) << "the whole list was taken despite the cancellation";
  EXPECT_TRUE(IsError(stopped.error(), OperationCanceled()));
}

TEST(VerificationOpenFile, OnlyRegularFiles) {
  TempDir tmp;
  WriteFile(tmp.path() + "/f", "x");
  ASSERT_EQ(::symlink("f", (tmp.path() + "/l").c_str()), 0);
  ASSERT_EQ(::mkfifo((tmp.path() + "/p").c_str(), 0600), 0);
  auto root = ConfinedDir::Open(tmp.path());
  ASSERT_TRUE(root);
  EXPECT_TRUE(VerificationOpenFile(*root, "f"));
  // The link is refused even though it points to the regular file "f". The pipe has no writer, so
  // an ordinary blocking open for reading would hang here instead of returning an error.
  for (const char* name : {"l", "p"}) {
    auto f = VerificationOpenFile(*root, name);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().text(), "not a regular file");
  }
}

// The comparison works on cleaned text, so none of these paths has to exist. A folder counts as
// inside itself, "/a/b/../c" becomes "/a/c" and so falls outside, and "/a/bc" shows that a shared
// prefix must end at a slash. The root is a case of its own because it already ends in one.
TEST(PathInside, LexicalContainment) {
  EXPECT_TRUE(PathInside("/a/b", "/a/b"));
  EXPECT_TRUE(PathInside("/a/b/", "/a/b/c/../d"));
  EXPECT_FALSE(PathInside("/a/b", "/a/bc"));
  EXPECT_FALSE(PathInside("/a/b", "/a/b/../c"));
  EXPECT_TRUE(PathInside("/", "/x"));
}

}  // namespace
}  // namespace velloran
