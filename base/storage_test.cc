/*
 * Runs the real file system behind SystemStorage() inside a temporary folder that the fixture
 * makes before a test and removes after it. Expected refusals are told apart by errno through
 * ErrnoOf, while contents are read back with plain streams instead of the storage seam.
 */
#include "base/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/posix/confined_dir.h"

namespace velloran {
namespace {

// A file that cannot be opened reads as "", the same as an empty one, so the tests compare against
// non-empty contents.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives 0 both for success and for an error that holds no PathError, so a comparison with EEXIST
// fails in either case.
int ErrnoOf(const Status& s) {
  auto* pe = s ? nullptr : AsError<PathError>(s.error());
  return pe ? pe->errnum : 0;
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir("", "storage-test-").value(); }
  void TearDown() override { (void)SystemStorage().RemoveTree(dir_); }
  std::string dir_;
};

TEST_F(StorageTest, WritesExclusivelyAndNeverReplaces) {
  Storage& st = SystemStorage();
  std::string a = dir_ + "/a";
  ASSERT_TRUE(WriteFileSynced(st, a, "first", 0600));
  EXPECT_EQ(ReadAll(a), "first");
  struct stat sb;
  ASSERT_EQ(::stat(a.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0600u);
  // The path is taken, so exclusive creation fails; the read below shows that cleaning up after
  // the failure leaves the earlier file in place.
  EXPECT_EQ(ErrnoOf(WriteFileSynced(st, a, "second", 0600)), EEXIST);
  EXPECT_EQ(ReadAll(a), "first");

  std::string b = dir_ + "/b";
  ASSERT_TRUE(WriteFileSynced(st, b, "other", 0600));
  EXPECT_EQ(ErrnoOf(st.RenameNoReplace(b, a)), EEXIST);
  EXPECT_EQ(ReadAll(a), "first");
  ASSERT_TRUE(st.Rename(b, a));
  EXPECT_EQ(ReadAll(a), "other");
  EXPECT_TRUE(st.SyncDirectory(dir_));
}

TEST_F(StorageTest, LockFileIsOpenedWithoutTruncationAndLinksAreRefused) {
  Storage& st = SystemStorage();
  std::string lock = dir_ + "/.lock";
  ASSERT_TRUE(WriteFileSynced(st, lock, "keep", 0600));
  auto f = st.OpenOrCreate(lock, 0600);
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->Close());
  EXPECT_EQ(ReadAll(lock), "keep");
  ASSERT_EQ(::symlink("/etc/hostname", (dir_ + "/link").c_str()), 0);
  EXPECT_FALSE(st.OpenOrCreate(dir_ + "/link", 0600));
  EXPECT_FALSE(st.CreateExclusive(dir_ + "/link", 0600));
}

TEST_F(StorageTest, RemoveTreeNeverFollowsLinks) {
  Storage& st = SystemStorage();
  std::string outside = MakeTempDir("", "storage-outside-").value();
  ASSERT_TRUE(WriteFileSynced(st, outside + "/kept", "x", 0600));
  ASSERT_TRUE(st.MakeDirectory(dir_ + "/t", 0700));
  EXPECT_EQ(ErrnoOf(st.MakeDirectory(dir_ + "/t", 0700)), EEXIST);
  ASSERT_TRUE(st.MakeDirectory(dir_ + "/t/sub", 0700));
  ASSERT_TRUE(WriteFileSynced(st, dir_ + "/t/sub/f", "y", 0600));
  // The link leads out of the tree: RemoveTree has to delete the link itself, and the file "kept"
  // behind it must survive.
  ASSERT_EQ(::symlink(outside.c_str(), (dir_ + "/t/link").c_str()), 0);
  ASSERT_TRUE(st.RemoveTree(dir_ + "/t"));
  EXPECT_NE(::access((dir_ + "/t").c_str(), F_OK), 0);
  EXPECT_EQ(ReadAll(outside + "/kept"), "x");
  EXPECT_TRUE(st.RemoveTree(dir_ + "/t"));  // missing: no error
  EXPECT_TRUE(st.RemoveTree(outside));
}

}  // namespace
}  // namespace velloran
