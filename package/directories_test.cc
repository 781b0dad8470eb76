// Folder helpers, file hashing with cancellation and the storage-failure
// test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/destination_failure.h"
#include "base/format.h"
#include "base/posix/confined_dir.h"
#include "package/directories.h"
#include "format/file_hash.h"
#include "testing/file_test_support.h"
#include "format/ids.h"
#include "package/storage_failure.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Exercises the folder helpers, the file hashing and the storage-failure mark against real files,
// links, pipes and mounts in temporary folders. The tests share no state and can run in any order,
// but one changes the working directory and another mounts a file system, and both undo this
// before checking their results. Existence is tested with lstat, so a dangling link counts as
// present and a link is never mistaken for its target.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(CanonicalDirectory, ResolvesRelativePathsAndLinksAndRefusesFiles) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  WriteFile(dir / "file", "x");
  // The temporary folder may itself be reached through a link, so the expected path below is built
  // on its canonical form.
  auto canonicalTemp = CanonicalDirectory(dir.path());
  ASSERT_THAT(canonicalTemp, IsOk());

  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // Cleaning shortens this to the single name link below the current folder before any link is
  // resolved; only then does resolving lead to real.
  auto viaLink = CanonicalDirectory("./link/../link/");
  auto file = CanonicalDirectory("file");
  auto missing = CanonicalDirectory("missing");
  // The working directory belongs to the whole process and a failed ASSERT leaves the test at
  // once, so it is restored before the results are checked.
  ASSERT_EQ(::chdir(cwd), 0);

  ASSERT_THAT(viaLink, IsOk());
  EXPECT_EQ(*viaLink, *canonicalTemp + "/real");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(), "Cieľ \"file\" nie je priečinok");
  ASSERT_FALSE(missing);
  ASSERT_NE(AsError<PathError>(missing.error()), nullptr);
  EXPECT_EQ(AsError<PathError>(missing.error())->errnum, ENOENT);
}

TEST(IsWithinDirectory, DecidesLexically) {
  struct Case {
    std::string base, target;
    bool within;
  };
  // The pairs aim at the limits of a plain prefix test: /a/bc begins with /a/b but is its sibling
  // (relative path ../bc), and ..c is an ordinary name although it starts with two dots. /x/..
  // cleans to the root, which lies above /a/b.
  const Case cases[] = {
      {"/a/b", "/a/b", true},     {"/a/b", "/a/b/c", true},  {"/a/b", "/a/b/c/d", true},
      {"/a/b", "/a", false},      {"/a/b", "/a/bc", false},  {"/a/b", "/a/c", false},
      {"/a/b", "/x/..", false},   {"/", "/anything", true},  {"/a/b", "/a/b/..c", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " " + c.target);
    auto r = IsWithinDirectory(c.base, c.target);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(*r, c.within);
  }
  // This checks for an error, not for the answer false: no relative path leads from an absolute
  // base to a relative target.
  EXPECT_FALSE(IsWithinDirectory("/a", "relative"));
}

TEST(PublishDirectory, RenamesTheStagingFolderUnderItsFinalName) {
  TempDir dir;
  const std::string staging = dir / ".Velloran-rozpracovane-42";
  ASSERT_EQ(::mkdir(staging.c_str(), 0700), 0);
  WriteFile(staging + "/f", "data");
  auto published = PublishDirectory(staging, "Velloran-obnova-");
  // The suffix 42 is what remains of the staging name once its prefix is cut off, and the new
  // prefix is put before it.
  ASSERT_THAT(published, IsOk());
  EXPECT_EQ(*published, dir / "Velloran-obnova-42");
  EXPECT_EQ(ReadFile(*published + "/f"), "data");
  EXPECT_FALSE(Exists(staging));

  // A name without the staging prefix keeps its whole name as the suffix.
  ASSERT_EQ(::mkdir((dir / "other").c_str(), 0700), 0);
  EXPECT_EQ(PublishDirectory(dir / "other", "P-").value(), dir / "P-other");
}

