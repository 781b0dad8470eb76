// Restoring whole older archives made with GNU tar, sha256sum and Debian's
// `age -p`, and the failures that must leave the destination as it was.
#include "restore/legacy_restore.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "format/age_errors.h"
#include "package/package_reader.h"
#include "restore/legacy_testing.h"

namespace velloran {
namespace {

using namespace testing_support;
using nlohmann::json;

// The rows cover both ways a name can mislead: a suffix followed by something else
// (".tar.age.sha256") and a suffix on a parent folder ("/x.tar.age/archiv.tar"). Both must be
// refused, because only the end of the last path component counts.
TEST(IsRecoveryArchive, JudgesTheLastComponentInAnyCase) {
  struct Case {
    const char* path;
    bool want;
  };
  for (const Case& c : std::vector<Case>{
           {"/media/cd/archiv.tar.age", true},
           {"ARCHIV.TAR.AGE", true},
           {"/x/Zmluvy 2019.Tar.Age", true},
           {"/x/archiv.tar.age.sha256", false},
           {"/x.tar.age/archiv.tar", false},
           {"/x/archive-000000001.tar", false},
           {"/x/archiv.age", false},
           {"/x/manifest.json", false},
       }) {
    EXPECT_EQ(IsRecoveryArchive(c.path), c.want) << c.path;
  }
}

TEST(LegacyRestoreSummary, TellsWhatWasProved) {
  // The braces fill LegacyRestoreResult by position: output, files, verified, externalChecksum,
  // manifest. Reordering those fields would change what these rows mean. Here 3 verified of 3
  // restored files gives "3/3".
  EXPECT_EQ(LegacyRestoreSummary({"/home/o/Velloran-obnova-7", 3, 3, true, true}),
            "Obnovené súbory: 3\nAutentifikácia šifrovania age: úspešná.\nVonkajší SHA-256: overený.\n"
            "Manifest: overené súbory 3/3.\n\n/home/o/Velloran-obnova-7");
  // Without a manifest the count line is replaced by a sentence saying the single files could not
  // be checked, so the summary never shows "0/2".
  EXPECT_EQ(LegacyRestoreSummary({"/d/Velloran-obnova-8", 2, 0, false, false}),
            "Obnovené súbory: 2\nAutentifikácia šifrovania age: úspešná.\nVonkajší SHA-256: nebol dostupný.\n"
            "Starší archív nemá manifest. SHA-256 jednotlivých súborov nebolo možné overiť.\n\n/d/Velloran-obnova-8");
}

// Covers a short file, a non-ASCII name with a space, a nested file larger than three 64 KiB age
// chunks, and an empty folder, which only a folder entry in the TAR can bring back.
SourceTree SampleTree() {
  SourceTree t;
  t.files["a.txt"] = "abc";
  t.files["dokumenty/zmluva ň.txt"] = "zmluva";
  std::string big(200'000, '\0');
  // The values repeat every 251 bytes, which does not line up with 512-byte TAR blocks, so a lost
  // or swapped block changes the content. For example, i = 9 gives 279 % 251 = 28.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  t.files["dokumenty/sken/strana.bin"] = big;
  t.folders = {"prázdny priečinok"};
  return t;
}

// Names every folder, including the parents of files, because the manifest's folder list must
// match the archive's exactly. Leaving out the last one is what FailureAfterStagingRemovesIt uses
// to provoke a failure.
const std::vector<std::string> kSampleFolders = {"dokumenty", "dokumenty/sken", "prázdny priečinok"};

// Two archives made once by the real tools: one with "./" names, a
// manifest and a sha256sum side file; one with plain names, without a
// manifest and without a side file.
class LegacyRestore : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the external tools are not started again for each test. The
  // tests share these archives and must not change them; one that needs a variant works on a copy.
  static void SetUpTestSuite() {
    tools_ = new TempDir;
    SourceTree tree = SampleTree();
    std::string withManifest = *tools_ / "s1";
    tree.Materialize(withManifest);
    std::filesystem::create_directory(withManifest + "/.velloran");
    // The manifest is written into the tree before tar runs, so it travels as a member of the
    // archive. It lists only the tree's own files, not itself.
    WriteFile(withManifest + "/.velloran/manifest.json", ManifestOf(tree, kSampleFolders).dump(2) + "\n");
    GnuTar(withManifest, true, *tools_ / "s1.tar");
    verified_ = *tools_ / "Archív 2019.tar.age";
    EncryptWithAgeTool(*tools_ / "s1.tar", verified_);
    // Changing into the folder first makes sha256sum record the bare file name instead of the
    // temporary path. The quotes are needed for the space in the name.
    Shell("cd '" + tools_->path() + "' && sha256sum 'Archív 2019.tar.age' > 'Archív 2019.tar.age.sha256'");

    std::string plain = *tools_ / "s2";
    tree.Materialize(plain);
    GnuTar(plain, false, *tools_ / "s2.tar");
    unverified_ = *tools_ / "STARY.TAR.AGE";
    EncryptWithAgeTool(*tools_ / "s2.tar", unverified_);
  }
  static void TearDownTestSuite() {
    delete tools_;
    tools_ = nullptr;
  }

  // GoogleTest builds a new fixture for each test, so dest_ starts fresh and this file stands for
  // the user's earlier data.
  void SetUp() override { WriteFile(dest_ / "existujuci.txt", "pôvodný"); }

  Result<LegacyRestoreResult> Restore(const std::string& archive, std::string_view password = kLegacyPassword,
                                      const Context& ctx = Context::Background(), const ProgressFunc& progress = {}) {
    return RestoreWithVerification(ctx, archive, dest_.path(), password, progress);
  }

  // The destination holds nothing but what was there before the restore.
  void ExpectDestinationUntouched() {
    // Comparing the complete list, not searching for known names, makes an unexpected extra entry
    // fail as well.
    EXPECT_EQ(EntryNames(dest_.path()), std::vector<std::string>{"existujuci.txt"});
    EXPECT_EQ(ReadFile(dest_ / "existujuci.txt"), "pôvodný");
  }

  // A crafted archive encrypted quickly, with no side file.
  std::string Crafted(const std::string& name, const std::string& encrypted) {
    // Crafted archives go to work_, not dest_, so that they do not show up in
    // ExpectDestinationUntouched.
    std::string path = work_ / name;
    WriteFile(path, encrypted);
    return path;
  }

  static TempDir* tools_;
  static std::string verified_;
  static std::string unverified_;
  TempDir dest_;
  TempDir work_;
};

TempDir* LegacyRestore::tools_ = nullptr;
std::string LegacyRestore::verified_;
std::string LegacyRestore::unverified_;

TEST_F(LegacyRestore, RestoresAndProvesAnArchiveMadeByTheTools) {
  std::vector<ProgressEvent> events;
  Result<LegacyRestoreResult> r =
      Restore(verified_, kLegacyPassword, Context::Background(), [&](const ProgressEvent& e) { events.push_back(e); });
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->files, 3);
  EXPECT_EQ(r->verified, 3);
  EXPECT_TRUE(r->externalChecksum);
  EXPECT_TRUE(r->manifest);
  std::string name = std::filesystem::path(r->output).filename();
  EXPECT_EQ(std::filesystem::path(r->output).parent_path(), dest_.path());
  EXPECT_TRUE(name.starts_with("Velloran-obnova-")) << name;
  // The prefix "Velloran-obnova-" is 16 characters long, so "Velloran-obnova-7" leaves "7" to be
  // checked.
  for (char c : name.substr(16)) EXPECT_TRUE(c >= '0' && c <= '9') << name;
  for (const auto& [path, data] : SampleTree().files) EXPECT_EQ(ReadFile(r->output + "/" + path), data) << path;
  // The list has no ".velloran": the manifest serves the check and is not part of the restored
  // files, which is also why the count above is 3 and not 4.
  EXPECT_EQ(EntryNames(r->output), (std::vector<std::string>{"a.txt", "dokumenty", "prázdny priečinok"}));
  EXPECT_EQ(EntryNames(dest_.path()), (std::vector<std::string>{name, "existujuci.txt"}));

