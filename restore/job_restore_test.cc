// The job restore engine end to end on small archives written to disc
// folders: discs found in a prepared output folder or asked for one by one,
// split files joined from packages in any order, skipped, damaged, foreign
// and wrongly encrypted packages as problem rows or as the end of the
// restore, collisions between packages, a full destination, cancellation at
// every stage and links planted in the staging folder while it is built.
#include "restore/job_restore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/posix/no_replace_rename.h"
#include "base/text_format.h"
#include "package/disc_repair_testing.h"
#include "package/directories.h"
#include "package/free_space.h"
#include "package/metadata_io.h"
#include "package/package_reader.h"
#include "testing/file_test_support.h"
#include "format/package_testing.h"
#include "package/storage_failure.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::EntryNames;
using testing_support::ListTree;
using testing_support::PackageBuilder;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Encrypts each package of an encrypted archive unless SetPassword gives that package another one.
constexpr char kPassword[] = "tajné heslo";
constexpr char kOtherArchiveId[] = "fedcba9876543210fedcba9876543210";

// A split file of 4500 bytes in three parts of 1500.
const std::string kWhole = std::string(1500, 'a') + std::string(1500, 'b') + std::string(1500, 'c');

// An archive of `count` packages whose contents the test fills in, written
// as disc folders (manifest.json and ARCHIV/<package>) wherever the test
// puts each disc.
class TestArchive {
 public:
  // Packages are built with their 1-based number and the total, and all start on disc 1. `count`
  // must be at least 1, because Write takes the maximum of discOf_ and reads it without a check
  // for an empty list.
  explicit TestArchive(int count, bool encrypted = false) : encrypted_(encrypted) {
    for (int i = 1; i <= count; ++i) packages_.emplace_back(encrypted, i, count);
    discOf_.assign(static_cast<size_t>(count), 1);
  }

  // Takes the 1-based package number, as the manifests do; Package(1) is packages_[0]. The vector
  // does not grow after the constructor, so the returned reference stays valid while a test chains
  // calls on it.
  PackageBuilder& Package(int index) { return packages_[static_cast<size_t>(index - 1)]; }
  void PutOnDisc(int index, int disc) { discOf_[static_cast<size_t>(index - 1)] = disc; }
  void SetPassword(int index, std::string password) { passwords_[index] = std::move(password); }
  void SetArchiveId(std::string id) { archiveId_ = std::move(id); }
  // Applied to the job manifest after the counts were computed.
  std::function<void(JobManifest&)> tweak;

  // Writes every disc below the folder `discRoot(disc)`; returns the job.
  JobManifest Write(const std::function<std::string(int)>& discRoot) {
    std::vector<std::string> bytes;
    std::vector<PackageInfo> rows;
    int64_t files = 0, sourceBytes = 0;
    std::set<std::string> fileIds;
    for (size_t i = 0; i < packages_.size(); ++i) {
      PackageBuilder& b = packages_[i];
      // The archive ID is stamped here and not in the constructor, so SetArchiveId works at any
      // time before Write. The job manifest below gets the same value; a disc of another archive
      // differs from this one by that ID.
      b.manifest.archiveId = archiveId_;
      // Totals count original files, not entries. A whole file adds one file and its own size. A
      // split file is counted at its first part only, with the size of the whole: three parts of
      // 1500 bytes under one fileId add 1 file and 4500 bytes, not 3 files. Directories add
      // nothing.
      for (const ContentEntry& e : b.manifest.entries) {
        if (e.kind == kKindFile) {
          ++files;
          sourceBytes += e.sizeBytes;
        } else if (e.kind == kKindChunk && fileIds.insert(e.fileId).second) {
          ++files;
          sourceBytes += e.fileSize;
        }
      }
      const int index = static_cast<int>(i) + 1;
      std::string tar = b.Tar();
      // A password of its own lets one package of an archive refuse the password that opens the
      // others. In an archive that is not encrypted the value is computed but has no effect.
      std::string pw = passwords_.contains(index) ? passwords_[index] : std::string(kPassword);
      bytes.push_back(encrypted_ ? testing_support::Encrypt(tar, pw) : tar);
      // The row is made from the bytes as they will lie on the disc, so for an encrypted package
      // it describes the encrypted file and not the tar inside.
      PackageInfo row = testing_support::RowFor(index, bytes.back(), encrypted_);
      row.disc = discOf_[i];
      rows.push_back(row);
    }
    JobManifest job = testing_support::JobFor(rows, encrypted_);
    job.archiveId = archiveId_;
    job.originalFileCount = files;
    job.sourceBytes = sourceBytes;
    // Discs run from 1 to the highest number in use, without gaps. With both packages on disc 2,
    // disc 1 still gets its manifest.json and an empty ARCHIV folder, which gives a test a valid
    // place to start from that holds no package.
    const int discs = *std::max_element(discOf_.begin(), discOf_.end());
    job.discs.clear();
    for (int d = 1; d <= discs; ++d) {
      job.discs.push_back(DiscInfo{d, DiscLabel(d), "dvd", 4'700'000'000, 67'108'864, "prepared"});
    }
    // Runs before any manifest is saved, so every disc carries the same changed job. The package
    // bytes are already fixed and do not follow the change, which is how a test makes the job
    // manifest disagree with the packages.
    if (tweak) tweak(job);
    for (int d = 1; d <= discs; ++d) {
      std::string root = discRoot(d);
      std::filesystem::create_directories(root + "/ARCHIV");
      EXPECT_TRUE(SaveJSON(root + "/manifest.json", job));
      for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].disc == d) WriteFile(root + "/ARCHIV/" + rows[i].name, bytes[i]);
      }
    }
    return job;
  }

 private:
  bool encrypted_;
  std::string archiveId_ = testing_support::kArchiveId;
  std::vector<PackageBuilder> packages_;
  std::vector<int> discOf_;
  // Keyed by the 1-based package number, unlike packages_ and discOf_, which are indexed from 0.
  // Packages without an entry use kPassword.
  std::map<int, std::string> passwords_;
};

// A disc request that answers with the folders given, in order, and
// records what it was asked.
struct DiscAnswers {
  std::vector<Result<std::string>> answers;
  struct Asked {
    int64_t disc;
    int64_t discCount;
    std::string reason;
  };
  std::vector<Asked> asked;

