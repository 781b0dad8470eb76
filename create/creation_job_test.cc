#include "create/creation_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "testing/fault_storage_testing.h"
#include "base/posix/no_replace_rename.h"
#include "base/text_format.h"
#include "create/creation_pipeline.h"
#include "create/creation_testing.h"
#include "create/free_space.h"
#include "create/password_check.h"
#include "create/source_plan.h"
#include "create/work_folder.h"
#include "format/json_encode.h"
#include "format/json_strict.h"
#include "create/unfinished_job.h"
#include "package/package_planner.h"
#include "package/package_reader.h"
#include "format/package_testing.h"
#include "package/package_writer.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using creationtest::Exists;
using creationtest::JobFixture;
using testing_support::EntryNames;
using testing_support::ReadFile;
using testing_support::WriteFile;

class CreationJobTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetPackageWorkFactorForTesting(10); }
  static void TearDownTestSuite() { SetPackageWorkFactorForTesting(0); }
};

// The cause inside an unfinished-job error (the error itself otherwise).
const Error& CauseOf(const Error& err) {
  if (AsError<UnfinishedJob>(err) && !err.causes().empty()) return err.causes().front();
  return err;
}

template <class T>
std::string CauseText(const Result<T>& r) {
  return r ? std::string("(success)") : CauseOf(r.error()).text();
}

// A job stopped for good: marked unresumable, and its text tells to start
// a new creation, never to resume.
template <class T>
void ExpectUnresumable(const Result<T>& r, const std::string& work) {
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsUnresumable(r.error())) << r.error().text();
  const auto* job = AsError<UnfinishedJob>(r.error());
  ASSERT_NE(job, nullptr) << r.error().text();
  EXPECT_EQ(job->directory, work);
  EXPECT_TRUE(r.error().text().starts_with("Príprava nie je dokončená a pokračovať v nej už nemožno. Vytvorte nový "
                                           "archív"))
      << r.error().text();
  EXPECT_EQ(r.error().text().find("Pokračovať v rozpracovanej príprave"), std::string::npos);
}

