#include "create/work_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fault_storage_testing.h"
#include "create/creation_checkpoint.h"
#include "create/job_options.h"
#include "create/unfinished_job.h"
#include "format/file_test_support.h"

namespace velloran {
namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string TextOf(const Status& s) { return s ? "" : s.error().text(); }

Password Pw(std::string text) { return Password(text); }

TEST(WorkFolderTest, CreatesPrivateNumberedFoldersThatSurviveAPowerCut) {
  TempDir dir;
  FaultStorage fs;
  const std::string a = CreateWorkFolder(fs, dir.path()).value();
  const std::string b = CreateWorkFolder(fs, dir.path()).value();
  EXPECT_NE(a, b);
  const std::string name = a.substr(dir.path().size() + 1);
  ASSERT_EQ(name.rfind(kWorkFolderPrefix, 0), 0u);
  EXPECT_EQ(name.find_first_not_of("0123456789", sizeof kWorkFolderPrefix - 1), std::string::npos);
  struct stat st;
  ASSERT_EQ(::lstat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_TRUE(fs.CutPower());
  EXPECT_TRUE(Exists(a));
  EXPECT_TRUE(Exists(b));
}

TEST(WorkFolderTest, LockIsExclusiveAndReleasedByClosing) {
  TempDir dir;
  auto first = AcquireWorkLock(SystemStorage(), dir.path());
  ASSERT_TRUE(first) << first.error().text();
  // flock belongs to the open file, so a second open in this process is
  // turned away exactly like another process.
  auto second = AcquireWorkLock(SystemStorage(), dir.path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), kWorkLockedMessage);
  ASSERT_TRUE((*first)->Close());
  EXPECT_TRUE(AcquireWorkLock(SystemStorage(), dir.path()));

  TempDir other;
  ASSERT_EQ(::mkdir((other / kLockFile).c_str(), 0700), 0);
  auto refused = AcquireWorkLock(SystemStorage(), other.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Neplatný zámok pracovnej úlohy");
}

TEST(WorkFolderTest, GuardedCreationAndRemovalRefuseForeignEntries) {
  TempDir dir;
  TempDir outside;
  WriteFile(outside / "keep", "keep");
  WriteFile(dir / "file", "x");
  ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  WriteFile(dir / "folder/inner", "x");
  Storage& st = SystemStorage();

  EXPECT_TRUE(SafeWorkDirectory(st, dir / "new"));
  EXPECT_TRUE(SafeWorkDirectory(st, dir / "new"));
  EXPECT_EQ(TextOf(SafeWorkDirectory(st, dir / "file")), "Neplatný pracovný adresár");
  EXPECT_EQ(TextOf(SafeWorkDirectory(st, dir / "link")), "Neplatný pracovný adresár");

  EXPECT_TRUE(RemoveOwnedFile(st, dir / "missing"));
  EXPECT_EQ(TextOf(RemoveOwnedFile(st, dir / "folder")), "Neplatná položka pracovného priečinka");
  EXPECT_EQ(TextOf(RemoveOwnedFile(st, dir / "link")), "Neplatná položka pracovného priečinka");
  EXPECT_TRUE(RemoveOwnedFile(st, dir / "file"));
  EXPECT_FALSE(Exists(dir / "file"));

  EXPECT_TRUE(RemoveWorkOutput(st, dir / "missing"));
  EXPECT_EQ(TextOf(RemoveWorkOutput(st, dir / "link")), "Neplatný pracovný výstup");
  EXPECT_TRUE(Exists(outside / "keep"));
  EXPECT_TRUE(RemoveWorkOutput(st, dir / "folder"));
  EXPECT_FALSE(Exists(dir / "folder"));
}

TEST(WorkFolderTest, RemovalKeepsTheCheckpointUntilTheLastChange) {
  TempDir dir;
  const std::string work = CreateWorkFolder(SystemStorage(), dir.path()).value();
  for (const char* sub : {kPackageFolder, kOutputFolder}) {
    ASSERT_TRUE(SafeWorkDirectory(SystemStorage(), InWorkFolder(work, sub)));
    WriteFile(InWorkFolder(work, std::string(sub) + "/f"), "x");
  }
  WriteFile(InWorkFolder(work, kCheckpointFile), "{}");
  WriteFile(InWorkFolder(work, kPreviousCheckpointFile), "{}");
  FaultStorage fs;
  ASSERT_TRUE(RemoveWorkFolder(fs, work));
  EXPECT_FALSE(Exists(work));
  // Every change but the recursive removal of the folder itself (and the
  // final sync of its parent) leaves the current checkpoint in place.
  const auto& log = fs.log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "remove-tree " + work);
  for (size_t i = 0; i + 2 < log.size(); ++i) {
    EXPECT_EQ(log[i].find(kCheckpointFile), std::string::npos) << log[i];
  }
}

TEST(JobOptionsTest, FirstFailingRuleDecides) {
  const std::string sets = "Neplatný počet sád alebo označenie média";
  const std::string priv = "PRIVATE vyžaduje potvrdenie upozornenia na stratu hesla a neprázdne heslo";
  struct Case {
    const char* name;
    std::function<void(CreationOptions&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"standard", [](CreationOptions&) {}, ""},
      {"sets 20", [](CreationOptions& o) { o.sets = 20; }, ""},
      {"sets 0", [](CreationOptions& o) { o.sets = 0; }, ""},
      {"sets 21", [](CreationOptions& o) { o.sets = 21; }, sets},
      {"sets -1", [](CreationOptions& o) { o.sets = -1; }, sets},
      {"label with line feed", [](CreationOptions& o) { o.productLabel = "a\nb"; }, sets},
      {"code too long", [](CreationOptions& o) { o.productCode = std::string(201, 'x'); }, sets},
      {"private", [](CreationOptions& o) { o.isPrivate = o.acknowledged = true; o.password = Pw("p"); }, ""},
      {"private unconfirmed", [](CreationOptions& o) { o.isPrivate = true; o.password = Pw("p"); }, priv},
      {"private empty password", [](CreationOptions& o) { o.isPrivate = o.acknowledged = true; }, priv},
      {"private, sets first", [](CreationOptions& o) { o.isPrivate = true; o.sets = 99; }, sets},
      {"standard with password", [](CreationOptions& o) { o.password = Pw("p"); }, "STANDARD nepoužíva heslo"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    CreationOptions o;
    o.medium = "dvd";
    o.sets = 1;
    tc.change(o);
    EXPECT_EQ(TextOf(ValidateOptions(o)), tc.want);
  }
}

TEST(UnfinishedJobTest, NamesTheFolderAndKeepsItsCause) {
  const Error err = UnfinishedJobError("/data/.VELLORAN-rozpracovane-7", OperationCanceled());
  EXPECT_EQ(err.text(),
            "Príprava nie je dokončená. Dokončené balíky ostali bezpečne rozpracované. Zvoľte Vytvoriť archív → "
            "Pokračovať v rozpracovanej príprave.\nPracovný priečinok: /data/.VELLORAN-rozpracovane-7\n"
            "context canceled");
  EXPECT_TRUE(IsError(err, OperationCanceled()));
  ASSERT_NE(AsError<UnfinishedJob>(err), nullptr);
  EXPECT_EQ(AsError<UnfinishedJob>(err)->directory, "/data/.VELLORAN-rozpracovane-7");
}

}  // namespace
}  // namespace velloran
