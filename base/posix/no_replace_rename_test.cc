#include "base/posix/no_replace_rename.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/posix/confined_dir.h"
#include "base/storage.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

int ErrnoOf(const Status& s) {
  if (s) return 0;
  auto* pe = AsError<PathError>(s.error());
  return pe ? pe->errnum : -1;
}

// How a file system answers: the errno of renameat2 with RENAME_NOREPLACE
// (0: it does the rename) and of linkat (0: it makes hard links).
struct Refusal {
  const char* name;
  int rename;
  int link;
};

const Refusal kRefusals[] = {
    {"Supported", 0, 0},
    {"FlagRefused", EINVAL, 0},  // NFS, FUSE
    {"NoFlagSupport", ENOTSUP, 0},
    {"NoRename2", ENOSYS, 0},
    {"NoHardLinks", EINVAL, EPERM},
    {"NoLinkCall", EINVAL, ENOSYS},
};

// The two ways the program renames without replacing: by path through the
// storage seam, and below a confined folder handle.
enum class Way { kStorage, kHandle };

class NoReplaceRenameTest : public ::testing::TestWithParam<std::tuple<Refusal, Way>> {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("", "no-replace-test-").value();
    auto handle = ConfinedDir::Open(dir_);
    ASSERT_THAT(handle, IsOk());
    handle_ = std::move(*handle);
    const Refusal& r = std::get<0>(GetParam());
    RefuseNoReplaceRenameForTesting(r.rename, r.link);
  }
  void TearDown() override {
    RefuseNoReplaceRenameForTesting(0, 0);
    (void)SystemStorage().RemoveTree(dir_);
  }
  Status Rename(const std::string& from, const std::string& to) {
    if (std::get<1>(GetParam()) == Way::kStorage) {
      return SystemStorage().RenameNoReplace(dir_ + "/" + from, dir_ + "/" + to);
    }
    return handle_.RenameNoReplace(from, to);
  }
  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }

  std::string dir_;
  ConfinedDir handle_;
};

INSTANTIATE_TEST_SUITE_P(
    FileSystems, NoReplaceRenameTest,
    ::testing::Combine(::testing::ValuesIn(kRefusals), ::testing::Values(Way::kStorage, Way::kHandle)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Way::kStorage ? "Storage" : "Handle");
    });

TEST_P(NoReplaceRenameTest, FileMovesOnlyToAFreeName) {
  ASSERT_EQ(::mkdir(P("sub").c_str(), 0700), 0);
  WriteAll(P("part"), "joined bytes");
  ASSERT_TRUE(Rename("part", "sub/file"));
  EXPECT_FALSE(Exists(P("part")));
  EXPECT_EQ(ReadAll(P("sub/file")), "joined bytes");
  struct stat st;
  ASSERT_EQ(::lstat(P("sub/file").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u) << "the file keeps exactly one name";

  // Whatever is at the target (a file, an empty folder, a dangling link)
  // stays, and so does the source.
  WriteAll(P("other"), "other bytes");
  ASSERT_EQ(::mkdir(P("empty").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("nowhere", P("link").c_str()), 0);
  for (const char* target : {"sub/file", "empty", "link"}) {
    EXPECT_EQ(ErrnoOf(Rename("other", target)), EEXIST) << target;
    EXPECT_EQ(ReadAll(P("other")), "other bytes");
  }
  EXPECT_EQ(ReadAll(P("sub/file")), "joined bytes");
  EXPECT_TRUE(Exists(P("empty")));
  EXPECT_TRUE(Exists(P("link")));

  // A missing source is reported, not taken for success.
  EXPECT_EQ(ErrnoOf(Rename("missing", "new")), ENOENT);
  EXPECT_FALSE(Exists(P("new")));
}

TEST_P(NoReplaceRenameTest, FolderMovesOnlyToAFreeName) {
  ASSERT_EQ(::mkdir(P("staging").c_str(), 0700), 0);
  WriteAll(P("staging/inside"), "restored");
  ASSERT_TRUE(Rename("staging", "published"));
  EXPECT_FALSE(Exists(P("staging")));
  EXPECT_EQ(ReadAll(P("published/inside")), "restored");

  // An empty folder, which a plain rename would replace, stays; so do a
  // file and a folder with contents.
  ASSERT_EQ(::mkdir(P("next").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(P("empty").c_str(), 0700), 0);
  WriteAll(P("file"), "kept");
  for (const char* target : {"empty", "file", "published"}) {
    EXPECT_EQ(ErrnoOf(Rename("next", target)), EEXIST) << target;
    EXPECT_TRUE(Exists(P("next")));
  }
  EXPECT_TRUE(Exists(P("empty")));
  EXPECT_EQ(ReadAll(P("file")), "kept");
  EXPECT_EQ(ReadAll(P("published/inside")), "restored");
}

}  // namespace
}  // namespace velloran