// Keeps the file's size and times while changing one byte in the middle.
void EditInPlace(const std::string& path) {
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  std::string data = ReadFile(path);
  ASSERT_FALSE(data.empty());
  data[data.size() / 2] ^= 0x5a;
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  ::close(fd);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The salt of the scrypt stanza in the age header of `path`.
std::string SaltOf(const std::string& path) {
  const std::string data = ReadFile(path);
  const size_t at = data.find("-> scrypt ");
  if (at == std::string::npos) return "";
  return data.substr(at + 10, data.find(' ', at + 10) - (at + 10));
}

// Records the activities reported and cancels the job at the first report
// whose activity is `stopAt`.
struct Recorder {
  Context ctx = Context::New();
  std::string stopAt;
  std::vector<std::string> activities;
  ProgressFunc Func() {
    return [this](const ProgressEvent& ev) {
      if (activities.empty() || activities.back() != ev.activity) activities.push_back(ev.activity);
      if (!stopAt.empty() && ev.activity == stopAt) ctx.Cancel();
    };
  }
  bool Saw(const std::string& activity) const {
    return std::find(activities.begin(), activities.end(), activity) != activities.end();
  }
};

// Runs a new job that is cancelled when it starts writing package 3 of 3
// (or at the activity `stopAt`).
std::string InterruptedJob(const JobFixture& job, const std::string& stopAt = "Vytváram balík 3/3") {
  Recorder rec;
  rec.stopAt = stopAt;
  SourcePlan plan = job.Plan().value();
  auto first = CreateResumableJob(rec.ctx, SystemStorage(), plan, rec.Func(), 1'767'225'600, job.Options());
  plan.Close();
  EXPECT_FALSE(first);
  if (first) return "";
  EXPECT_TRUE(IsError(first.error(), OperationCanceled()));
  EXPECT_NE(AsError<UnfinishedJob>(first.error()), nullptr);
  EXPECT_FALSE(Exists(job.published()));
  EXPECT_EQ(job.WorkFolders().size(), 1u);
  return job.WorkFolders().empty() ? "" : job.WorkFolders().front();
}

TEST_F(CreationJobTest, NewJobPublishesVerifiedDiscFoldersInBothModes) {
  for (bool isPrivate : {false, true}) {
    SCOPED_TRACE(isPrivate ? "PRIVATE" : "STANDARD");
    JobFixture job(isPrivate);
    Recorder rec;
    // The records carry the time of the storage's clock.
    FaultStorage storage;
    storage.FixClock(1'800'000'000);
    auto result = job.Start(storage, rec.Func());
    ASSERT_THAT(result, IsOk());
    EXPECT_EQ(result->output, job.published());
    EXPECT_EQ(result->manifest.createdAt, "2027-01-15T08:00:00Z");
    auto reference = LoadReference(job.published() + "/" + std::string(kPrewriteReferenceFileName));
    ASSERT_THAT(reference, IsOk());
    EXPECT_EQ(reference->reference.created, "2027-01-15T08:00:00Z");
    EXPECT_EQ(result->manifest.packageCount, 3);
    EXPECT_EQ(result->manifest.encryption, isPrivate ? "age-scrypt" : "none");
    EXPECT_EQ(result->manifest.originalFileCount, 5);
    EXPECT_TRUE(job.WorkFolders().empty());
    EXPECT_EQ(EntryNames(job.out()), std::vector<std::string>{"VELLORAN"});
    for (const char* step : {"Overujem zdroje rozpracovanej úlohy", "Overujem zdrojové údaje", "Vytváram balík 1/3",
                             "Vytváram balík 2/3", "Vytváram balík 3/3"}) {
      EXPECT_TRUE(rec.Saw(step)) << step;
    }
    job.ExpectFinished(true);
  }
}

// NFS and FUSE file systems refuse renames with RENAME_NOREPLACE (EINVAL):
// the packages still move into their disc folders and the result is still
// published by one rename that never replaces.
TEST_F(CreationJobTest, FileSystemsRefusingNoReplaceRenamesGetTheSameResult) {
  JobFixture job(false);
  RefuseNoReplaceRenameForTesting(EINVAL);
  auto result = job.Start(SystemStorage());
  RefuseNoReplaceRenameForTesting(0);
  ASSERT_THAT(result, IsOk());
  EXPECT_TRUE(job.WorkFolders().empty());
  job.ExpectFinished(false);
}

// The first program of `names` that exists, "" when none does.
std::string FindProgram(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (::access(name, X_OK) == 0) return name;
  }
  return "";
}

// A real FUSE file system that refuses RENAME_NOREPLACE: NTFS through
// ntfs-3g (an operator's USB drive) on an image file. A creation publishes
// onto it and the restore writes its folder there as well.
TEST_F(CreationJobTest, CreatesAndRestoresOnAnNtfs3gFuseMount) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is not available: no FUSE mount can be made";
  const std::string ntfs3g = FindProgram({"/usr/bin/ntfs-3g", "/bin/ntfs-3g"});
  const std::string mkntfs = FindProgram({"/usr/sbin/mkntfs", "/sbin/mkntfs", "/usr/bin/mkntfs"});
  if (ntfs3g.empty() || mkntfs.empty()) GTEST_SKIP() << "ntfs-3g and mkntfs (Debian package ntfs-3g) are not installed";
  testing_support::TempDir tmp;
  const std::string image = tmp / "ntfs.img", mount = tmp / "ntfs";
  ASSERT_EQ(::mkdir(mount.c_str(), 0700), 0);
  WriteFile(image, "");
  ASSERT_EQ(::truncate(image.c_str(), 64 << 20), 0);
  std::string output;
  ASSERT_EQ(creationtest::Run({mkntfs, "-F", "-Q", "-q", image}, &output), 0) << output;
  if (creationtest::Run({ntfs3g, image, mount}, &output) != 0) {
    GTEST_SKIP() << "ntfs-3g could not mount an image here: " << output;
  }
  struct Unmount {
    std::string mount;
    ~Unmount() { creationtest::Run({"umount", mount}); }
  } unmount{mount};

  // The file system refuses the flag; otherwise this test would prove
  // nothing about the fallback.
  WriteFile(mount + "/a", "a");
  const int refused = ::renameat2(AT_FDCWD, (mount + "/a").c_str(), AT_FDCWD, (mount + "/b").c_str(), RENAME_NOREPLACE);
  EXPECT_EQ(refused, -1) << "ntfs-3g took RENAME_NOREPLACE: the fallback is not exercised";
  ::unlink((mount + "/a").c_str());
  ::unlink((mount + "/b").c_str());

  JobFixture job(false, mount);
  auto result = job.Start(SystemStorage());
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(result->output, job.published());
  EXPECT_TRUE(job.WorkFolders().empty());
  job.ExpectFinished(false);
}

TEST_F(CreationJobTest, ResumeKeepsRecordedPackagesAndWritesTheRest) {
  JobFixture job(true);
  const std::string work = InterruptedJob(job);
  ASSERT_FALSE(work.empty());
  const CreationCheckpoint recorded = ReadCheckpoint(work).value();
  ASSERT_EQ(recorded.completed.size(), 2u);
  EXPECT_FALSE(recorded.sourceDigest.empty());

  Recorder rec;
  auto resumed = ResumeCreation(rec.ctx, SystemStorage(), work, job.secret(), job.programs(), rec.Func());
  ASSERT_THAT(resumed, IsOk());
  EXPECT_FALSE(rec.Saw("Vytváram balík 1/3"));
  EXPECT_FALSE(rec.Saw("Vytváram balík 2/3"));
  EXPECT_TRUE(rec.Saw("Vytváram balík 3/3"));
  EXPECT_TRUE(rec.Saw("Overujem balík"));
  ASSERT_EQ(resumed->manifest.packages.size(), 3u);
  EXPECT_EQ(resumed->manifest.packages[0].sha256, recorded.completed[0].sha256);
  EXPECT_EQ(resumed->manifest.packages[1].sha256, recorded.completed[1].sha256);
  EXPECT_FALSE(Exists(work));
  job.ExpectFinished(false);
  // Every package has a salt of its own, the kept ones and the new one.
  std::map<std::string, std::string> salts;
  for (const auto& e : std::filesystem::recursive_directory_iterator(job.published())) {
    if (e.path().string().ends_with(".tar.age")) salts[e.path().filename().string()] = SaltOf(e.path().string());
  }
  ASSERT_EQ(salts.size(), 3u);
  std::set<std::string> distinct;
  for (const auto& [name, salt] : salts) {
    EXPECT_EQ(salt.size(), 22u) << name;
    distinct.insert(salt);
  }
  EXPECT_EQ(distinct.size(), 3u);
}

// A recorded package that passes every check of its own (its file hash,
// the archive, its index) but holds what another plan put there is not
// kept: the resumed job writes it again from its own sources.
TEST_F(CreationJobTest, RecordedPackageOfAnotherPlanIsWrittenAgain) {
  JobFixture job(false);
  const std::string work = InterruptedJob(job);
  ASSERT_FALSE(work.empty());
  CreationCheckpoint checkpoint = ReadCheckpoint(work).value();
  ASSERT_EQ(checkpoint.completed.size(), 2u);

  // Package 1 made from another selection with the job's own identity.
  testing_support::TempDir other;
  ::mkdir((other / "dokumenty").c_str(), 0700);
  WriteFile(other / "dokumenty/a.txt", "iný obsah\n");
  SourcePlan foreign = ScanSources(Context::Background(), {other / "dokumenty"}, "", nullptr).value();
  std::vector<PlannedPackage> planned = PlanPackages(Context::Background(), foreign, false, 0).value();
  PackageManifest inner = testing_support::ManifestFor(1, 3, false);
  inner.archiveId = checkpoint.id;
  const std::string path = work + "/" + kPackageFolder + "/" + checkpoint.completed[0].name;
  ASSERT_EQ(::unlink(path.c_str()), 0);
  auto forged = WritePackage(Context::Background(), foreign, planned[0], kDefaultPackageLimit, inner, path,
                             job.Options());
  foreign.Close();
  ASSERT_THAT(forged, IsOk());
  checkpoint.completed[0] = *forged;
  ASSERT_TRUE(SaveCheckpoint(SystemStorage(), work, checkpoint));

  Recorder rec;
  auto resumed = ResumeCreation(rec.ctx, SystemStorage(), work, job.secret(), job.programs(), rec.Func());
  ASSERT_THAT(resumed, IsOk());
  EXPECT_TRUE(rec.Saw("Vytváram balík 1/3"));
  EXPECT_FALSE(rec.Saw("Vytváram balík 2/3"));
  EXPECT_NE(resumed->manifest.packages[0].sha256, forged->sha256);
  EXPECT_EQ(resumed->manifest.packages[1].sha256, checkpoint.completed[1].sha256);
  job.ExpectFinished(false);
}

// A damaged, deleted or re-keyed recorded package is written again. The
// re-keyed one carries another salt in its header (so the derivation made
// ahead for it is of that salt) and has the recorded size.
TEST_F(CreationJobTest, DamagedOrDeletedRecordedPackagesAreWrittenAgain) {
  enum class Change { kDamaged, kDeleted, kOtherSalt };
  for (Change change : {Change::kDamaged, Change::kDeleted, Change::kOtherSalt}) {
    SCOPED_TRACE(static_cast<int>(change));
    JobFixture job(true);
    const std::string work = InterruptedJob(job);
    ASSERT_FALSE(work.empty());
    const CreationCheckpoint recorded = ReadCheckpoint(work).value();
    const std::string package = InWorkFolder(work, std::string(kPackageFolder) + "/" + recorded.completed[0].name);
    if (change == Change::kDeleted) {
      ASSERT_EQ(::unlink(package.c_str()), 0);
    } else if (change == Change::kDamaged) {
      EditInPlace(package);
    } else {
      std::string data = ReadFile(package);
      const size_t at = data.find("-> scrypt ") + 12;
      data[at] = data[at] == 'A' ? 'B' : 'A';
      ASSERT_EQ(::unlink(package.c_str()), 0);
      WriteFile(package, data);
    }
    Recorder rec;
    auto resumed = ResumeCreation(rec.ctx, SystemStorage(), work, job.secret(), job.programs(), rec.Func());
    ASSERT_THAT(resumed, IsOk());
    EXPECT_TRUE(rec.Saw("Vytváram balík 1/3"));
    EXPECT_FALSE(rec.Saw("Vytváram balík 2/3"));
    // A new encryption: new bytes, and the new digest replaced the old row.
    EXPECT_NE(resumed->manifest.packages[0].sha256, recorded.completed[0].sha256);
    EXPECT_EQ(resumed->manifest.packages[1].sha256, recorded.completed[1].sha256);
    job.ExpectFinished(false);
  }
}

// A job stopped after its packages were moved into the disc folders of its
// output gets them back by rename: nothing is written again, the published
// packages are the very files first written (same inodes), and the archive
// is verified. A package damaged there is written again; one found both in
// the package folder and in the output is kept from the package folder.
TEST_F(CreationJobTest, PackagesMovedIntoTheOutputAreReclaimedOnResumption) {
  enum class Left { kIntact, kDamaged, kInBothFolders };
  for (Left left : {Left::kIntact, Left::kDamaged, Left::kInBothFolders}) {
    SCOPED_TRACE(static_cast<int>(left));
    JobFixture job(true);
    const std::string work = InterruptedJob(job, "Pripravujem referenciu – sada 1/2, disk 1/1");
    ASSERT_FALSE(work.empty());
    const CreationCheckpoint recorded = ReadCheckpoint(work).value();
    ASSERT_EQ(recorded.completed.size(), 3u);
    const std::string packages = InWorkFolder(work, kPackageFolder);
    const std::string moved = InWorkFolder(work, std::string(kOutputFolder) + "/disk01/ARCHIV");
    EXPECT_TRUE(EntryNames(packages).empty());
    std::map<std::string, ino_t> inodes;
    for (const PackageInfo& row : recorded.completed) {
      struct stat st;
      ASSERT_EQ(::stat((moved + "/" + row.name).c_str(), &st), 0) << row.name;
      inodes[row.name] = st.st_ino;
    }
    const std::string second = recorded.completed[1].name;
    if (left == Left::kDamaged) EditInPlace(moved + "/" + second);
    if (left == Left::kInBothFolders) {
      ASSERT_EQ(::link((moved + "/" + second).c_str(), (packages + "/" + second).c_str()), 0);
    }

    Recorder rec;
    auto resumed = ResumeCreation(rec.ctx, SystemStorage(), work, job.secret(), job.programs(), rec.Func());
    ASSERT_THAT(resumed, IsOk());
    EXPECT_FALSE(rec.Saw("Vytváram balík 1/3"));
    EXPECT_EQ(rec.Saw("Vytváram balík 2/3"), left == Left::kDamaged);
    EXPECT_FALSE(rec.Saw("Vytváram balík 3/3"));
    for (size_t i = 0; i < 3; ++i) {
      const PackageInfo& row = recorded.completed[i];
      const bool rewritten = i == 1 && left == Left::kDamaged;
      // A rewritten package has a new encryption; its inode number may be
      // the freed one again.
      EXPECT_EQ(resumed->manifest.packages[i].sha256 == row.sha256, !rewritten) << row.name;
      struct stat st;
      ASSERT_EQ(::stat((job.published() + "/disk01/ARCHIV/" + row.name).c_str(), &st), 0) << row.name;
      if (!rewritten) {
        EXPECT_EQ(st.st_ino, inodes[row.name]) << row.name;
      }
    }
    EXPECT_FALSE(Exists(work));
    job.ExpectFinished(false);
  }
}

// Every file below `folder` with its content, to show that nothing changed.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path().string());
  }
  return files;
}