  auto seen = [&](std::string_view activity) {
    return std::any_of(events.begin(), events.end(), [&](const ProgressEvent& e) { return e.activity == activity; });
  };
  EXPECT_TRUE(seen("Overujem šifrovaný archív"));
  EXPECT_TRUE(seen("Odomykám archív"));
  EXPECT_TRUE(seen("Overujem obnovené súbory"));
  // Searches backwards, since earlier events of the same activity carry only partial counts.
  auto last = std::find_if(events.rbegin(), events.rend(),
                           [](const ProgressEvent& e) { return e.activity == "Obnovujem súbory"; });
  ASSERT_NE(last, events.rend());
  // Extraction progress is measured in bytes of the encrypted archive, not of the restored files,
  // so the final event must reach the size of the archive file.
  EXPECT_EQ(last->done, static_cast<int64_t>(std::filesystem::file_size(verified_)));
  EXPECT_EQ(last->total, last->done);

  // A second restore into the same destination gets a folder of its own.
  Result<LegacyRestoreResult> again = Restore(verified_);
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_NE(again->output, r->output);
  // Three entries: the earlier file and one published folder for each of the two restores.
  EXPECT_EQ(EntryNames(dest_.path()).size(), 3u);
}

TEST_F(LegacyRestore, RestoresAnArchiveWithoutManifestOrSideFile) {
  Result<LegacyRestoreResult> r = Restore(unverified_);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->files, 3);
  EXPECT_EQ(r->verified, 0);
  EXPECT_FALSE(r->externalChecksum);
  EXPECT_FALSE(r->manifest);
  for (const auto& [path, data] : SampleTree().files) EXPECT_EQ(ReadFile(r->output + "/" + path), data) << path;
}

