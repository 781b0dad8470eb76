/*
 * These tests pin down how FaultStorage imitates a disc that fails or loses power. Each one makes
 * real changes in its own temporary folder through a FaultStorage, then arms a fault or calls
 * CutPower(), and checks with plain file reads what is left. Two rules run through them: a file's
 * bytes last only if the file was synced, and its name lasts only if the folder holding it was
 * synced afterwards. The order of the sync calls is therefore the substance of each test, and
 * moving one changes the expected result.
 */
#include "testing/fault_storage_testing.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/posix/confined_dir.h"

namespace velloran {
namespace {

// A file that cannot be opened reads as an empty string, so a match with non-empty text also
// proves that the file exists.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link still counts as present.
  return ::lstat(path.c_str(), &st) == 0;
}

// Returns 0 both for success and for an error without a PathError inside, so a match with EIO
// proves a failure that carries that errno.
int ErrnoOf(const Status& s) {
  auto* pe = s ? nullptr : AsError<PathError>(s.error());
  return pe ? pe->errnum : 0;
}

class FaultStorageTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir("", "fault-storage-test-").value(); }
  // Cleans up through the system storage, so a fault armed in a test cannot get in the way.
  void TearDown() override { (void)SystemStorage().RemoveTree(dir_); }
  std::string dir_;
};

// Writes "durable" synced in a folder that is synced, then "lost" without
// either; returns the storage so the caller can cut the power.
void WriteTwoFiles(FaultStorage& fs, const std::string& dir) {
  // The ASSERT macros need a void function and leave only this helper, not the test that called
  // it.
  auto a = fs.CreateExclusive(dir + "/kept", 0600).value();
  ASSERT_TRUE(a->Write(AsBytes("synced")));
  ASSERT_TRUE(a->Sync());
  // Written after the sync, so "kept" is 11 bytes long with only the first 6 durable.
  ASSERT_TRUE(a->Write(AsBytes(" tail")));
  ASSERT_TRUE(a->Close());
  ASSERT_TRUE(fs.SyncDirectory(dir));
  // Created after the folder sync, so neither its name nor its bytes are durable yet.
  auto b = fs.CreateExclusive(dir + "/never-synced", 0600).value();
  ASSERT_TRUE(b->Write(AsBytes("gone")));
  ASSERT_TRUE(b->Close());
}

TEST_F(FaultStorageTest, PowerCutKeepsOnlyWhatWasSynced) {
  FaultStorage fs;
  WriteTwoFiles(fs, dir_);
  ASSERT_TRUE(fs.MakeDirectory(dir_ + "/unsynced-folder", 0700));
  // The file itself is synced, but its folder was never synced into dir_, so both vanish together.
  ASSERT_TRUE(WriteFileSynced(fs, dir_ + "/unsynced-folder/inside", "x", 0600));
  // A synced file renamed without a folder sync goes back to its old name.
  ASSERT_TRUE(fs.Rename(dir_ + "/kept", dir_ + "/renamed"));
  ASSERT_TRUE(fs.CutPower());
  EXPECT_EQ(ReadAll(dir_ + "/kept"), "synced");
  EXPECT_FALSE(Exists(dir_ + "/renamed"));
  EXPECT_FALSE(Exists(dir_ + "/never-synced"));
  EXPECT_FALSE(Exists(dir_ + "/unsynced-folder"));
}

// A torn power cut keeps every length but turns what was written after the
// last fsync into garbage; a never-synced file whose entry is durable stays.
TEST_F(FaultStorageTest, TornPowerCutTurnsUnsyncedDataIntoGarbage) {
  FaultStorage fs;
  WriteTwoFiles(fs, dir_);
  auto whole = fs.CreateExclusive(dir_ + "/whole", 0600).value();
  ASSERT_TRUE(whole->Write(AsBytes("all synced")));
  ASSERT_TRUE(whole->Sync());
  ASSERT_TRUE(whole->Close());
  ASSERT_TRUE(fs.SyncDirectory(dir_));  // also makes "never-synced" an entry
  // Comes after the last folder sync, so the cut removes the name altogether and there is nothing
  // left to tear.
  auto lost = fs.CreateExclusive(dir_ + "/entry-lost", 0600).value();
  ASSERT_TRUE(lost->Write(AsBytes("x")));
  ASSERT_TRUE(fs.CutPower(FaultStorage::Loss::kTorn, 7));
  // The two are "kept", with its unsynced tail, and "never-synced"; "whole" has no unsynced bytes.
  EXPECT_EQ(fs.torn(), 2);
  const std::string kept = ReadAll(dir_ + "/kept");
  ASSERT_EQ(kept.size(), 11u);
  EXPECT_EQ(kept.substr(0, 6), "synced");
  EXPECT_NE(kept.substr(6), " tail");
  const std::string garbage = ReadAll(dir_ + "/never-synced");
  ASSERT_EQ(garbage.size(), 4u);
  EXPECT_NE(garbage, "gone");
  EXPECT_EQ(ReadAll(dir_ + "/whole"), "all synced");
  EXPECT_FALSE(Exists(dir_ + "/entry-lost"));
}