// The password of a PRIVATE job is proven before anything changes: a wrong
// one is refused with the wrong-password error whether packages are kept,
// one is damaged or none was recorded yet, also in a work folder of the
// earlier build that has no password check; the right one finishes.
TEST_F(CreationJobTest, WrongPasswordIsRefusedBeforeAnythingChanges) {
  struct Case {
    const char* name;
    const char* stopAt;
    bool damageFirst;   // package 1 damaged in the package folder
    bool earlierBuild;  // no password check in the work folder
  };
  const Case cases[] = {
      {"packages kept", "Vytváram balík 3/3", false, false},
      {"first package damaged", "Vytváram balík 3/3", true, false},
      {"no package recorded", "Vytváram balík 1/3", false, false},
      {"earlier build, first package damaged", "Vytváram balík 3/3", true, true},
      {"earlier build, no package recorded", "Vytváram balík 1/3", false, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    JobFixture job(true);
    const std::string work = InterruptedJob(job, tc.stopAt);
    ASSERT_FALSE(work.empty());
    const std::string check = InWorkFolder(work, kPasswordCheckFile);
    ASSERT_TRUE(Exists(check));
    if (tc.earlierBuild) {
      ASSERT_EQ(::unlink(check.c_str()), 0);
    }
    const std::string first = InWorkFolder(work, std::string(kPackageFolder) + "/archive-000000001.tar.age");
    if (tc.damageFirst) EditInPlace(first);
    const auto before = Snapshot(work);

    auto wrong = ResumeCreation(Context::Background(), SystemStorage(), work, creationtest::Secret("nesprávne heslo"),
                                job.programs(), {});
    ASSERT_FALSE(wrong);
    const bool unprovable = tc.earlierBuild && std::string(tc.stopAt) == "Vytváram balík 1/3";
    if (unprovable) {
      // Nothing can prove a password typed once: the screens ask twice.
      EXPECT_TRUE(IsError(wrong.error(), PasswordNotConfirmed())) << wrong.error().text();
    } else {
      EXPECT_TRUE(IsError(wrong.error(), WrongPasswordError())) << wrong.error().text();
    }
    EXPECT_EQ(Snapshot(work), before);
    EXPECT_FALSE(Exists(job.published()));

    auto right = ResumeCreation(Context::Background(), SystemStorage(), work, job.secret(), job.programs(), {},
                                /*passwordConfirmed=*/unprovable);
    ASSERT_THAT(right, IsOk());
    job.ExpectFinished(false);
  }
}

// A work folder of the earlier build with nothing to prove the password
// gets its check from the password typed twice; from then on a wrong one
// is refused.
TEST_F(CreationJobTest, EarlierWorkFolderGetsItsPasswordCheckOnceConfirmed) {
  JobFixture job(true);
  const std::string work = InterruptedJob(job, "Vytváram balík 1/3");
  ASSERT_FALSE(work.empty());
  const std::string check = InWorkFolder(work, kPasswordCheckFile);
  ASSERT_EQ(::unlink(check.c_str()), 0);
  Recorder rec;
  rec.stopAt = "Vytváram balík 1/3";
  auto confirmed =
      ResumeCreation(rec.ctx, SystemStorage(), work, job.secret(), job.programs(), rec.Func(), /*passwordConfirmed=*/true);
  ASSERT_FALSE(confirmed);
  EXPECT_TRUE(IsError(confirmed.error(), OperationCanceled()));
  EXPECT_TRUE(Exists(check));
  auto wrong = ResumeCreation(Context::Background(), SystemStorage(), work, creationtest::Secret("iné heslo"),
                              job.programs(), {}, /*passwordConfirmed=*/true);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(IsError(wrong.error(), WrongPasswordError()));
  ASSERT_TRUE(ResumeCreation(Context::Background(), SystemStorage(), work, job.secret(), job.programs(), {}));
  job.ExpectFinished(false);
}

// A checkpoint is trusted only in the work folder that made it, and a job
// removes only what it made.
TEST_F(CreationJobTest, ResumptionOwnsOnlyItsWorkFolder) {
  // An operator's backup beside their own files: refused, nothing removed.
  {
    JobFixture job(false);
    const std::string work = InterruptedJob(job);
    ASSERT_FALSE(work.empty());
    const std::string backup = job.out() + "/zaloha";
    std::filesystem::copy(work, backup, std::filesystem::copy_options::recursive);
    WriteFile(backup + "/moje-dokumenty.txt", "vlastné");
    const auto before = Snapshot(backup);
    auto resumed = ResumeCreation(Context::Background(), SystemStorage(), backup, Password(), job.programs(), {});
    ASSERT_FALSE(resumed);
    EXPECT_EQ(resumed.error().text(), kCheckpointUnverified);
    EXPECT_EQ(Snapshot(backup), before);
    // The real work folder still resumes; the backup stays as it is.
    ASSERT_TRUE(ResumeCreation(Context::Background(), SystemStorage(), work, Password(), job.programs(), {}));
    EXPECT_EQ(Snapshot(backup), before);
  }
  // A work folder of the earlier build (its MAC without the folder's name)
  // resumes, and its next save writes the current form.
  {
    JobFixture job(false);
    const std::string work = InterruptedJob(job);
    ASSERT_FALSE(work.empty());
    for (const char* name : {kCheckpointFile, kPreviousCheckpointFile}) {
      const std::string path = InWorkFolder(work, name);
      CreationCheckpoint c = JsonStrict<CreationCheckpoint>(ReadFile(path)).value();
      c.mac = CheckpointMAC(c, "").value();
      ASSERT_EQ(::unlink(path.c_str()), 0);
      WriteFile(path, EncodeJSON(c, true).value() + "\n");
    }
    ASSERT_TRUE(ReadCheckpoint(work));
    ASSERT_TRUE(ResumeCreation(Context::Background(), SystemStorage(), work, Password(), job.programs(), {}));
    EXPECT_FALSE(Exists(work));
    job.ExpectFinished(false);
  }
  // A file of the operator inside the work folder survives a finished job,
  // which says so and names it.
  {
    JobFixture job(false);
    const std::string work = InterruptedJob(job);
    ASSERT_FALSE(work.empty());
    WriteFile(work + "/moje.txt", "vlastné");
    auto resumed = ResumeCreation(Context::Background(), SystemStorage(), work, Password(), job.programs(), {});
    ASSERT_FALSE(resumed);
    EXPECT_EQ(CauseText(resumed), "Archív bol dokončený, ale pracovný stav ostal v " + work +
                                      ": V pracovnom priečinku \"" + work +
                                      "\" ostali položky, ktoré príprava nevytvorila, a preto ich neodstránila: "
                                      "\"moje.txt\". Presuňte ich inam a prázdny priečinok odstráňte");
    ASSERT_NE(AsError<PublishedWithWorkFolder>(resumed.error()), nullptr);
    EXPECT_NE(AsError<ForeignWorkEntries>(resumed.error()), nullptr);
    // The operator reads that the archive is done, not that it waits to be resumed.
    EXPECT_TRUE(resumed.error().text().starts_with("Archív je dokončený a uložený v priečinku " + job.published() +
                                                   "; môžete ho použiť."))
        << resumed.error().text();
    EXPECT_EQ(EntryNames(work), std::vector<std::string>{"moje.txt"});
    EXPECT_EQ(ReadFile(work + "/moje.txt"), "vlastné");
    job.ExpectFinished(false);
  }
}

TEST_F(CreationJobTest, ChangedSourcesStopTheJob) {
  const std::string changed = "Obsah zdrojových súborov sa zmenil";
  const std::string renamed = "Zdrojové súbory alebo názvy sa zmenili; rozpracovanú úlohu nemožno zamieňať za novú";
  // Between runs, one byte with size and time kept: the digest tells.
  {
    JobFixture job(false);
    const std::string work = InterruptedJob(job);
    ASSERT_FALSE(work.empty());
    EditInPlace(job.src() + "/dokumenty/podpriecinok/c.bin");
    auto resumed = ResumeCreation(Context::Background(), SystemStorage(), work, Password(), job.programs(), {});
    EXPECT_EQ(CauseText(resumed), changed);
    ExpectUnresumable(resumed, work);
    EXPECT_TRUE(ReadCheckpoint(work));
  }
  // Between runs, a renamed file: the stamp tells.
  {
    JobFixture job(false);
    const std::string work = InterruptedJob(job);
    ASSERT_FALSE(work.empty());
    ASSERT_EQ(::rename((job.src() + "/dokumenty/a.txt").c_str(), (job.src() + "/dokumenty/b.txt").c_str()), 0);
    auto resumed = ResumeCreation(Context::Background(), SystemStorage(), work, Password(), job.programs(), {});
    EXPECT_EQ(CauseText(resumed), renamed);
    ExpectUnresumable(resumed, work);
    EXPECT_EQ(ReadCheckpoint(work).value().completed.size(), 2u);
  }
  // During the job, after its package was written, with a new time: the
  // final re-check tells, and since the job's stamp is fixed no resumption
  // can get past it.
  {
    JobFixture job(false);
    bool edited = false;
    const std::string file = job.src() + "/dokumenty/Účtovníctvo 2025.txt";
    auto result = job.Start(SystemStorage(), [&](const ProgressEvent& ev) {
      if (!edited && ev.activity == "Vytváram balík 3/3") {
        edited = true;
        WriteFile(file, ReadFile(file) + "doplnené\n");
      }
    });
    EXPECT_TRUE(CauseText(result).starts_with("Zdrojové údaje sa počas prípravy zmenili\n")) << CauseText(result);
    ASSERT_EQ(job.WorkFolders().size(), 1u);
    ExpectUnresumable(result, job.WorkFolders().front());
    EXPECT_FALSE(Exists(job.published()));
    EXPECT_EQ(ReadCheckpoint(job.WorkFolders().front()).value().completed.size(), 3u);
  }
  // During the job, in place with size and time kept, after the file was
  // packed: the packages hold what the digest saw, which the archive gives
  // back (the change is not the archive's).
  {
    JobFixture job(false);
    const std::string file = job.src() + "/dokumenty/Účtovníctvo 2025.txt";
    const std::string packed = ReadFile(file);
    bool edited = false;
    auto result = job.Start(SystemStorage(), [&](const ProgressEvent& ev) {
      if (!edited && ev.activity == "Vytváram balík 3/3") {
        edited = true;
        EditInPlace(file);
      }
    });
    ASSERT_THAT(result, IsOk());
    EditInPlace(file);  // the same byte again: back to what was packed, time kept
    ASSERT_EQ(ReadFile(file), packed);
    job.ExpectFinished(false);
  }
  // The work folder moved into a selected folder: its output location
  // lies inside a source.
  {
    JobFixture job(false);
    const std::string work = InterruptedJob(job);
    ASSERT_FALSE(work.empty());
    const std::string moved = job.src() + "/dokumenty/" + std::string(BaseName(work));
    ASSERT_EQ(::rename(work.c_str(), moved.c_str()), 0);
    auto resumed = ResumeCreation(Context::Background(), SystemStorage(), moved, Password(), job.programs(), {});
    ExpectUnresumable(resumed, moved);
    EXPECT_TRUE(ReadCheckpoint(moved));
  }
}

// A job that can never be resumed may be removed on the operator's word:
// only a real work folder, and only what the job made in it.
TEST_F(CreationJobTest, UnresumableWorkFolderIsDiscardedWithoutForeignEntries) {
  JobFixture job(true);
  const std::string work = InterruptedJob(job);
  ASSERT_FALSE(work.empty());
  const int64_t size = WorkFolderSize(work).value();
  int64_t packages = 0;
  const CreationCheckpoint recorded = ReadCheckpoint(work).value();
  for (const PackageInfo& row : recorded.completed) packages += row.sizeBytes;
  EXPECT_GT(size, packages);
  // A backup copy is no work folder: refused, untouched.
  const std::string backup = job.out() + "/zaloha";
  std::filesystem::copy(work, backup, std::filesystem::copy_options::recursive);
  auto refused = DiscardWorkFolder(SystemStorage(), backup);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), kCheckpointUnverified);
  EXPECT_TRUE(ReadFile(backup + "/" + kCheckpointFile).size() > 0);
  // The work folder goes; a file of the operator in it stays and is named.
  WriteFile(work + "/moje.txt", "vlastné");
  auto discarded = DiscardWorkFolder(SystemStorage(), work);
  ASSERT_FALSE(discarded);
  EXPECT_NE(discarded.error().text().find("\"moje.txt\""), std::string::npos) << discarded.error().text();
  EXPECT_EQ(EntryNames(work), std::vector<std::string>{"moje.txt"});
  ASSERT_EQ(::unlink((work + "/moje.txt").c_str()), 0);
  ASSERT_EQ(::rmdir(work.c_str()), 0);
  EXPECT_FALSE(Exists(job.published()));
}

