// Folder locks and stale work folders: which folders count as left behind
// by a killed process, and their removal.
#include "base/stale_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/posix/folder_lock.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

namespace fs = std::filesystem;

class StaleFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velloran-stale-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A folder with 3 + 5 bytes of files in it, last changed `age` ago.
  std::string Folder(const std::string& name, std::chrono::seconds age) {
    const std::string path = dir_ + "/" + name;
    fs::create_directories(path + "/sub");
    std::ofstream(path + "/a.txt") << "abc";
    std::ofstream(path + "/sub/b.txt") << "defgh";
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    return path;
  }

  std::string dir_;
};

TEST_F(StaleFoldersTest, OnlyUnlockedQuietFoldersWithThePrefixAreStale) {
  using std::chrono::hours, std::chrono::seconds;
  const std::string left = Folder("work-1", hours(2));
  const std::string alsoLeft = Folder("work-0", seconds(61));
  const std::string inUse = Folder("work-2", hours(2));
  const std::string justMade = Folder("work-3", seconds(0));
  Folder("work-", hours(2));         // the prefix alone
  Folder("other-1", hours(2));       // another prefix
  std::ofstream(dir_ + "/work-file") << "a file";
  fs::create_directory_symlink(left, dir_ + "/work-link");
  Result<FolderLock> held = FolderLock::Acquire(inUse);
  ASSERT_THAT(held, IsOk());

  std::vector<StaleFolder> stale = FindStaleFolders(dir_, "work-");
  ASSERT_EQ(stale.size(), 2u);
  EXPECT_EQ(stale[0].path, alsoLeft);
  EXPECT_EQ(stale[1].path, left);
  EXPECT_EQ(stale[1].bytes, 8);

  // A lock is exclusive, also between two holders in one process.
  Result<FolderLock> second = FolderLock::Acquire(inUse);
  ASSERT_FALSE(second);
  EXPECT_TRUE(IsError(second.error(), FolderInUse())) << second.error().text();
  Status removed = RemoveStaleFolder(inUse);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(IsError(removed.error(), FolderInUse()));
  EXPECT_TRUE(fs::exists(inUse + "/sub/b.txt"));

  ASSERT_TRUE(RemoveStaleFolder(left));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(justMade));

  // Once its holder lets go, the folder is free.
  held->Release();
  EXPECT_TRUE(FolderLock::Acquire(inUse));
}

}  // namespace
}  // namespace velloran