TEST_F(FaultStorageTest, RenamedFolderKeepsItsDurableEntriesOnlyOnceSynced) {
  FaultStorage fs;
  ASSERT_TRUE(fs.MakeDirectory(dir_ + "/stage", 0700));
  ASSERT_TRUE(WriteFileSynced(fs, dir_ + "/stage/a", "a", 0600));
  ASSERT_TRUE(WriteFileSynced(fs, dir_ + "/stage/b", "b", 0600));
  ASSERT_TRUE(fs.SyncDirectory(dir_ + "/stage"));
  // Its data is synced, but the stage folder is not synced again, so the name is lost even though
  // the later rename lasts.
  ASSERT_TRUE(WriteFileSynced(fs, dir_ + "/stage/late", "late", 0600));
  ASSERT_TRUE(fs.SyncDirectory(dir_));
  ASSERT_TRUE(fs.RenameNoReplace(dir_ + "/stage", dir_ + "/final"));
  // Makes the rename durable; without it the cut would bring back the old name, as the first test
  // shows for a file.
  ASSERT_TRUE(fs.SyncDirectory(dir_));
  ASSERT_TRUE(fs.CutPower());
  EXPECT_EQ(ReadAll(dir_ + "/final/a"), "a");
  EXPECT_EQ(ReadAll(dir_ + "/final/b"), "b");
  // Its entry was never made durable in the folder that holds it.
  EXPECT_FALSE(Exists(dir_ + "/final/late"));
  EXPECT_FALSE(Exists(dir_ + "/stage"));
}

TEST_F(FaultStorageTest, FailsTheChosenChangeAndCountsEveryOne) {
  for (auto [fault, errnum] : {std::pair{FaultStorage::Fault::kNoSpace, ENOSPC},
                               std::pair{FaultStorage::Fault::kIoError, EIO}}) {
    FaultStorage fs;
    fs.Arm(fault, 3);  // create, write, then the file's fsync
    // The errno in the name gives each round its own file.
    const std::string path = dir_ + "/f" + std::to_string(errnum);
    auto written = WriteFileSynced(fs, path, "data", 0600);
    EXPECT_EQ(ErrnoOf(written), errnum);
    EXPECT_TRUE(fs.fired());
    EXPECT_FALSE(Exists(path));  // the failed write removed its file (change 4)
    EXPECT_EQ(fs.changes(), 4);
    ASSERT_EQ(fs.log().size(), 4u);
    EXPECT_EQ(fs.log()[2], "sync " + path);
  }
}

TEST_F(FaultStorageTest, PowerCutFailsEveryLaterChange) {
  FaultStorage fs;
  // The second change fails, and so do later ones until CutPower() is called; after that the
  // storage accepts changes again.
  fs.Arm(FaultStorage::Fault::kPowerCut, 2);
  ASSERT_TRUE(fs.MakeDirectory(dir_ + "/a", 0700));
  EXPECT_EQ(ErrnoOf(fs.MakeDirectory(dir_ + "/b", 0700)), EIO);
  EXPECT_EQ(ErrnoOf(fs.MakeDirectory(dir_ + "/c", 0700)), EIO);
  EXPECT_FALSE(Exists(dir_ + "/c"));
  ASSERT_TRUE(fs.CutPower());
  EXPECT_FALSE(Exists(dir_ + "/a"));  // never synced into its folder
  EXPECT_TRUE(fs.MakeDirectory(dir_ + "/d", 0700));
}

TEST_F(FaultStorageTest, ExitEndsTheProcessBeforeTheChange) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The fault ends the whole process, so it runs in a child. Should the fault not fire, _exit(0)
  // leaves without running the parent's test clean-up and gives a status the check below rejects.
  if (child == 0) {
    FaultStorage fs;
    fs.Arm(FaultStorage::Fault::kExit, 2);
    (void)fs.MakeDirectory(dir_ + "/first", 0700);
    (void)fs.MakeDirectory(dir_ + "/second", 0700);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), FaultStorage::kCrashExitCode);
  // Unlike a power cut, the death of the process undoes nothing: the unsynced first folder stays.
  EXPECT_TRUE(Exists(dir_ + "/first"));
  EXPECT_FALSE(Exists(dir_ + "/second"));
}

}  // namespace
}  // namespace velloran