TEST_F(CreationJobTest, AnExistingResultIsNeverReplaced) {
  JobFixture job(false);
  // Another job's result already stands in the output location.
  JobFixture other(false);
  ASSERT_TRUE(other.Start(SystemStorage()));
  ASSERT_EQ(::rename(other.published().c_str(), job.published().c_str()), 0);
  const std::string foreignManifest = ReadFile(job.published() + "/manifest.json");
  const auto foreignNames = EntryNames(job.published());
  auto first = job.Start(SystemStorage());
  EXPECT_EQ(CauseText(first), "Výsledný priečinok tejto požiadavky už existuje. Nič sa neprepíše");
  EXPECT_EQ(EntryNames(job.published()), foreignNames);
  ASSERT_EQ(job.WorkFolders().size(), 1u);
  const std::string work = job.WorkFolders().front();
  EXPECT_TRUE(Exists(InWorkFolder(work, kOutputFolder)));

  // Resuming now meets that result: it belongs to another job.
  auto resumed = ResumeCreation(Context::Background(), SystemStorage(), work, Password(), job.programs(), {});
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error().text(), "Existujúci výsledok patrí inej príprave: \"" + job.published() +
                                        "\". Presuňte existujúci priečinok VELLORAN inam a pokračujte v príprave "
                                        "znova.");
  EXPECT_EQ(ReadFile(job.published() + "/manifest.json"), foreignManifest);
  EXPECT_TRUE(ReadCheckpoint(work));

  // Once the operator moved it away, resuming publishes this job.
  ASSERT_EQ(::rename(job.published().c_str(), other.published().c_str()), 0);
  ASSERT_TRUE(ResumeCreation(Context::Background(), SystemStorage(), work, Password(), job.programs(), {}));
  EXPECT_EQ(ReadFile(other.published() + "/manifest.json"), foreignManifest);
  job.ExpectFinished(false);
}

