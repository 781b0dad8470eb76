/*
 * These tests run the work folder functions on real temporary folders, and check the validation of
 * creation options and the error of a stopped job. Most go through SystemStorage; where a power
 * cut or the order of the steps matters, a FaultStorage takes its place and its log is compared.
 * FullWorkFolder builds the starting state that the two tests of RemoveWorkFolder share, with one
 * entry of each kind a job makes. The error texts are compared in full, so a change of wording in
 * the code has to be made here as well.
 */
#include "create/work_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fault_storage_testing.h"
#include "create/creation_checkpoint.h"
#include "create/job_options.h"
#include "create/unfinished_job.h"
#include "testing/file_test_support.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::TempDir;
using testing_support::WriteFile;

bool Exists(const std::string& path) {
  // lstat makes a link count as existing even when its target is gone.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Success becomes the empty string, so an expected "" in a table means that the call has to
// succeed.
std::string TextOf(const Status& s) { return s ? "" : s.error().text(); }

Password Pw(std::string text) { return Password(text); }

TEST(WorkFolderTest, CreatesPrivateNumberedFoldersThatSurviveAPowerCut) {
  TempDir dir;
  FaultStorage fs;
  const std::string a = CreateWorkFolder(fs, dir.path()).value();
  const std::string b = CreateWorkFolder(fs, dir.path()).value();
  EXPECT_NE(a, b);
  // The 1 skips the slash between the folder and the name.
  const std::string name = a.substr(dir.path().size() + 1);
  ASSERT_EQ(name.rfind(kWorkFolderPrefix, 0), 0u);
  // sizeof counts the closing NUL of the prefix, so one less is its length: 24 - 1 = 23 is the
  // index of the first digit, and everything from there on has to be a digit.
  EXPECT_EQ(name.find_first_not_of("0123456789", sizeof kWorkFolderPrefix - 1), std::string::npos);
  struct stat st;
  ASSERT_EQ(::lstat(a.c_str(), &st), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so the mode has to be
  // exactly 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Nothing is synced by the test itself: the folders depend on CreateWorkFolder having synced the
  // destination before it returned.
  ASSERT_TRUE(fs.CutPower());
  EXPECT_TRUE(Exists(a));
  EXPECT_TRUE(Exists(b));
}

TEST(WorkFolderTest, LockIsExclusiveAndReleasedByClosing) {
  TempDir dir;
  auto first = AcquireWorkLock(SystemStorage(), dir.path());
  ASSERT_THAT(first, IsOk());
  // flock belongs to the open file, so a second open in this process is
  // turned away exactly like another process.
  auto second = AcquireWorkLock(SystemStorage(), dir.path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), kWorkLockedMessage);
  ASSERT_TRUE((*first)->Close());
  EXPECT_TRUE(AcquireWorkLock(SystemStorage(), dir.path()));

  TempDir other;
  // A folder in the place of the lock file has to be refused by the type check, with its own
  // message and not the one for a lock that is held.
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
  // The second call meets the folder made by the first and covers the EEXIST branch that accepts a
  // real folder.
  EXPECT_TRUE(SafeWorkDirectory(st, dir / "new"));
  EXPECT_EQ(TextOf(SafeWorkDirectory(st, dir / "file")), "Neplatný pracovný adresár");
  // The link leads to a real folder, so this would succeed if the check followed links.
  EXPECT_EQ(TextOf(SafeWorkDirectory(st, dir / "link")), "Neplatný pracovný adresár");

  EXPECT_TRUE(RemoveOwnedFile(st, dir / "missing"));
  // Neither entry may be removed by the refusal: both are used again below, where RemoveWorkOutput
  // refuses the link and removes the folder with its content.
  for (const char* name : {"folder", "link"}) {
    EXPECT_EQ(TextOf(RemoveOwnedFile(st, dir / name)),
              "Neplatná položka pracovného priečinka: \"" + (dir / name) +
                  "\". Na jej mieste príprava očakáva svoj vlastný súbor; presuňte ju inam a pokračujte v príprave "
                  "znova.");
  }
  EXPECT_TRUE(RemoveOwnedFile(st, dir / "file"));
  EXPECT_FALSE(Exists(dir / "file"));

  EXPECT_TRUE(RemoveWorkOutput(st, dir / "missing"));
  EXPECT_EQ(TextOf(RemoveWorkOutput(st, dir / "link")), "Neplatný pracovný výstup");
  // The file behind the link shows that the refused removal did not reach through it.
  EXPECT_TRUE(Exists(outside / "keep"));
  EXPECT_TRUE(RemoveWorkOutput(st, dir / "folder"));
  EXPECT_FALSE(Exists(dir / "folder"));
}

// A work folder with every entry a job makes.
std::string FullWorkFolder(const TempDir& dir) {
  // The folder is built through SystemStorage, not through the storage under test, so that the log
  // of a FaultStorage holds only the steps of the removal.
  const std::string work = CreateWorkFolder(SystemStorage(), dir.path()).value();
  for (const char* sub : {kPackageFolder, kOutputFolder}) {
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns a string.
    EXPECT_TRUE(SafeWorkDirectory(SystemStorage(), InWorkFolder(work, sub)));
  }
  WriteFile(InWorkFolder(work, "vystup/ARCHIV"), "x");
  // One package of each accepted ending, so that both forms of IsPackageFileName are met by the
  // removal.
  WriteFile(InWorkFolder(work, "baliky/archive-000000001.tar.age"), "p");
  WriteFile(InWorkFolder(work, "baliky/archive-000000002.tar"), "p");
  for (const char* name : {kCheckpointFile, kPreviousCheckpointFile, kNewCheckpointFile, kPasswordCheckFile,
                           kLockFile}) {
    WriteFile(InWorkFolder(work, name), "{}");
  }
  return work;
}

TEST(WorkFolderTest, RemovalKeepsTheCheckpointUntilEverythingElseOfTheJobIsGone) {
  TempDir dir;
  const std::string work = FullWorkFolder(dir);
  FaultStorage fs;
  ASSERT_TRUE(RemoveWorkFolder(fs, work));
  EXPECT_FALSE(Exists(work));
  // The current checkpoint goes after the packages, the output and the
  // other checkpoint files; only the check, the lock and the folder follow.
  const auto& log = fs.log();
  const auto current = std::find(log.begin(), log.end(), "remove " + InWorkFolder(work, kCheckpointFile));
  // This has to stop the test: if the entry were missing, `current + 1` below would lie past the
  // end of the log.
  ASSERT_NE(current, log.end());
  std::vector<std::string> after(current + 1, log.end());
  // The whole rest of the log is compared, so a package, output or other checkpoint file removed
  // after the current checkpoint would show up here as an extra line. The sync of the parent has
  // to come last.
  EXPECT_EQ(after, (std::vector<std::string>{"remove " + InWorkFolder(work, kPasswordCheckFile),
                                             "remove " + InWorkFolder(work, kLockFile), "remove " + work,
                                             "sync-folder " + dir.path()}));
}

// Only what a job makes is removed: anything else in the work folder or
// its package folder keeps the folder, and the error names what is left.
TEST(WorkFolderTest, RemovalLeavesForeignEntriesAndNamesThem) {
  struct Case {
    const char* name;
    std::vector<std::string> foreign;  // files, relative to the work folder
    std::string left;                  // as listed in the error
  };
  // The third row shows that a package name protects or condemns nothing outside "baliky": the
  // file stays, and the list names just "zaloha", because LeftEntries looks inside no other
  // folder.
  const std::vector<Case> cases = {
      {"a file of the operator", {"moje.txt"}, "\"moje.txt\""},
      {"a file among the packages", {"baliky/poznamky.txt"}, "\"baliky/poznamky.txt\""},
      {"a package name in a subfolder", {"zaloha/archive-000000001.tar"}, "\"zaloha\""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    const std::string work = FullWorkFolder(dir);
    for (const std::string& rel : tc.foreign) {
      // The parent is made for the row that needs a new folder. For "moje.txt" it is the work
      // folder and for "baliky/poznamky.txt" the package folder; both exist already, so the
      // failure of mkdir is expected and not checked.
      const std::string path = InWorkFolder(work, rel);
      ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0700);
      WriteFile(path, "own");
    }
    auto removed = RemoveWorkFolder(SystemStorage(), work);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text(), "V pracovnom priečinku \"" + work +
                                          "\" ostali položky, ktoré príprava nevytvorila, a preto ich neodstránila: " +
                                          tc.left + ". Presuňte ich inam a prázdny priečinok odstráňte");
    // The refusal comes only at the last step: the foreign files are untouched, while the entries
    // of the job, even the package lying beside a foreign file, are gone.
    for (const std::string& rel : tc.foreign) EXPECT_TRUE(Exists(InWorkFolder(work, rel))) << rel;
    for (const char* name : {kCheckpointFile, kLockFile, kOutputFolder, "baliky/archive-000000001.tar.age"}) {
      EXPECT_FALSE(Exists(InWorkFolder(work, name))) << name;
    }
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
  // Each row changes valid options, and "" expects them to be accepted. 0 and 20 sets pass while
  // -1 and 21 fail, which fixes both ends of the range. The row "private, sets first" breaks two
  // rules at once, 99 sets and a missing confirmation, and expects the message about the sets.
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
    // Fresh options for each row keep the change of one row out of the next.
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
  // The new text must not hide the kind of the cause: the cancellation is still found through the
  // wrapping error, and the folder can be read from the detail without parsing the text.
  EXPECT_TRUE(IsError(err, OperationCanceled()));
  ASSERT_NE(AsError<UnfinishedJob>(err), nullptr);
  EXPECT_EQ(AsError<UnfinishedJob>(err)->directory, "/data/.VELLORAN-rozpracovane-7");
}

}  // namespace
}  // namespace velloran