TEST(PublishDirectory, NeverReplacesWhatExistsUnderTheFinalName) {
  TempDir dir;
  const std::string staging = dir / ".Velloran-rozpracovane-7";
  const std::string final = dir / "Velloran-obnova-7";
  struct Case {
    const char* kind;
    bool (*make)(const std::string& path);
  };
  // The dangling link matters because a query that follows links would report the name as free.
  const Case cases[] = {
      {"file", [](const std::string& p) { WriteFile(p, "keep"); return true; }},
      {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }},
      {"dangling link", [](const std::string& p) { return ::symlink("nowhere", p.c_str()) == 0; }},
  };
  // One staging folder serves all three cases, which works only because each refusal leaves it in
  // place.
  ASSERT_EQ(::mkdir(staging.c_str(), 0700), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(c.make(final));
    auto r = PublishDirectory(staging, "Velloran-obnova-");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Cieľ \"" + final + "\" už existuje alebo nie je dostupný");
    EXPECT_TRUE(Exists(staging));
    if (std::string_view(c.kind) == "file") {
      EXPECT_EQ(ReadFile(final), "keep");
    }
    // Clears the name for the next case: unlink removes the file or the link but fails on the
    // folder, which rmdir then takes.
    if (::unlink(final.c_str()) != 0) ::rmdir(final.c_str());
  }
}

TEST(RemovePartial, RemovesTheTreeWithoutFollowingLinksAndKeepsTheCause) {
  TempDir dir;
  const std::string outside = dir / "outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
  WriteFile(outside + "/precious", "keep");
  const std::string partial = dir / ".Velloran-rozpracovane-1";
  ASSERT_EQ(::mkdir(partial.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((partial + "/sub").c_str(), 0700), 0);
  // The folder has no write permission but is empty, so removing it needs write access only to its
  // parent.
  ASSERT_EQ(::mkdir((partial + "/sub/empty").c_str(), 0500), 0);
  WriteFile(partial + "/sub/file", "x");
  // A removal that followed this link would delete the file precious outside the tree.
  ASSERT_EQ(::symlink(outside.c_str(), (partial + "/sub/link").c_str()), 0);

  Error cause("package damaged");
  Error r = RemovePartial(partial, cause);
  // After a complete removal the cause comes back as it was, with nothing joined to it.
  EXPECT_TRUE(r.SameAs(cause));
  EXPECT_FALSE(Exists(partial));
  EXPECT_EQ(ReadFile(outside + "/precious"), "keep");

  // A folder that does not exist is no failure, and without a cause there is nothing to return.
  EXPECT_FALSE(RemovePartial(dir / "never-made", std::nullopt));
  // The folder given may itself be a link: the link goes, its target stays.
  ASSERT_EQ(::symlink(outside.c_str(), (dir / "linked").c_str()), 0);
  EXPECT_FALSE(RemovePartial(dir / "linked", std::nullopt));
  EXPECT_FALSE(Exists(dir / "linked"));
  EXPECT_EQ(ReadFile(outside + "/precious"), "keep");
}

TEST(RemovePartial, JoinsTheRemovalFailureToTheCause) {
  TempDir dir;
  const std::string mount = dir / "ro";
  ASSERT_EQ(::mkdir(mount.c_str(), 0700), 0);
  // Root is not held back by permission bits, so a read-only file system is used to make the
  // removal fail.
  if (!testing_support::MountSmallTmpfs(mount, 64 << 10)) {
    GTEST_SKIP() << "mounting a private tmpfs is not permitted here; a removal failure cannot be provoked as root";
  }
  const std::string partial = mount + "/.Velloran-rozpracovane-3";
  ASSERT_EQ(::mkdir(partial.c_str(), 0700), 0);
  WriteFile(partial + "/f", "x");
  // The mount turns read-only only after the folder and its file have been made on it.
  ASSERT_TRUE(testing_support::RemountReadOnly(mount));

  Error cause("write failed");
  Error joined = RemovePartial(partial, cause);
  std::optional<Error> alone = RemovePartial(partial, std::nullopt);
  // Both removals have run by now, so the mount is released before a failed check can end the
  // test.
  testing_support::Unmount(mount);

  // The removal works from the inside out, so the error names the file f, not the folder that
  // holds it.
  const std::string left = "Rozpracovaný priečinok \"" + partial + "\" zostal na disku: unlinkat " + partial +
                           "/f: read-only file system";
  EXPECT_EQ(joined.text(), "write failed\n" + left);
  // Joining keeps the cause as an error that can still be found, not just as text.
  EXPECT_TRUE(IsError(joined, cause));
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->text(), left);
  // The path error stays reachable under the added sentence, so a caller can still read the errno.
  EXPECT_EQ(AsError<PathError>(*alone)->errnum, EROFS);
}