TEST_F(CreationJobTest, PublishedResultWithLeftWorkFolderIsRecovered) {
  JobFixture job(false);
  // Every change of the job once, to find the first removal of a file of
  // the work folder after publishing, then fail exactly that one.
  FaultStorage counter;
  ASSERT_TRUE(job.Start(counter));
  job.Reset();
  bool afterPublishing = false;
  int64_t removal = 0;
  std::string removed;
  for (size_t i = 0; i < counter.log().size(); ++i) {
    const std::string& change = counter.log()[i];
    if (change.starts_with("rename ") && change.ends_with(std::string("/") + kOutputFolder)) afterPublishing = true;
    if (afterPublishing && removal == 0 && change.starts_with("remove ")) {
      removal = static_cast<int64_t>(i) + 1;
      // Relative to the work folder, whose name differs between jobs.
      const size_t work = change.find(kWorkFolderPrefix);
      removed = work == std::string::npos ? change : change.substr(change.find('/', work));
    }
  }
  ASSERT_GT(removal, 0);
  FaultStorage fs;
  fs.Arm(FaultStorage::Fault::kIoError, removal);
  auto result = job.Start(fs);
  ASSERT_FALSE(result);
  ASSERT_EQ(job.WorkFolders().size(), 1u);
  const std::string work = job.WorkFolders().front();
  EXPECT_EQ(CauseText(result), "Archív bol dokončený, ale pracovný stav ostal v " + work + ": remove " + work +
                                   removed + ": input/output error");
  const auto* published = AsError<PublishedWithWorkFolder>(result.error());
  ASSERT_NE(published, nullptr);
  EXPECT_EQ(published->result.output, job.published());
  EXPECT_EQ(published->result.manifest.packageCount, 3);
  // The screens tell the operator to resume; that checks the published
  // result against its reference and removes the work folder.
  auto resumed = ResumeCreation(Context::Background(), SystemStorage(), work, Password(), job.programs(), {});
  ASSERT_THAT(resumed, IsOk());
  EXPECT_EQ(resumed->manifest, published->result.manifest);
  EXPECT_FALSE(Exists(work));
  job.ExpectFinished(false);

  // A published result that no longer passes its check is not accepted.
  JobFixture damaged(false);
  FaultStorage again;
  again.Arm(FaultStorage::Fault::kIoError, removal);
  ASSERT_FALSE(damaged.Start(again));
  const std::string left = damaged.WorkFolders().front();
  EditInPlace(damaged.published() + "/sada02/disk01/README.txt");
  auto refused = ResumeCreation(Context::Background(), SystemStorage(), left, Password(), damaged.programs(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Dokončený výstup po výpadku neprešiel kontrolou: \"" + damaged.published() +
                                        "\". Presuňte tento priečinok VELLORAN inam a pokračujte v príprave znova; "
                                        "príprava ho zostaví nanovo zo zdrojových súborov, ktoré sa nesmú zmeniť.");
  EXPECT_TRUE(ReadCheckpoint(left));

  // A file of the operator in the work folder keeps it there also when the
  // resumption finds the published result: still told as a finished
  // archive, the file named. What the job made is gone, so only the
  // operator's file was in the way: moved away, the empty folder goes.
  JobFixture foreign(false);
  FaultStorage third;
  third.Arm(FaultStorage::Fault::kIoError, removal);
  ASSERT_FALSE(foreign.Start(third));
  const std::string kept = foreign.WorkFolders().front();
  WriteFile(kept + "/moje.txt", "vlastné");
  auto refusedToLeave =
      ResumeCreation(Context::Background(), SystemStorage(), kept, Password(), foreign.programs(), {});
  ASSERT_FALSE(refusedToLeave);
  const Error& err = refusedToLeave.error();
  ASSERT_NE(AsError<UnfinishedJob>(err), nullptr);
  ASSERT_NE(AsError<PublishedWithWorkFolder>(err), nullptr);
  EXPECT_EQ(AsError<PublishedWithWorkFolder>(err)->result.output, foreign.published());
  EXPECT_NE(AsError<ForeignWorkEntries>(err), nullptr);
  EXPECT_TRUE(err.text().starts_with("Archív je dokončený a uložený v priečinku " + foreign.published()))
      << err.text();
  EXPECT_NE(err.text().find("\"moje.txt\""), std::string::npos) << err.text();
  EXPECT_EQ(EntryNames(kept), std::vector<std::string>{"moje.txt"});
  ASSERT_EQ(::unlink((kept + "/moje.txt").c_str()), 0);
  EXPECT_EQ(::rmdir(kept.c_str()), 0);
  foreign.ExpectFinished(false);
}

// Too little free space for the job's peak stops it before it starts, and
// a resumption before it changes anything; the message names the folder,
// the need and what is free.
TEST_F(CreationJobTest, TooLittleFreeSpaceIsRefusedBeforeTheJobChangesAnything) {
  JobFixture job(false);
  SourcePlan plan = job.Plan().value();
  const int64_t peak = JobPeakSpace(Context::Background(), plan, job.Options()).value();
  plan.Close();
  // Three packages, each on the discs of both sets.
  EXPECT_GT(peak, 3 * job.Options().sets * 16000);
  SetFreeSpaceQueryForTesting([](const std::string&) -> Result<int64_t> { return 1000; });
  auto started = job.Start(SystemStorage());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "Na disku s priečinkom \"" + job.out() + "\" nie je dosť miesta: príprava potrebuje "
                                    "ešte " + FormatBytes(peak) + ", voľných je len 1.00 kB (1000 bajtov). Uvoľnite "
                                    "miesto na tomto disku alebo zvoľte priečinok na inom disku a skúste to znova.");
  EXPECT_TRUE(job.WorkFolders().empty());
  SetFreeSpaceQueryForTesting({});

  const std::string work = InterruptedJob(job);
  ASSERT_FALSE(work.empty());
  const auto before = Snapshot(work);
  const int64_t held = WorkFolderSize(work).value();
  SetFreeSpaceQueryForTesting([&](const std::string&) -> Result<int64_t> { return peak - held - 1; });
  auto resumed = ResumeCreation(Context::Background(), SystemStorage(), work, Password(), job.programs(), {});
  ASSERT_FALSE(resumed);
  EXPECT_NE(resumed.error().text().find("nie je dosť miesta"), std::string::npos) << resumed.error().text();
  EXPECT_EQ(Snapshot(work), before);
  // Exactly the peak less what the work folder holds is enough.
  SetFreeSpaceQueryForTesting([&](const std::string&) -> Result<int64_t> { return peak - held; });
  auto enough = ResumeCreation(Context::Background(), SystemStorage(), work, Password(), job.programs(), {});
  SetFreeSpaceQueryForTesting({});
  ASSERT_THAT(enough, IsOk());
  job.ExpectFinished(false);
}