  // The returned function keeps a pointer to this object, so the DiscAnswers must outlive the
  // restore that calls it.
  RequestDiscFunc Func() {
    return [this](const DiscInfo& disc, int64_t count, const std::string& reason) -> Result<std::string> {
      // The request is recorded first, so the size of `asked` is already the number of this
      // request: the first one reads answers[0]. Once the answers are used up each further request
      // is answered with PackageSkipped; with two answers that starts at the third request.
      asked.push_back({disc.index, count, reason});
      if (asked.size() > answers.size()) return Fail(PackageSkipped());
      return answers[asked.size() - 1];
    };
  }
  std::vector<std::string> Reasons() const {
    std::vector<std::string> out;
    for (const Asked& a : asked) out.push_back(a.reason);
    return out;
  }
};

// Passes no repair offer, so the tests of repair call RestoreJob directly. An empty `request`
// means that there is nobody to ask for a disc: a package that is not found becomes a problem row.
Result<JobRestoreResult> Restore(const std::string& location, const std::string& dest,
                                 const RequestDiscFunc& request = {}, std::string_view password = "",
                                 const ProgressFunc& progress = {}, const Context& ctx = Context::Background()) {
  return RestoreJob(ctx, location, dest, password, request, progress);
}

// The restore starts at vystup/disk01 while package 2 lies on vystup/disk02. The disc search
// reaches it through the parent of the given root and the disc label. The request function is
// empty, so a failed search could not be covered up by a question and would show as a problem.
TEST(RestoreJob, PreparedOutputFolderIsRestoredWithoutAskingForDiscs) {
  TempDir tmp, dest;
  TestArchive archive(2);
  archive.Package(1).Directory("Dokumenty").File("Dokumenty/zmluva.txt", "zmluva\n").File("prázdny.txt", "");
  archive.Package(2).File("Dokumenty/Žiadosti/ž1.txt", "žiadosť").Directory("Prázdny priečinok");
  archive.PutOnDisc(2, 2);
  archive.Write([&](int d) { return tmp / ("vystup/" + DiscLabel(d)); });

  std::vector<std::string> activities;
  auto result = Restore(tmp / "vystup/disk01", dest.path(), {}, "",
                        [&](const ProgressEvent& ev) { activities.push_back(ev.activity); });
  ASSERT_THAT(result, IsOk());
  // The last piece of the folder name is not known in advance, so it is taken from the result
  // itself, after the last '-'. The comparison still fixes the parent folder, the prefix for a
  // complete restore and that nothing else stands between prefix and that piece.
  EXPECT_EQ(result->output, dest.path() + "/" + kCompleteRestorePrefix +
                                std::string(result->output).substr(result->output.rfind('-') + 1));
  EXPECT_THAT(EntryNames(dest.path()), ElementsAre(std::filesystem::path(result->output).filename().string()));
  // The files are zmluva.txt, ž1.txt and the empty prázdny.txt. The empty file counts; the
  // declared folders do not.
  EXPECT_EQ(result->files, 3);
  EXPECT_EQ(result->failed, 0);
  EXPECT_FALSE(result->partial);
  EXPECT_THAT(result->problems, IsEmpty());
  EXPECT_EQ(ListTree(result->output), (std::map<std::string, std::string>{
                                      {"Dokumenty", "dir"},
                                      {"Dokumenty/zmluva.txt", "zmluva\n"},
                                      {"Dokumenty/Žiadosti", "dir"},
                                      {"Dokumenty/Žiadosti/ž1.txt", "žiadosť"},
                                      {"Prázdny priečinok", "dir"},
                                      {"prázdny.txt", ""},
                                  }));
  struct stat st;
  ASSERT_EQ(::stat((result->output + "/Dokumenty/Žiadosti").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(std::find(activities.begin(), activities.end(), "Obnovujem balík 2/2"), activities.end());
}

// Three discs in unrelated places, each asked for in turn; a file split over
// all three packages arrives last part first.
class DiscsAskedOneByOne : public ::testing::TestWithParam<bool> {};

TEST_P(DiscsAskedOneByOne, JoinsPartsArrivingInReverseOrder) {
  const bool encrypted = GetParam();
  TempDir tmp, dest;
  TestArchive archive(3, encrypted);
  // The fourth and third arguments from the end of each call number the part: package 1 carries
  // part 3 of 3, package 2 part 2 and package 3 part 1. The engine must therefore place the bytes
  // by part number and not append them as they arrive.
  archive.Package(1).File("a.txt", "prvý").Chunk("Veľké/video.bin", kWhole, 3, 3, 1500);
  archive.Package(2).Chunk("Veľké/video.bin", kWhole, 2, 3, 1500).File("Veľké/b.txt", "druhý");
  archive.Package(3).Chunk("Veľké/video.bin", kWhole, 1, 3, 1500);
  for (int i = 1; i <= 3; ++i) archive.PutOnDisc(i, i);
  // Each disc gets a parent of its own so that the search cannot find the next one. From
  // miesto1/disk01 it tries that folder, miesto1/disk01/disk02 and miesto1/disk02 for package 2;
  // the package is in miesto2/disk02, so a request has to follow.
  auto place = [&](int d) { return tmp / Sprintf("miesto%d/%s", d, DiscLabel(d)); };
  archive.Write(place);

  DiscAnswers discs;
  // The answers are used in order, for disc 2 and then disc 3. The second one names the ARCHIV
  // folder inside the disc instead of the disc root, and that must be accepted as well.
  discs.answers = {place(2), place(3) + "/ARCHIV"};
  auto result = Restore(place(1), dest.path(), discs.Func(), encrypted ? kPassword : "");
  ASSERT_THAT(result, IsOk());
  const std::string ext = encrypted ? ".tar.age" : ".tar";
  // Disc 1 is the starting location and is not asked for, so three discs lead to two requests. The
  // reason names the missing package file, whose extension depends on the mode.
  EXPECT_THAT(discs.Reasons(), ElementsAre("Chýba balík archive-000000002" + ext, "Chýba balík archive-000000003" + ext));
  ASSERT_EQ(discs.asked.size(), 2u);
  EXPECT_EQ(discs.asked[0].disc, 2);
  EXPECT_EQ(discs.asked[1].disc, 3);
  EXPECT_EQ(discs.asked[1].discCount, 3);
  EXPECT_FALSE(result->partial);
  EXPECT_EQ(result->files, 3);
  EXPECT_EQ(ListTree(result->output), (std::map<std::string, std::string>{
                                      {"a.txt", "prvý"},
                                      {"Veľké", "dir"},
                                      {"Veľké/b.txt", "druhý"},
                                      {"Veľké/video.bin", kWhole},
                                  }));
}

// Runs the same test for plain and for encrypted packages; the lambda turns the parameter into a
// readable suffix of the test name.
INSTANTIATE_TEST_SUITE_P(Modes, DiscsAskedOneByOne, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Private" : "Standard"; });

TEST(RestoreJob, SkippedPackageLeavesItsSplitFileOutAndMarksThePublishedFolderPartial) {
  TempDir tmp, dest;
  TestArchive archive(3);
  archive.Package(1).File("a.txt", "jeden");
  // Part 1 of veľký.bin is restored from disc 1, but part 2 is in the package that gets skipped.
  // The incomplete file must not appear in the output, not even with the 1500 bytes that did
  // arrive.
  archive.Package(2).Chunk("veľký.bin", kWhole.substr(0, 3000), 1, 2, 1500);
  archive.Package(3).Chunk("veľký.bin", kWhole.substr(0, 3000), 2, 2, 1500).File("c.txt", "tri");
  archive.PutOnDisc(3, 2);
  archive.Write([&](int d) { return tmp / Sprintf("m%d/%s", d, DiscLabel(d)); });

  DiscAnswers discs;  // no answers: every request is skipped
  auto result = Restore(tmp / "m1/disk01", dest.path(), discs.Func());
  ASSERT_THAT(result, IsOk());
  EXPECT_THAT(discs.Reasons(), ElementsAre("Chýba balík archive-000000003.tar"));
  EXPECT_THAT(std::filesystem::path(result->output).filename().string(), StartsWith(kPartialRestorePrefix));
  EXPECT_TRUE(result->partial);
  // The archive has three original files. Only a.txt is whole; veľký.bin lacks a part and c.txt
  // lies in the skipped package, which makes 2 failed files from a single missing package.
  EXPECT_EQ(result->files, 1);
  EXPECT_EQ(result->failed, 2);
  EXPECT_THAT(result->problems, ElementsAre(PackageProblem{3, 2, "Balík nie je dostupný"}));
  EXPECT_EQ(ListTree(result->output), (std::map<std::string, std::string>{{"a.txt", "jeden"}}));
}

TEST(RestoreJob, NothingAvailablePublishesAnEmptyPartialFolder) {
  TempDir tmp, dest;
  TestArchive archive(2);
  archive.Package(1).File("a.txt", "jeden");
  archive.Package(2).File("b.txt", "dva");
  archive.PutOnDisc(1, 2);
  archive.PutOnDisc(2, 2);
  // Both packages are on disc 2, so m1/disc holds a manifest and no packages. The folders are
  // called "disc" and not by their label, and they have different parents, so none of the paths
  // the search tries leads from m1 to m2.
  archive.Write([&](int d) { return tmp / Sprintf("m%d/disc", d); });

  auto result = Restore(tmp / "m1/disc", dest.path());  // nobody to ask
  // Finding nothing is still a successful call: the result is marked partial, both files count as
  // failed, and each package has its own problem row with package number and disc number.
  ASSERT_THAT(result, IsOk());
  EXPECT_TRUE(result->partial);
  EXPECT_EQ(result->files, 0);
  EXPECT_EQ(result->failed, 2);
  EXPECT_THAT(result->problems, ElementsAre(PackageProblem{1, 2, "Balík nie je dostupný"},
                                            PackageProblem{2, 2, "Balík nie je dostupný"}));
  EXPECT_THAT(ListTree(result->output), IsEmpty());
  EXPECT_THAT(std::filesystem::path(result->output).filename().string(), StartsWith(kPartialRestorePrefix));
}

TEST(RestoreJob, DamagedPackageBecomesAProblemAndTheRestoreGoesOn) {
  TempDir tmp, dest;
  TestArchive archive(3);
  archive.Package(1).File("a.txt", "jeden");
  archive.Package(2).File("b.txt", "dva");
  archive.Package(3).File("c.txt", "tri");
  archive.Write([&](int) { return tmp / "disk01"; });
  const std::string damaged = tmp / "disk01/ARCHIV/archive-000000002.tar";
  std::string bytes = ReadFile(damaged);
  // One flipped bit leaves the length of the package unchanged, so it is the digest that has to
  // reveal the damage. Packages 1 and 3 stand on either side of the damaged one and show that the
  // restore carries on after it.
  bytes[600] ^= 1;
  std::filesystem::remove(damaged);
  WriteFile(damaged, bytes);

  auto result = Restore(tmp / "disk01", dest.path());
  ASSERT_THAT(result, IsOk());
  ASSERT_EQ(result->problems.size(), 1u);
  EXPECT_EQ(result->problems[0].index, 2);
  EXPECT_THAT(result->problems[0].reason, HasSubstr("SHA-256 nesúhlasí"));
  EXPECT_EQ(ListTree(result->output), (std::map<std::string, std::string>{{"a.txt", "jeden"}, {"c.txt", "tri"}}));
  EXPECT_EQ(result->failed, 1);
  EXPECT_TRUE(result->partial);
}

// A disc taken out between finding a package and reading it: the row says
// in Slovak what happened to which file, and the system's text follows.
TEST(RestoreJob, PackageThatCannotBeOpenedIsAProblemInTheOperatorsWords) {
  TempDir tmp, dest;
  TestArchive archive(2);
  archive.Package(1).File("a.txt", "jeden");
  archive.Package(2).File("b.txt", "dva");
  archive.Write([&](int) { return tmp / "disk01"; });
  const std::string gone = tmp / "disk01/ARCHIV/archive-000000002.tar";
  // The file is removed when the progress event for package 2 arrives. The test relies on that
  // event coming after the package was located and before it is opened; with the file gone before
  // the search, the reason would be that the package is not available.
  auto progress = [&](const ProgressEvent& ev) {
    if (ev.activity == "Obnovujem balík 2/2") std::filesystem::remove(gone);
  };

  auto result = Restore(tmp / "disk01", dest.path(), {}, "", progress);
  ASSERT_THAT(result, IsOk());
  ASSERT_EQ(result->problems.size(), 1u);
  const std::string& reason = result->problems[0].reason;
  EXPECT_THAT(reason, StartsWith(Sprintf("Položka %q neexistuje alebo už nie je dostupná.", gone)));
  // The reason has two parts: the sentence for the operator on the first line, then the failed
  // system call with its path. The tail after the colon is left open because the test does not fix
  // the system's wording.
  EXPECT_THAT(reason, HasSubstr("\nopen " + gone + ": "));
  EXPECT_THAT(RestoreSummaryText(*result), HasSubstr("Balík 2 (disk 1): Položka"));
  EXPECT_EQ(ListTree(result->output), (std::map<std::string, std::string>{{"a.txt", "jeden"}}));
}

TEST(RestoreJob, ForeignOrUnreadableDiscIsAskedForAgainWithTheReason) {
  TempDir tmp, dest;
  TestArchive archive(2);
  archive.Package(1).File("a.txt", "jeden");
  archive.Package(2).File("b.txt", "dva");
  archive.PutOnDisc(2, 2);
  archive.Write([&](int d) { return tmp / Sprintf("m%d/disc", d); });
  TestArchive foreign(1);
  foreign.SetArchiveId(kOtherArchiveId);
  foreign.Package(1).File("cudzí.txt", "x");
  foreign.Write([&](int) { return tmp / "cudzi/disk02"; });
  std::filesystem::create_directories(tmp / "prazdny");

  DiscAnswers discs;
  // The first answer is a disc with a valid manifest but another archive ID, the next three are an
  // empty folder, and only the fifth is the right disc. The location of a refused answer must not
  // be searched for packages.
  discs.answers = {tmp / "cudzi/disk02", tmp / "prazdny", tmp / "prazdny", tmp / "prazdny", tmp / "m2/disc"};
  auto result = Restore(tmp / "m1/disc", dest.path(), discs.Func());
  ASSERT_THAT(result, IsOk());
  // A refusal is explained once, and the request after that returns to the plain text. The foreign
  // disc of request 1 is named in request 2; the empty folder given there brings back the missing
  // package in request 3. The empty folder given to request 3 is explained in request 4, and after
  // another one request 5 is plain again.
  EXPECT_THAT(discs.Reasons(), ElementsAre("Chýba balík archive-000000002.tar", "Vložený disk patrí k inému archívu",
                                           "Chýba balík archive-000000002.tar",
                                           "V tomto umiestnení chýba manifest.json",
                                           "Chýba balík archive-000000002.tar"));
  EXPECT_FALSE(result->partial);
  EXPECT_EQ(ListTree(result->output), (std::map<std::string, std::string>{{"a.txt", "jeden"}, {"b.txt", "dva"}}));
}

TEST(RestoreJob, WrongPasswordEndsTheRestoreOnlyBeforeAnyPackageWasRestored) {
  {
    SCOPED_TRACE("first package");
    TempDir tmp, dest;
    TestArchive archive(2, true);
    archive.Package(1).File("a.txt", "jeden");
    archive.Package(2).File("b.txt", "dva");
    archive.Write([&](int) { return tmp / "disk01"; });
    // No package has been restored yet when the first one refuses the password, so the password is
    // taken to be wrong for the archive. The whole restore fails and the destination holds no
    // staging folder afterwards.
    auto result = Restore(tmp / "disk01", dest.path(), {}, "nesprávne");
    ASSERT_FALSE(result);
    EXPECT_TRUE(IsError(result.error(), WrongPasswordError())) << result.error().text();
    EXPECT_THAT(EntryNames(dest.path()), IsEmpty());
  }
  {
    SCOPED_TRACE("later package");
    TempDir tmp, dest;
    TestArchive archive(3, true);
    archive.Package(1).File("a.txt", "jeden");
    archive.Package(2).File("b.txt", "dva");
    archive.Package(3).File("c.txt", "tri");
    // Only package 2 is encrypted with another password. Package 1 has opened by then, which shows
    // that the given password fits the archive, so the refusal becomes a problem of package 2
    // alone and package 3 is still restored.
    archive.SetPassword(2, "iné heslo");
    archive.Write([&](int) { return tmp / "disk01"; });
    auto result = Restore(tmp / "disk01", dest.path(), {}, kPassword);
    ASSERT_THAT(result, IsOk());
    ASSERT_EQ(result->problems.size(), 1u);
    EXPECT_EQ(result->problems[0].index, 2);
    EXPECT_THAT(result->problems[0].reason, StartsWith(WrongPasswordError().text()));
    EXPECT_EQ(ListTree(result->output), (std::map<std::string, std::string>{{"a.txt", "jeden"}, {"c.txt", "tri"}}));
    EXPECT_TRUE(result->partial);
  }
}

// The second package repeats something of the first; a refused package
// leaves none of its entries behind.
TEST(RestoreJob, PathsRepeatedAcrossPackages) {
  // In the refused cases with iné.txt, that file stands before the conflicting entry. It is
  // acceptable by itself, so the test sees whether entries that passed before the conflict are
  // taken back together with the rest of the package.
  struct Case {
    const char* name;
    std::function<void(PackageBuilder&)> second;
    std::string reason;  // "" when the second package is accepted
  };
  const Case cases[] = {
      {"same folder, same spelling", [](PackageBuilder& b) { b.Directory("Spoločné").File("Spoločné/b.txt", "b"); },
       ""},
      {"same folder, other letter case",
       [](PackageBuilder& b) { b.File("iné.txt", "i").Directory("SPOLOČNÉ"); },
       "Konflikt názvov \"Spoločné\" a \"SPOLOČNÉ\" (duplicitná cesta alebo rozdiel iba vo veľkosti písmen)"},
      {"same file", [](PackageBuilder& b) { b.File("iné.txt", "i").File("Spoločné/a.txt", "A"); },
       "Duplicitný súbor medzi balíkmi: \"Spoločné/a.txt\""},
      {"same file, other letter case",
       [](PackageBuilder& b) { b.File("iné.txt", "i").File("SPOLOČNÉ/A.TXT", "A"); },
       "Duplicitný súbor medzi balíkmi: \"SPOLOČNÉ/A.TXT\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp, dest;
    TestArchive archive(2);
    archive.Package(1).Directory("Spoločné").File("Spoločné/a.txt", "a");
    c.second(archive.Package(2));
    // Fixed totals replace the computed ones. The accepted case restores "a" and "b", 2 bytes, so
    // the comparison of the total size adds no problem row there. The other cases end with a
    // refused package, for which just the one conflict row is expected.
    archive.tweak = [](JobManifest& job) { job.sourceBytes = 2; job.originalFileCount = 3; };
    archive.Write([&](int) { return tmp / "disk01"; });
    auto result = Restore(tmp / "disk01", dest.path());
    ASSERT_THAT(result, IsOk());
    std::map<std::string, std::string> tree = ListTree(result->output);
    if (c.reason.empty()) {
      EXPECT_THAT(result->problems, IsEmpty());
      EXPECT_EQ(tree.at("Spoločné/b.txt"), "b");
    } else {
      EXPECT_THAT(result->problems, ElementsAre(PackageProblem{2, 1, c.reason}));
      // The complete tree is compared, so iné.txt from the refused package would show up here. The
      // file a.txt keeps the content of package 1, "a" and not "A".
      EXPECT_EQ(tree, (std::map<std::string, std::string>{{"Spoločné", "dir"}, {"Spoločné/a.txt", "a"}}));
      EXPECT_TRUE(result->partial);
    }
  }
}

TEST(RestoreJob, JoinedFileWithAWrongDigestIsNotKept) {
  TempDir tmp, dest;
  TestArchive archive(2);
  // The packages together hold parts 1 and 3 of v.bin and both parts of w.bin. So v.bin fails
  // because a part is absent, while w.bin has all its bytes and can fail only when the joined file
  // is verified.
  archive.Package(1).File("a.txt", "jeden").Chunk("v.bin", kWhole, 1, 3, 1500);
  archive.Package(2).Chunk("v.bin", kWhole, 3, 3, 1500).Chunk("w.bin", kWhole.substr(0, 3000), 2, 2, 1500, 8);
  archive.Package(1).Chunk("w.bin", kWhole.substr(0, 3000), 1, 2, 1500, 8);
  // Part 2 of v.bin is missing; w.bin claims another digest in both parts.
  for (int p : {1, 2}) {
    for (ContentEntry& e : archive.Package(p).manifest.entries) {
      // The false digest is set in both parts, so the parts agree with each other. The
      // contradiction appears only when the digest of the joined 3000 bytes is compared with it.
      if (e.path == "w.bin") e.fileSha256 = std::string(64, '0');
    }
  }
  archive.Write([&](int) { return tmp / "disk01"; });

  auto result = Restore(tmp / "disk01", dest.path());
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(ListTree(result->output), (std::map<std::string, std::string>{{"a.txt", "jeden"}}));
  EXPECT_EQ(result->files, 1);
  // Neither v.bin nor w.bin was kept, so two of three files failed although the list of problems
  // is empty. The partial mark therefore cannot be derived from the problem rows alone.
  EXPECT_EQ(result->failed, 2);
  EXPECT_TRUE(result->partial);
  // Every package was restored and the committed sizes add up.
  EXPECT_THAT(result->problems, IsEmpty());
}

TEST(RestoreJob, TotalSizeDifferentFromTheManifestIsAProblem) {
  TempDir tmp, dest;
  TestArchive archive(1);
  archive.Package(1).File("a.txt", "jeden");
  // The text "jeden" has 5 bytes and the manifest claims 6. The file itself is restored, so the
  // difference belongs to no package and its row carries package 0 and disc 0. It is still enough
  // to mark the result partial.
  archive.tweak = [](JobManifest& job) { job.sourceBytes = 6; };
  archive.Write([&](int) { return tmp / "disk01"; });
  auto result = Restore(tmp / "disk01", dest.path());
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->files, 1);
  EXPECT_THAT(result->problems,
              ElementsAre(PackageProblem{0, 0, "Celková veľkosť súborov nesúhlasí s manifestom zákazky"}));
  EXPECT_TRUE(result->partial);
}

// An archive of three packages with a split file, for the failures that end
// the restore.
std::string WriteThreePackages(const TempDir& tmp) {
  // Package 3 lies on disc 2, in a folder next to disk01, so a restore from the returned path
  // finds it without asking. Tests that need a disc request remove disk02 first.
  TestArchive archive(3);
  archive.Package(1).Directory("docs").File("docs/a.txt", "jeden").Chunk("v.bin", kWhole, 1, 3, 1500);
  archive.Package(2).File("docs/b.txt", "dva").Chunk("v.bin", kWhole, 2, 3, 1500);
  archive.Package(3).Chunk("v.bin", kWhole, 3, 3, 1500);
  archive.PutOnDisc(3, 2);
  archive.Write([&](int d) { return tmp / DiscLabel(d); });
  return tmp / "disk01";
}

// NFS and FUSE file systems refuse renames with RENAME_NOREPLACE (EINVAL),
// some also hard links: files, joined files and the published folder still
// arrive, each under one name, and a planted file is still never replaced.
TEST(RestoreJob, FileSystemsRefusingNoReplaceRenamesRestoreTheSame) {
  // With 0 only the rename is refused and hard links still work; with EPERM links are refused as
  // well, so both ways around the missing rename are exercised.
  for (int linkRefusal : {0, EPERM}) {
    SCOPED_TRACE(linkRefusal);
    TempDir tmp, dest, planted;
    const std::string location = WriteThreePackages(tmp);
    RefuseNoReplaceRenameForTesting(EINVAL, linkRefusal);
    auto result = Restore(location, dest.path());
    // The event comes before the joined file gets its final name, so a v.bin written into the
    // staging folder now is in its way. The second restore has to end with a conflict although the
    // rename that would detect it is switched off.
    auto progress = [&](const ProgressEvent& ev) {
      if (ev.activity != kProgressVerifyingJoined) return;
      for (const std::string& name : EntryNames(planted.path())) {
        if (name.starts_with(kStagingPrefix)) WriteFile(planted / (name + "/v.bin"), "cudzí");
      }
    };
    auto conflict = Restore(location, planted.path(), {}, "", progress);
    // The refusal stays in force until it is reset. That happens before the first ASSERT, because
    // a failed ASSERT leaves the test function at once and later tests would run with renames
    // still refused.
    RefuseNoReplaceRenameForTesting(0, 0);
    ASSERT_THAT(result, IsOk());
    EXPECT_FALSE(result->partial);
    EXPECT_EQ(ListTree(result->output), (std::map<std::string, std::string>{{"docs", "dir"},
                                                                           {"docs/a.txt", "jeden"},
                                                                           {"docs/b.txt", "dva"},
                                                                           {"v.bin", kWhole}}));
    struct stat st;
    ASSERT_EQ(::lstat((result->output + "/v.bin").c_str(), &st), 0);
    // A file put in place by a hard link has two names until the temporary one is removed. One
    // link shows that no second name was left behind.
    EXPECT_EQ(st.st_nlink, 1u);
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().text(), "Konflikt obnoveného veľkého súboru");
    EXPECT_THAT(EntryNames(planted.path()), IsEmpty());
  }
}

TEST(RestoreJob, CancellationAtAnyStageLeavesTheDestinationAsItWas) {
  const std::string stages[] = {"Obnovujem balík 1/3", "Obnovujem balík 2/3", "Obnovujem balík 3/3",
                                "Čítam a overujem údaje", "Overujem spojený veľký súbor", "disc request"};
  for (const std::string& stage : stages) {
    SCOPED_TRACE(stage);
    TempDir tmp, dest;
    const std::string location = WriteThreePackages(tmp);
    // "disc request" is not a progress activity. For this stage disk02 is removed, so package 3 is
    // missing and the request function gets called; that function then cancels. In the other
    // stages all packages are found and the cancel comes from the progress function.
    if (stage == "disc request") std::filesystem::remove_all(tmp / "disk02");
    WriteFile(dest / "existujúci.txt", "ostáva");
    Context ctx = Context::New();
    auto progress = [&](const ProgressEvent& ev) {
      if (ev.activity == stage) ctx.Cancel();
    };
    RequestDiscFunc request = [&](const DiscInfo&, int64_t, const std::string&) -> Result<std::string> {
      if (stage == "disc request") ctx.Cancel();
      // The answer says to skip the package, which by itself would lead to a partial result. The
      // canceled context must win over it: the restore ends with OperationCanceled and publishes
      // nothing.
      return Fail(PackageSkipped());
    };
    auto result = Restore(location, dest.path(), request, "", progress, ctx);
    ASSERT_FALSE(result);
    EXPECT_TRUE(IsError(result.error(), OperationCanceled())) << result.error().text();
    // The file that was there before the restore must survive the cleanup with its content, and
    // nothing may stand beside it.
    EXPECT_EQ(ListTree(dest.path()), (std::map<std::string, std::string>{{"existujúci.txt", "ostáva"}}));
  }
}

TEST(RestoreJob, RefusedDiscRequestEndsTheRestore) {
  TempDir tmp, dest;
  const std::string location = WriteThreePackages(tmp);
  std::filesystem::remove_all(tmp / "disk02");
  DiscAnswers discs;
  // DialogCanceled is an error of the request and ends the restore, in contrast to PackageSkipped,
  // which gives up one package and lets the restore go on. Packages 1 and 2 can be restored here,
  // yet nothing of them is published.
  discs.answers = {Fail(DialogCanceled())};
  auto result = Restore(location, dest.path(), discs.Func());
  ASSERT_FALSE(result);
  EXPECT_TRUE(IsError(result.error(), DialogCanceled()));
  EXPECT_THAT(EntryNames(dest.path()), IsEmpty());
}

TEST(RestoreJob, FullDestinationIsAStorageFailureAndLeavesNoStagingFolder) {
  TempDir tmp, mount;
  TestArchive archive(2);
  archive.Package(1).File("a.txt", "jeden");
  // The file needs 262144 bytes and the file system mounted below offers 131072, so the space must
  // run out while this package is written, after a.txt was restored.
  archive.Package(2).File("veľký.bin", std::string(256 << 10, 'x'));
  // A manifest that understates the size passes the check of the free
  // space; the writes then find the destination full.
  archive.tweak = [](JobManifest& job) { job.sourceBytes = 1000; };
  archive.Write([&](int) { return tmp / "disk01"; });
  if (!testing_support::MountSmallTmpfs(mount.path(), 128 << 10)) {
    GTEST_SKIP() << "mounting a private tmpfs is not permitted here; a full destination cannot be provoked";
  }
  auto result = Restore(tmp / "disk01", mount.path());
  // The listing is taken while the file system is still mounted, and it is unmounted before the
  // first ASSERT, since a failed ASSERT would return and leave the mount behind.
  const std::vector<std::string> left = EntryNames(mount.path());
  testing_support::Unmount(mount.path());
  ASSERT_FALSE(result);
  EXPECT_TRUE(IsStorageFailure(result.error())) << result.error().text();
  EXPECT_THAT(result.error().text(), HasSubstr("no space left on device"));
  EXPECT_THAT(left, IsEmpty());
}

TEST(RestoreJob, DestinationWithoutRoomOrWritesIsRefusedBeforeTheRestoreStarts) {
  TempDir tmp, dest, mount;
  TestArchive archive(1);
  archive.Package(1).File("veľký.bin", std::string(256 << 10, 'x'));
  archive.Write([&](int) { return tmp / "disk01"; });
  const int64_t need = (256 << 10);

  // One byte less than the 262144 needed is the closest case that must be refused. The replacement
  // for the free space query stays set until it is cleared below, ahead of the checks that may
  // leave the test early.
  SetFreeBytesForTesting([](const std::string&) -> Result<std::optional<int64_t>> { return std::optional<int64_t>(need - 1); });
  auto small = Restore(tmp / "disk01", dest.path());
  // A file system that does not tell its size is not refused on a guess.
  SetFreeBytesForTesting([](const std::string&) -> Result<std::optional<int64_t>> { return std::optional<int64_t>(); });
  auto unknown = Restore(tmp / "disk01", dest.path());
  SetFreeBytesForTesting({});
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().text(), Sprintf("V priečinku %q nie je dosť miesta: obnova potrebuje %s, voľných je %s. "
                                          "Uvoľnite miesto alebo zvoľte iný priečinok.",
                                          dest.path(), FormatBytes(need), FormatBytes(need - 1)));
  ASSERT_THAT(unknown, IsOk());
  // Both restores used the same destination. A single entry shows that the refused one made no
  // folder and that the probe for write access left nothing there either.
  EXPECT_EQ(EntryNames(dest.path()).size(), 1u) << "only the restore that was not refused left its folder";

  if (!testing_support::MountSmallTmpfs(mount.path(), 128 << 10)) {
    GTEST_SKIP() << "mounting a private tmpfs is not permitted here; a full or read-only destination cannot be made";
  }
  // Here the free space is the real one of a 128 KiB file system, so the amount in the message
  // varies and the expected text stops before it.
  auto full = Restore(tmp / "disk01", mount.path());
  const bool readOnly = testing_support::RemountReadOnly(mount.path());
  // The mount is still too small for the archive, but the expected message is about writing. The
  // probe for write access therefore has to be reported before the lack of space.
  auto unwritable = Restore(tmp / "disk01", mount.path());
  const std::vector<std::string> left = EntryNames(mount.path());
  testing_support::Unmount(mount.path());
  ASSERT_FALSE(full);
  EXPECT_THAT(full.error().text(), StartsWith(Sprintf("V priečinku %q nie je dosť miesta: obnova potrebuje %s, voľných je ",
                                                      mount.path(), FormatBytes(need))));
  EXPECT_THAT(left, IsEmpty());
  ASSERT_TRUE(readOnly);
  ASSERT_FALSE(unwritable);
  EXPECT_THAT(unwritable.error().text(),
              StartsWith(Sprintf("Do priečinka %q nemožno zapisovať; zvoľte iný priečinok alebo upravte jeho "
                                 "oprávnenia: mkdir %s/.Velloran-skuska-",
                                 mount.path(), mount.path())));
  EXPECT_THAT(unwritable.error().text(), HasSubstr("read-only file system"));
}

TEST(RestoreJob, LinkPlantedInTheStagingFolderNeverLeadsAWriteOutside) {
  TempDir tmp, dest, outside;
  const std::string location = WriteThreePackages(tmp);
  // When package 2 starts, its folder "docs" is swapped for a link to a
  // folder outside the destination.
  auto progress = [&](const ProgressEvent& ev) {
    if (ev.activity != "Obnovujem balík 2/3") return;
    for (const std::string& name : EntryNames(dest.path())) {
      if (!name.starts_with(kStagingPrefix)) continue;
      const std::string staging = dest / name;
      // Package 1 has already created docs/a.txt. The folder is moved away whole and a link of the
      // same name takes its place, so writing docs/b.txt of package 2 through the link would put
      // it into `outside`.
      std::filesystem::rename(staging + "/docs", outside / "moved");
      std::filesystem::create_directory_symlink(outside.path(), staging + "/docs");
    }
  };
  auto result = Restore(location, dest.path(), {}, "", progress);
  ASSERT_FALSE(result);
  EXPECT_TRUE(IsStorageFailure(result.error())) << result.error().text();
  EXPECT_THAT(EntryNames(dest.path()), IsEmpty());
  // Only the folder the test moved there may be found. A b.txt would mean that a write followed
  // the link, and a missing a.txt would mean that the cleanup of the staging folder did.
  EXPECT_EQ(ListTree(outside.path()),
            (std::map<std::string, std::string>{{"moved", "dir"}, {"moved/a.txt", "jeden"}}));
}

TEST(RestoreJob, FilePlantedAtAJoinedFilesPathIsNeverOverwritten) {
  TempDir tmp, dest;
  const std::string location = WriteThreePackages(tmp);
  auto progress = [&](const ProgressEvent& ev) {
    if (ev.activity != kProgressVerifyingJoined) return;
    for (const std::string& name : EntryNames(dest.path())) {
      // The file is planted only while the path is free, so the test does not overwrite anything
      // itself. The engine then has to discover the name taken at the moment it puts the joined
      // file in place, and it must fail instead of replacing the planted one.
      if (name.starts_with(kStagingPrefix) && !std::filesystem::exists(dest / (name + "/v.bin"))) {
        WriteFile(dest / (name + "/v.bin"), "cudzí");
      }
    }
  };
  auto result = Restore(location, dest.path(), {}, "", progress);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Konflikt obnoveného veľkého súboru");
  EXPECT_THAT(EntryNames(dest.path()), IsEmpty());
}

TEST(RestoreJob, FailuresBeforeTheStagingFolderLeaveNothingBehind) {
  TempDir tmp, dest;
  // The folder is still empty here, so the location has no manifest and the restore ends before it
  // looks for packages.
  auto noManifest = Restore(tmp.path(), dest.path());
  ASSERT_FALSE(noManifest);
  EXPECT_EQ(noManifest.error().text(), "V tomto umiestnení chýba manifest.json");

  const std::string location = WriteThreePackages(tmp);
  // The destination is an existing regular file and not a folder. It must be refused, and the
  // folder around it must keep just this one entry.
  WriteFile(dest / "súbor", "x");
  auto notFolder = Restore(location, dest / "súbor");
  ASSERT_FALSE(notFolder);
  EXPECT_EQ(EntryNames(dest.path()), std::vector<std::string>{"súbor"});
}


// Bytes that do not repeat within a slice, so that every damaged slice
// really differs.
std::string Noise(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  // A xorshift generator stays at zero forever once its state is zero. The added 1 keeps seed 0
  // from starting there: its first state is 1. The same size and seed give the same bytes, so
  // tests call Noise again for the expected content instead of storing it.
  uint32_t x = seed * 2654435761u + 1u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// A disc of three packages (33, 9 and 2 slices of 64 KiB) with 10 % repair
// data (5 recovery slices), written once and copied for each case.
class RepairedRestore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    disc_ = new TempDir();
    TestArchive archive(3);
    // The 2 MiB of content fill 32 slices of 64 KiB and the tar framing adds the 33rd. In the same
    // way 512 KiB takes 8 + 1 slices, and 100 KiB takes 2. Of the 44 slices, 10 % is 4.4, rounded
    // up to 5 recovery slices.
    archive.Package(1).File("velký.bin", Noise(2 << 20, 1));
    archive.Package(2).File("stredný.bin", Noise(512 << 10, 2));
    archive.Package(3).File("malý.bin", Noise(100 << 10, 3));
    archive.Write([&](int) { return *disc_ / "disk01"; });
    recovery_ = testing_support::WriteTestDiscRepair(*disc_ / "disk01", 10);
  }
  static void TearDownTestSuite() { delete disc_; }

  // A copy of the disc in `tmp` and what the damage strikes there.
  testing_support::DamageTarget Copy(const TempDir& tmp) {
    // Damage is done to this copy only. The disc in disc_ is shared by all tests of the suite, so
    // changing it would spoil the cases that run later.
    std::filesystem::copy(*disc_ / "disk01", tmp / "disk01", std::filesystem::copy_options::recursive);
    return {tmp / "disk01", "ARCHIV/archive-000000001.tar", "ARCHIV/archive-000000003.tar", recovery_};
  }

  // Static because the suite setup runs without a fixture object and each test gets a new one.
  // disc_ is valid from SetUpTestSuite to TearDownTestSuite.
  static inline TempDir* disc_ = nullptr;
  static inline uint32_t recovery_ = 0;
};