TEST_F(LegacyRestore, WrongOrEmptyPasswordRestoresNothing) {
  Result<LegacyRestoreResult> wrong = Restore(unverified_, "iné heslo");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(IsError(wrong.error(), WrongPasswordError())) << wrong.error().text();
  EXPECT_NE(wrong.error().text().find("incorrect passphrase"), std::string::npos) << wrong.error().text();

  Result<LegacyRestoreResult> empty = Restore(unverified_, "");
  ASSERT_FALSE(empty.has_value());
  // An empty password has its own message and is not reported as a wrong one.
  EXPECT_EQ(empty.error().text(), "passphrase can't be empty");
  ExpectDestinationUntouched();
}

TEST_F(LegacyRestore, SideFileMismatchStopsBeforeDecryption) {
  std::string archive = work_ / "kopia.tar.age";
  std::filesystem::copy_file(verified_, archive);
  WriteFile(archive + ".sha256", ShaBytes("iný obsah") + "  kopia.tar.age\n");
  std::vector<std::string> activities;
  Result<LegacyRestoreResult> r = Restore(archive, kLegacyPassword, Context::Background(),
                                          [&](const ProgressEvent& e) { activities.push_back(e.activity); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Vonkajší SHA-256 nesúhlasí. Archív je poškodený alebo súbor .sha256 patrí inému archívu");
  // No unlocking event may appear, which shows that the mismatch ended the restore before the
  // password was used.
  EXPECT_EQ(std::count(activities.begin(), activities.end(), "Odomykám archív"), 0);
  ExpectDestinationUntouched();
}

TEST_F(LegacyRestore, ArchiveMustBeARegularFile) {
  // The folder carries a valid archive suffix, so only the check of the file type can refuse it.
  std::filesystem::create_directory(work_ / "priecinok.tar.age");
  Result<LegacyRestoreResult> dir = Restore(work_ / "priecinok.tar.age");
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().text(), "Archív musí byť bežný súbor");

  Result<LegacyRestoreResult> missing = Restore(work_ / "chyba.tar.age");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(AsError<PathError>(missing.error()), nullptr) << missing.error().text();
  ExpectDestinationUntouched();
}

TEST_F(LegacyRestore, FailureAfterStagingRemovesIt) {
  SourceTree tree = SampleTree();
  std::string src = work_ / "src";
  tree.Materialize(src);
  std::filesystem::create_directory(src + "/.velloran");
  // The manifest does not list the empty folder.
  WriteFile(src + "/.velloran/manifest.json", ManifestOf(tree, {"dokumenty", "dokumenty/sken"}).dump());
  std::string archive = Crafted("zly.tar.age", EncryptQuickly(GnuTar(src, true, work_ / "src.tar")));
  Result<LegacyRestoreResult> r = Restore(archive);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Obnova zlyhala: Manifest nesúhlasí so zoznamom priečinkov");
  ExpectDestinationUntouched();

  // A link member fails the same way.
  Shell("ln -s a.txt '" + src + "/odkaz'");
  // With the manifest gone, the failure can come only from the member rules. The members are
  // sorted by name, so "a.txt" and "dokumenty" come before the link and staging already holds
  // files when it is refused.
  std::filesystem::remove_all(src + "/.velloran");
  std::string linked = Crafted("odkaz.tar.age", EncryptQuickly(GnuTar(src, true, work_ / "odkaz.tar")));
  Result<LegacyRestoreResult> l = Restore(linked);
  ASSERT_FALSE(l.has_value());
  EXPECT_EQ(l.error().text(), R"(Obnova zlyhala: Nepodporovaná položka v archíve: "./odkaz")");
  ExpectDestinationUntouched();
}

TEST_F(LegacyRestore, DamagedPayloadRestoresNothing) {
  SourceTree tree = SampleTree();
  std::string src = work_ / "src";
  tree.Materialize(src);
  std::string encrypted = EncryptQuickly(GnuTar(src, true, work_ / "src.tar"));
  // Guards the premise of the cases below: the payload must span more than three chunks for damage
  // near the end to lie behind chunks that already decrypted.
  ASSERT_GT(encrypted.size(), 3u * 65536);
  // One byte in the last chunk: the files of the earlier chunks are already
  // extracted when the damage is found.
  std::string damaged = encrypted;
  // Flipping one bit keeps the length unchanged, so only authentication can notice it.
  damaged[damaged.size() - 1000] ^= 0x01;
  Result<LegacyRestoreResult> r = Restore(Crafted("poskodeny.tar.age", damaged));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(IsError(r.error(), AgePayloadDamaged())) << r.error().text();
  ExpectDestinationUntouched();

  // A file cut short lacks the authentication of its last chunk.
  Result<LegacyRestoreResult> cut = Restore(Crafted("skrateny.tar.age", encrypted.substr(0, encrypted.size() - 10)));
  // Ten bytes are fewer than the 16-byte tag that closes an age chunk, so even a cut that spares
  // the encrypted data must fail.
  ASSERT_FALSE(cut.has_value());
  ExpectDestinationUntouched();

  // Damage far behind the TAR end marker is found too: the payload is read
  // to its end.
  std::string trailing = EncryptQuickly(ReadFile(work_ / "src.tar") + std::string(200'000, 'x'));
  // The changed byte lies among the appended "x" bytes, behind a complete and valid TAR. A restore
  // that stopped reading at the end marker would succeed here.
  trailing[trailing.size() - 100] ^= 0x01;
  Result<LegacyRestoreResult> late = Restore(Crafted("koniec.tar.age", trailing));
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(IsError(late.error(), AgePayloadDamaged())) << late.error().text();
  ExpectDestinationUntouched();
}

TEST_F(LegacyRestore, CancelingDuringExtractionLeavesTheDestinationAsItWas) {
  SourceTree tree = SampleTree();
  std::string src = work_ / "src";
  tree.Materialize(src);
  std::string archive = Crafted("velky.tar.age", EncryptQuickly(GnuTar(src, true, work_ / "src.tar")));
  Context ctx = Context::New();
  Result<LegacyRestoreResult> r = Restore(archive, kLegacyPassword, ctx, [&](const ProgressEvent& e) {
    // The archive holds a file of 200,000 bytes, so passing 100,000 encrypted bytes cancels in the
    // middle of extraction, with staging already in use.
    if (e.activity == "Obnovujem súbory" && e.done > 100'000) ctx.Cancel();
  });
  ASSERT_FALSE(r.has_value());
  // The error must be the cancellation itself, so that a caller can tell it from a damaged
  // archive.
  EXPECT_TRUE(IsError(r.error(), OperationCanceled())) << r.error().text();
  ExpectDestinationUntouched();
}

}  // namespace
}  // namespace velloran