TEST_F(CreationJobTest, StartRefusesBadRequestsBeforeAnythingIsCreated) {
  JobFixture job(false);
  SourcePlan plan = job.Plan().value();
  CreationOptions options = job.Options();
  options.medium = "cd";
  auto r = CreateResumableJob(Context::Background(), SystemStorage(), plan, {}, 0, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Vyberte archivačné médium");
  options = job.Options();
  options.approvedNames = false;
  plan.changes.push_back(NameChange{"/a", "a:b", "a_b", "dôvod"});
  r = CreateResumableJob(Context::Background(), SystemStorage(), plan, {}, 0, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Úpravy názvov neboli schválené");
  options.approvedNames = true;
  options.password = creationtest::Secret("heslo");
  r = CreateResumableJob(Context::Background(), SystemStorage(), plan, {}, 0, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "STANDARD nepoužíva heslo");
  EXPECT_TRUE(EntryNames(job.out()).empty());
  plan.Close();

  // A folder without a checkpoint is not a job; nothing in it changes.
  const std::string other = job.out() + "/iny";
  ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
  WriteFile(other + "/subor", "x");
  auto resumed = ResumeCreation(Context::Background(), SystemStorage(), other, Password(), job.programs(), {});
  ASSERT_FALSE(resumed);
  EXPECT_EQ(resumed.error().text(), kCheckpointUnverified);
  EXPECT_EQ(EntryNames(other), std::vector<std::string>{"subor"});
}

TEST_F(CreationJobTest, PackageLimitOf8192IsCheckedBeforeAnyPackageIsWritten) {
  EXPECT_TRUE(CheckPackageCount(8192));
  auto over = CheckPackageCount(8193);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "Počet balíkov prekračuje limit webu");

  // A sparse file cut into 8193 parts at the smallest package limit.
  JobFixture job(false);
  const std::string big = job.src() + "/riedky.bin";
  auto partSize = [&](int64_t size) -> int64_t {
    ::unlink(big.c_str());
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    SourcePlan plan = PreparePortableSources(Context::Background(), {big}, job.out(), {}).value();
    auto packages = PlanPackages(Context::Background(), plan, false, creationtest::kSmallLimit).value();
    plan.Close();
    EXPECT_GT(packages.size(), 1u);
    return packages.front().entries.front().part->sizeBytes;
  };
  const int64_t part = partSize(1 << 20);
  ASSERT_EQ(partSize(8193 * part), part);
  SourcePlan plan = PreparePortableSources(Context::Background(), {big}, job.out(), {}).value();
  ASSERT_EQ(PlanPackages(Context::Background(), plan, false, creationtest::kSmallLimit).value().size(), 8193u);
  Recorder rec;
  auto result = CreateResumableJob(rec.ctx, SystemStorage(), plan, rec.Func(), 0, job.Options());
  plan.Close();
  EXPECT_EQ(CauseText(result), "Počet balíkov prekračuje limit webu");
  EXPECT_FALSE(rec.Saw("Overujem zdrojové údaje"));
  ASSERT_EQ(job.WorkFolders().size(), 1u);
  EXPECT_FALSE(Exists(InWorkFolder(job.WorkFolders().front(), kPackageFolder)));
}

// Two processes resume the same work folder: the second is turned away at
// once; once the first has stopped, the job can be resumed again.
TEST_F(CreationJobTest, SecondProcessOnTheSameJobIsTurnedAway) {
  JobFixture job(false);
  const std::string work = InterruptedJob(job);
  ASSERT_FALSE(work.empty());
  int toParent[2], toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The first window: resumes and, while working, lets the parent try,
    // then is cancelled.
    Context ctx = Context::New();
    bool told = false;
    auto r = ResumeCreation(ctx, SystemStorage(), work, Password(), job.programs(), [&](const ProgressEvent& ev) {
      // The lock is held from the source digest on.
      if (told || ev.activity != "Overujem zdroje rozpracovanej úlohy") return;
      told = true;
      char c = 'w';
      (void)!::write(toParent[1], &c, 1);
      (void)!::read(toChild[0], &c, 1);
      ctx.Cancel();
    });
    ::_exit(!r && IsError(r.error(), OperationCanceled()) ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(::read(toParent[0], &c, 1), 1);
  auto second = ResumeCreation(Context::Background(), SystemStorage(), work, Password(), job.programs(), {});
  EXPECT_EQ(CauseText(second), "Na tejto príprave už pracuje iné okno programu");
  ASSERT_EQ(::write(toChild[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
  auto third = ResumeCreation(Context::Background(), SystemStorage(), work, Password(), job.programs(), {});
  ASSERT_THAT(third, IsOk());
  job.ExpectFinished(false);
}

}  // namespace
}  // namespace velloran