struct Offer {
  int64_t package;
  std::string damage;
  std::string folder;
};

TEST_F(RepairedRestore, DamagePatternsAreRepairedWithinTheRedundancyAndRefusedBeyondIt) {
  // The damage cases receive this number through the target. If the repair data had another size,
  // the split into repairable and unrepairable cases would not mean what the test says.
  ASSERT_EQ(recovery_, 5u);
  for (const testing_support::DamageCase& c : testing_support::DamageCases()) {
    SCOPED_TRACE(c.name);
    TempDir tmp, dest;
    const testing_support::DamageTarget target = Copy(tmp);
    c.damage(target);
    std::vector<Offer> offers;
    RepairOfferFunc offer = [&](const PackageInfo& row, const std::string& damage, const std::string& folder) {
      offers.push_back({row.index, damage, folder});
      // When the offer is made, the place for the repaired package is already chosen and its
      // parent folder exists, but the folder itself does not: nothing has been written before the
      // operator agrees.
      EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(folder).parent_path()));
      EXPECT_FALSE(std::filesystem::exists(folder));
      return Result<bool>(true);
    };
    auto result = RestoreJob(Context::Background(), tmp / "disk01", dest.path(), "", {}, {}, offer);
    ASSERT_THAT(result, IsOk());
    // Damage falls on package 1, the largest, or on package 3, the smallest. Package 2 stays
    // intact in the expectations of every case.
    const int64_t damaged = c.big ? 1 : 3;
    if (c.repairable) {
      ASSERT_EQ(offers.size(), 1u);
      EXPECT_EQ(offers[0].package, damaged);
      EXPECT_THAT(offers[0].damage, HasSubstr("SHA-256"));
      // The folder name carries the package number padded to nine digits, so package 1 gives
      // oprava-000000001.
      EXPECT_THAT(offers[0].folder, HasSubstr(Sprintf("/.velloran/oprava-%09d", damaged)));
      EXPECT_THAT(result->problems, IsEmpty());
      EXPECT_FALSE(result->partial);
      // A repaired package is no problem and does not make the result partial, but it is still
      // listed and named in the summary, so the operator learns that the disc is damaged.
      ASSERT_EQ(result->repaired.size(), 1u);
      EXPECT_EQ(result->repaired[0].index, damaged);
      EXPECT_THAT(RestoreSummaryText(*result), HasSubstr(Sprintf("Balík %d (disk 1): balík bol na disku poškodený", damaged)));
      EXPECT_EQ(ReadFile(result->output + "/velký.bin"), Noise(2 << 20, 1));
      EXPECT_EQ(ReadFile(result->output + "/malý.bin"), Noise(100 << 10, 3));
      EXPECT_EQ(EntryNames(result->output), (std::vector<std::string>{"malý.bin", "stredný.bin", "velký.bin"}));
    } else {
      // Beyond the redundancy no offer is made at all, so the engine has to find out whether the
      // repair data suffices before it asks. The reason then holds both facts: the wrong digest
      // and the lack of repair data.
      EXPECT_THAT(offers, IsEmpty());
      ASSERT_EQ(result->problems.size(), 1u);
      EXPECT_EQ(result->problems[0].index, damaged);
      EXPECT_THAT(result->problems[0].reason, HasSubstr("SHA-256 nesúhlasí"));
      EXPECT_THAT(result->problems[0].reason, HasSubstr("Údaje na opravu na disku nestačia"));
      EXPECT_THAT(result->repaired, IsEmpty());
      EXPECT_TRUE(result->partial);
    }
    // The disc is only read.
    EXPECT_FALSE(std::filesystem::exists(tmp / "disk01/OPRAVA/ARCHIV"));
    EXPECT_EQ(EntryNames(dest.path()).size(), 1u);
  }
}