TEST(HashFileContext, HashesRegularFilesAndStopsWhenCanceled) {
  TempDir dir;
  // The 17 extra bytes make 3145745 in all, so the size is no whole number of MiB and the tail
  // must be hashed too.
  std::string data(3 * (1 << 20) + 17, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  WriteFile(dir / "big", data);

  auto h = HashFileContext(Context::Background(), dir / "big");
  ASSERT_THAT(h, IsOk());
  EXPECT_EQ(h->digest, ShaBytes(data));
  EXPECT_EQ(h->size, static_cast<int64_t>(data.size()));

  // The context is canceled before the call, so the outcome does not depend on timing.
  Context canceled = Context::New();
  canceled.Cancel();
  auto c = HashFileContext(canceled, dir / "big");
  ASSERT_FALSE(c);
  EXPECT_TRUE(IsError(c.error(), OperationCanceled()));

  // Opening a pipe for reading normally waits for a writer, and none exists here; the call has to
  // refuse the pipe without waiting.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  for (const std::string& name : {std::string("pipe"), dir.path()}) {
    auto r = HashFileContext(Context::Background(), name == "pipe" ? dir / "pipe" : name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Očakáva sa bežný súbor");
  }
  auto missing = HashFileContext(Context::Background(), dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + (dir / "missing") + ": no such file or directory");
}

// Failures are recognised by the mark their primitive set, kept through
// wraps and joins, never by the operation's name.
TEST(IsStorageFailure, FindsTheDestinationMarkAnywhereInTheChain) {
  struct Case {
    Error err;
    bool storage;
  };
  Error sync = DestinationFailure(MakePathError("sync", "/d/f", EIO));
  // The mark decides, not the errno: a write that failed with ENOSPC counts as no storage failure
  // while unmarked, whereas the plain text "short write" counts once marked. The later rows hide
  // the marked error two wraps deep and in second place of a join.
  const Case cases[] = {
      {sync, true},
      {DestinationFailure(MakePathError("renameat", "/d/a /d/b", EXDEV)), true},
      {DestinationFailure(Error("short write")), true},
      {MakePathError("write", "/d/f", ENOSPC), false},
      {MakePathError("open", "/src/f", ENOENT), false},
      {Errorf("Kopírovanie zlyhalo: %w", Errorf("vnútri: %w", sync)), true},
      {JoinErrors(std::vector<Error>{Error("a"), sync}), true},
      {JoinErrors(std::vector<Error>{Error("a"), MakePathError("openat", "/d/x", EACCES)}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err.text());
    EXPECT_EQ(IsStorageFailure(c.err), c.storage);
  }
  // The mark keeps the text and the file-path detail.
  EXPECT_EQ(sync.text(), "sync /d/f: " + ErrnoText(EIO));
  ASSERT_NE(AsError<PathError>(sync), nullptr);
  EXPECT_EQ(AsError<PathError>(sync)->errnum, EIO);
}

// The confined folder handle marks what fails while it creates, writes or
// renames, and not what fails while it only reads.
TEST(IsStorageFailure, ConfinedFolderMarksFailedChangesOnly) {
  TempDir dir;
  auto root = ConfinedDir::Open(dir.path());
  ASSERT_THAT(root, IsOk());
  ASSERT_TRUE(root->MakeFolder("a"));
  auto twice = root->MakeFolder("a");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(IsStorageFailure(twice.error()));
  // The name is already taken by the folder made above, so creating the file must fail.
  auto created = root->NewFile("a");
  ASSERT_FALSE(created);
  EXPECT_TRUE(IsStorageFailure(created.error()));
  // Here the source is what is missing, yet the failure carries the mark because a rename is a
  // change.
  auto renamed = root->RenameNoReplace("missing", "b");
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(IsStorageFailure(renamed.error()));
  // The same kind of missing name, met while only opening for reading, stays unmarked and keeps
  // its ENOENT.
  auto read = root->ExistingFile("missing");
  ASSERT_FALSE(read);
  EXPECT_FALSE(IsStorageFailure(read.error()));
  EXPECT_EQ(AsError<PathError>(read.error())->errnum, ENOENT);
}

}  // namespace
}  // namespace velloran