// A PRIVATE package is repaired as it lies on the disc, still encrypted,
// and then decrypted and verified like any other.
TEST(RestoreJob, DamagedPrivatePackageIsRepairedAndDecrypted) {
  TempDir tmp, dest;
  TestArchive archive(2, true);
  archive.Package(1).File("tajný.bin", Noise(300 << 10, 4));
  archive.Package(2).File("b.txt", "dva");
  archive.Write([&](int) { return tmp / "disk01"; });
  // The repair data is made from the intact encrypted packages, and the damage comes after it. In
  // the opposite order it would describe the damaged file and could not bring the original back.
  ASSERT_GT(testing_support::WriteTestDiscRepair(tmp / "disk01", 10), 0u);
  testing_support::Spoil(tmp / "disk01/ARCHIV/archive-000000001.tar.age", 150'000, 2048);
  int offers = 0;
  auto result = RestoreJob(Context::Background(), tmp / "disk01", dest.path(), kPassword, {}, {},
                           [&](const PackageInfo&, const std::string&, const std::string&) {
                             ++offers;
                             return Result<bool>(true);
                           });
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(offers, 1);
  EXPECT_FALSE(result->partial);
  // The content can match only if the repaired file was decrypted with the password afterwards,
  // since the repair itself works on encrypted bytes.
  EXPECT_EQ(ReadFile(result->output + "/tajný.bin"), Noise(300 << 10, 4));
  ASSERT_EQ(result->repaired.size(), 1u);
}

// Declining the offer leaves the package refused exactly as without repair
// data; an error of the offer, or canceling while the repair data is read
// or the package repaired, ends the restore and publishes nothing.
TEST_F(RepairedRestore, DecliningKeepsTheRefusalAndCancelingEndsTheRestore) {
  TempDir tmp, dest;
  const testing_support::DamageTarget target = Copy(tmp);
  // The damage stays for all restores of this test, because a restore does not change the disc.
  // Each of the runs below therefore meets the same damaged package and reaches the offer.
  testing_support::Spoil(target.disc + "/" + target.big, 70'000, 1);
  int asked = 0;
  auto declined = RestoreJob(Context::Background(), tmp / "disk01", dest.path(), "", {}, {},
                             [&](const PackageInfo&, const std::string&, const std::string&) {
                               ++asked;
                               return Result<bool>(false);
                             });
  ASSERT_THAT(declined, IsOk());
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(declined->problems.size(), 1u);
  // The reason is compared in full. After a refusal by the operator it must not gain the sentence
  // about insufficient repair data, because the data would have been enough.
  EXPECT_EQ(declined->problems[0].reason, "SHA-256 nesúhlasí: balík je poškodený alebo nepatrí k tomuto manifestu");
  EXPECT_TRUE(declined->partial);

  // The first activity belongs to reading the repair data and the second to the repair itself. The
  // offer is accepted here so that the second one is reached at all.
  for (const std::string_view activity : {kProgressCheckingRepair, kProgressRepairingPackage}) {
    SCOPED_TRACE(activity);
    TempDir destination;
    Context ctx = Context::New();
    auto stopped = RestoreJob(
        ctx, tmp / "disk01", destination.path(), "", {},
        [&](const ProgressEvent& ev) {
          if (ev.activity == activity) ctx.Cancel();
        },
        [&](const PackageInfo&, const std::string&, const std::string&) { return Result<bool>(true); });
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(IsError(stopped.error(), OperationCanceled())) << stopped.error().text();
    EXPECT_THAT(EntryNames(destination.path()), IsEmpty());
  }

  TempDir dest2;
  // An error from the offer is not the same as the answer false: false gives up the package and
  // publishes a partial folder, while the error is passed on as the result of the restore and the
  // destination stays empty.
  auto canceled = RestoreJob(Context::Background(), tmp / "disk01", dest2.path(), "", {}, {},
                             [&](const PackageInfo&, const std::string&, const std::string&) -> Result<bool> {
                               return Fail(DialogCanceled());
                             });
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(IsError(canceled.error(), DialogCanceled()));
  EXPECT_THAT(EntryNames(dest2.path()), IsEmpty());
}

}  // namespace
}  // namespace velloran
