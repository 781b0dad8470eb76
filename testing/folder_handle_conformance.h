// The contract of the folder-handle interface (base/folder_handle.h) as
// typed tests, run unchanged against every implementation, so that shared
// code (the package reader, the restore engine, the PAR2 repair) meets the
// same behaviour on Linux, on Windows and in memory: creation that never
// replaces, reads, writes and sizes, listing, nested folders, removal,
// renames that never replace, names that would leave the folder, links out
// of it that are never followed, Unicode names, and errors that keep their
// identity (the errno of their PathError).
//
// An implementation instantiates the suite with a sandbox type:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, FolderHandleConformance, MySandbox);
//
// A sandbox is made fresh for each test and provides:
//   Status SetUp()        an empty folder "root" and beside it a folder
//                         "outside" holding only "secret.txt"
//                         (kOutsideSecret)
//   FolderHandle& root()  an open handle on "root"
//   Result<std::vector<ListedEntry>> List(std::string_view rel)
//                         the entries of the folder `rel` of "root" in byte
//                         order of their names (links not followed)
//   Result<std::vector<ListedEntry>> ListOutside()
//                         the same for everything below "outside", with
//                         paths relative to it ("secret.txt", "a/b")
//   Result<bool> SetUpLinkOut()
//                         called after SetUp: root() becomes a folder whose
//                         only entry "out" is a link to "outside"; false
//                         when no link can be made here (the test is then
//                         skipped)
//   Status TearDown()     removes what SetUp made
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/folder_handle.h"
#include "base/io.h"
#include "testing/result_matchers.h"

namespace velloran::testing_support {

inline constexpr std::string_view kOutsideSecret = "tajné\n";

struct ListedEntry {
  enum class Kind { kFile, kFolder, kLink };
  std::string name;
  Kind kind = Kind::kFile;
  int64_t size = 0;  // files only
  bool operator==(const ListedEntry&) const = default;
  friend void PrintTo(const ListedEntry& e, std::ostream* os) {
    *os << "{\"" << e.name << "\", " << (e.kind == Kind::kFile ? "file" : e.kind == Kind::kFolder ? "folder" : "link")
        << ", " << e.size << "}";
  }
};

inline ListedEntry FileEntry(std::string name, int64_t size) {
  return {std::move(name), ListedEntry::Kind::kFile, size};
}
inline ListedEntry FolderEntry(std::string name) { return {std::move(name), ListedEntry::Kind::kFolder, 0}; }

// The errno of the PathError in `e`, or -1 when it has none.
inline int ErrnumOf(const Error& e) {
  const PathError* p = AsError<PathError>(e);
  return p ? p->errnum : -1;
}

// A failed Status or Result whose PathError has the operation `op` and the
// errno `errnum`.
MATCHER_P2(FailsWithPathError, op, errnum, "fails with a path error of \"" + std::string(op) + "\" and errno " +
                                                ::testing::PrintToString(errnum)) {
  if (arg) {
    *result_listener << "which holds no error";
    return false;
  }
  const PathError* p = AsError<PathError>(arg.error());
  *result_listener << "whose error is \"" << arg.error().text() << "\"";
  return p && p->op == std::string(op) && p->errnum == errnum;
}

// A failed Status or Result whose PathError has one of `errnums`.
MATCHER_P(FailsWithErrnoIn, errnums, "fails with a path error of an errno in " + ::testing::PrintToString(errnums)) {
  if (arg) {
    *result_listener << "which holds no error";
    return false;
  }
  *result_listener << "whose error is \"" << arg.error().text() << "\"";
  const int got = ErrnumOf(arg.error());
  for (int e : errnums) {
    if (e == got) return true;
  }
  return false;
}

inline Status WriteNewFile(const FolderHandle& dir, std::string_view rel, std::string_view data) {
  auto file = VL_TRY(dir.NewFile(rel));
  VL_TRY(file->Write(AsBytes(data)));
  VL_TRY(file->Sync());
  return file->Close();
}

inline Result<std::string> ReadWhole(HandleFile& file) {
  std::string out;
  uint8_t buf[8192];
  for (;;) {
    const size_t n = VL_TRY(file.Read(buf));
    if (n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), n);
  }
}

inline Result<std::string> ReadFileAt(const FolderHandle& dir, std::string_view rel) {
  auto file = VL_TRY(dir.ExistingFile(rel));
  std::string data = VL_TRY(ReadWhole(*file));
  VL_TRY(file->Close());
  return data;
}

// Bytes that differ at every offset of a long file, so that a piece written
// or read at the wrong place shows.
inline std::string Pattern(size_t size) {
  std::string out(size, '\0');
  uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// The file `rel` holds exactly `want` (a long one is not printed).
inline void ExpectFileHolds(const FolderHandle& dir, std::string_view rel, const std::string& want) {
  auto got = ReadFileAt(dir, rel);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->size(), want.size()) << rel;
  EXPECT_TRUE(*got == want) << rel << " holds other bytes";
}

template <class Sandbox>
class FolderHandleConformance : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_THAT(box_.SetUp(), IsOk()); }
  void TearDown() override { EXPECT_THAT(box_.TearDown(), IsOk()); }

  const FolderHandle& root() { return box_.root(); }
  std::vector<ListedEntry> List(std::string_view rel = {}) {
    auto entries = box_.List(rel);
    EXPECT_THAT(entries, IsOk());
    return entries ? *entries : std::vector<ListedEntry>{};
  }
  // "outside" holds exactly what SetUp put there.
  void ExpectOutsideUntouched() {
    EXPECT_THAT(box_.ListOutside(),
                HasValue(std::vector<ListedEntry>{FileEntry("secret.txt", static_cast<int64_t>(kOutsideSecret.size()))}));
  }

  Sandbox box_;
};

TYPED_TEST_SUITE_P(FolderHandleConformance);

// New files are created exclusively, written, synced and read back with
// their sizes; an existing file is opened for writing without truncation.
TYPED_TEST_P(FolderHandleConformance, FilesAreCreatedExclusivelyWrittenAndReadBack) {
  const FolderHandle& dir = this->root();
  const std::string big = Pattern(3 * 1024 * 1024 + 17);
  ASSERT_THAT(WriteNewFile(dir, "big.bin", big), IsOk());
  ASSERT_THAT(WriteNewFile(dir, "empty", ""), IsOk());
  ExpectFileHolds(dir, "big.bin", big);
  EXPECT_THAT(ReadFileAt(dir, "empty"), HasValue(""));

  // Never an existing entry: a file or a folder.
  ASSERT_THAT(dir.MakeFolder("folder"), IsOk());
  EXPECT_THAT(dir.NewFile("big.bin"), FailsWithPathError("openat", EEXIST));
  EXPECT_THAT(dir.NewFile("folder"), FailsWithPathError("openat", EEXIST));
  ExpectFileHolds(dir, "big.bin", big);  // a refused creation leaves the file as it was

  // Missing files are not created by opening them.
  EXPECT_THAT(dir.ExistingFile("missing"), FailsWithPathError("open", ENOENT));
  EXPECT_THAT(dir.ExistingFileForWriting("missing"), FailsWithPathError("openat", ENOENT));
  EXPECT_THAT(dir.ExistingFile("missing-folder/file"), FailsWithPathError("open", ENOENT));
  EXPECT_THAT(dir.NewFile("missing-folder/file"), FailsWithPathError("openat", ENOENT));
  EXPECT_THAT(dir.Exists("missing"), HasValue(false));
  EXPECT_THAT(dir.Exists("missing-folder/file"), HasValue(false));

  // A folder is no file: it is refused when opened as one, or at the latest
  // when read (never read as if empty).
  EXPECT_THAT(dir.ExistingFileForWriting("folder"), FailsWithErrnoIn(std::vector<int>{EISDIR}));
  if (auto asFile = dir.ExistingFile("folder"); asFile) {
    EXPECT_THAT(ReadWhole(**asFile), FailsWithErrnoIn(std::vector<int>{EISDIR}));
  } else {
    EXPECT_THAT(asFile, FailsWithErrnoIn(std::vector<int>{EISDIR}));
  }

  // Writing into an existing file at an offset keeps what is around it and
  // may extend it; reading starts where Seek puts it.
  {
    auto w = dir.ExistingFileForWriting("big.bin");
    ASSERT_THAT(w, IsOk());
    ASSERT_THAT((*w)->Seek(1000), IsOk());
    ASSERT_THAT((*w)->Write(AsBytes(std::string_view("AHOJ"))), IsOk());
    ASSERT_THAT((*w)->Seek(static_cast<int64_t>(big.size()) - 2), IsOk());
    ASSERT_THAT((*w)->Write(AsBytes(std::string_view("KONIEC"))), IsOk());
    ASSERT_THAT((*w)->Sync(), IsOk());
    ASSERT_THAT((*w)->Close(), IsOk());
  }
  std::string want = big.substr(0, big.size() - 2) + "KONIEC";
  want.replace(1000, 4, "AHOJ");
  ExpectFileHolds(dir, "big.bin", want);
  {
    auto r = dir.ExistingFile("big.bin");
    ASSERT_THAT(r, IsOk());
    ASSERT_THAT((*r)->Seek(static_cast<int64_t>(want.size()) - 6), IsOk());
    EXPECT_THAT(ReadWhole(**r), HasValue("KONIEC"));
    uint8_t byte[1];
    EXPECT_THAT((*r)->Read(byte), HasValue(0u)) << "at the end a read gives nothing";
  }
  // Writing beyond the end leaves zeros in the gap.
  {
    auto w = dir.ExistingFileForWriting("empty");
    ASSERT_THAT(w, IsOk());
    ASSERT_THAT((*w)->Seek(5), IsOk());
    ASSERT_THAT((*w)->Write(AsBytes(std::string_view("x"))), IsOk());
    ASSERT_THAT((*w)->Close(), IsOk());
  }
  EXPECT_THAT(ReadFileAt(dir, "empty"), HasValue(std::string("\0\0\0\0\0x", 6)));
  EXPECT_EQ(this->List(), (std::vector<ListedEntry>{FileEntry("big.bin", static_cast<int64_t>(want.size())),
                                                    FileEntry("empty", 6), FolderEntry("folder")}));
}

// Folders: one at a time (never an existing one), every missing one of a
// path, handles on folders below that see the same entries and stay
// confined to their own folder.
TYPED_TEST_P(FolderHandleConformance, FoldersAreMadeOpenedAndListed) {
  const FolderHandle& dir = this->root();
  ASSERT_THAT(dir.MakeFolders("a/b/c"), IsOk());
  ASSERT_THAT(dir.MakeFolders("a/b/c"), IsOk()) << "existing folders are fine";
  ASSERT_THAT(dir.MakeFolders("a/b2"), IsOk());
  EXPECT_THAT(dir.MakeFolder("a/b"), FailsWithPathError("mkdirat", EEXIST));
  EXPECT_THAT(dir.MakeFolder("x/y"), FailsWithPathError("mkdirat", ENOENT));
  ASSERT_THAT(dir.MakeFolder("a/b/d"), IsOk());
  ASSERT_THAT(WriteNewFile(dir, "a/b/c/leaf.txt", "list"), IsOk());
  ASSERT_THAT(WriteNewFile(dir, "a/top.txt", "vrch"), IsOk());

  // A file in the way of a folder.
  EXPECT_THAT(dir.MakeFolder("a/top.txt"), FailsWithPathError("mkdirat", EEXIST));
  EXPECT_THAT(dir.MakeFolders("a/top.txt"), FailsWithErrnoIn(std::vector<int>{ENOTDIR, EEXIST}));
  EXPECT_THAT(dir.MakeFolders("a/top.txt/x"), FailsWithErrnoIn(std::vector<int>{ENOTDIR, EEXIST}));
  EXPECT_THAT(dir.NewFile("a/top.txt/x"), FailsWithErrnoIn(std::vector<int>{ENOTDIR}));
  EXPECT_THAT(dir.OpenFolder("a/top.txt"), FailsWithErrnoIn(std::vector<int>{ENOTDIR}));
  EXPECT_THAT(dir.OpenFolder("a/none"), FailsWithErrnoIn(std::vector<int>{ENOENT}));

  EXPECT_EQ(this->List("a"), (std::vector<ListedEntry>{FolderEntry("b"), FolderEntry("b2"), FileEntry("top.txt", 4)}));
  EXPECT_EQ(this->List("a/b"), (std::vector<ListedEntry>{FolderEntry("c"), FolderEntry("d")}));
  EXPECT_THAT(dir.Exists("a/b/c"), HasValue(true));
  EXPECT_THAT(dir.Exists("a/b/c/leaf.txt"), HasValue(true));

  auto sub = dir.OpenFolder("a/b");
  ASSERT_THAT(sub, IsOk());
  EXPECT_THAT(ReadFileAt(**sub, "c/leaf.txt"), HasValue("list"));
  ASSERT_THAT(WriteNewFile(**sub, "d/new.txt", "nový"), IsOk());
  EXPECT_THAT(ReadFileAt(dir, "a/b/d/new.txt"), HasValue("nový"));
  EXPECT_THAT((*sub)->ExistingFile("../top.txt"), FailsWithErrnoIn(std::vector<int>{EXDEV}));
  EXPECT_THAT((*sub)->NewFile("../../escaped.txt"), FailsWithErrnoIn(std::vector<int>{EXDEV}));
  ASSERT_THAT((*sub)->Close(), IsOk());
  EXPECT_THAT(ReadFileAt(dir, "a/b/d/new.txt"), HasValue("nový")) << "closing the handle loses nothing";
  EXPECT_EQ(this->List(), std::vector<ListedEntry>{FolderEntry("a")});
}

// Renames never replace, whatever is in the way, and move files and whole
// folders between folders.
TYPED_TEST_P(FolderHandleConformance, RenamesNeverReplace) {
  const FolderHandle& dir = this->root();
  ASSERT_THAT(dir.MakeFolders("staging/inner"), IsOk());
  ASSERT_THAT(dir.MakeFolder("final"), IsOk());
  ASSERT_THAT(WriteNewFile(dir, "staging/inner/a.txt", "a"), IsOk());
  ASSERT_THAT(WriteNewFile(dir, "staging/b.txt", "b"), IsOk());
  ASSERT_THAT(WriteNewFile(dir, "final/b.txt", "B"), IsOk());

  EXPECT_THAT(dir.RenameNoReplace("staging/b.txt", "final/b.txt"), FailsWithPathError("renameat", EEXIST));
  EXPECT_THAT(dir.RenameNoReplace("staging/b.txt", "final"), FailsWithPathError("renameat", EEXIST));
  EXPECT_THAT(dir.RenameNoReplace("staging/inner", "final"), FailsWithPathError("renameat", EEXIST));
  EXPECT_THAT(dir.RenameNoReplace("staging/missing", "final/c.txt"), FailsWithPathError("renameat", ENOENT));
  EXPECT_THAT(ReadFileAt(dir, "staging/b.txt"), HasValue("b"));
  EXPECT_THAT(ReadFileAt(dir, "final/b.txt"), HasValue("B"));

  ASSERT_THAT(dir.RenameNoReplace("staging/b.txt", "final/b2.txt"), IsOk());
  ASSERT_THAT(dir.RenameNoReplace("staging/inner", "final/inner"), IsOk());
  EXPECT_THAT(ReadFileAt(dir, "final/b2.txt"), HasValue("b"));
  EXPECT_THAT(ReadFileAt(dir, "final/inner/a.txt"), HasValue("a"));
  EXPECT_THAT(dir.Exists("staging/b.txt"), HasValue(false));
  EXPECT_TRUE(this->List("staging").empty());
}

// Remove takes a file or an empty folder; RemoveAll a whole tree, a file,
// or nothing at all.
TYPED_TEST_P(FolderHandleConformance, RemovalTakesFilesFoldersAndTrees) {
  const FolderHandle& dir = this->root();
  ASSERT_THAT(dir.MakeFolders("tree/a/b/c"), IsOk());
  ASSERT_THAT(dir.MakeFolders("tree/empty"), IsOk());
  for (const char* rel : {"tree/1.txt", "tree/a/2.txt", "tree/a/b/3.txt", "tree/a/b/c/4.txt", "keep.txt", "lone.txt"}) {
    ASSERT_THAT(WriteNewFile(dir, rel, rel), IsOk());
  }
  ASSERT_THAT(dir.MakeFolder("empty"), IsOk());

  EXPECT_THAT(dir.Remove("tree"), FailsWithPathError("unlinkat", ENOTEMPTY));
  EXPECT_THAT(dir.Remove("missing"), FailsWithPathError("unlinkat", ENOENT));
  EXPECT_THAT(ReadFileAt(dir, "tree/a/b/c/4.txt"), HasValue("tree/a/b/c/4.txt"));
  ASSERT_THAT(dir.Remove("empty"), IsOk());
  ASSERT_THAT(dir.Remove("tree/1.txt"), IsOk());
  EXPECT_THAT(dir.Exists("empty"), HasValue(false));
  EXPECT_THAT(dir.Exists("tree/1.txt"), HasValue(false));

  ASSERT_THAT(dir.RemoveAll("tree"), IsOk());
  ASSERT_THAT(dir.RemoveAll("lone.txt"), IsOk());
  EXPECT_THAT(dir.RemoveAll("tree"), IsOk()) << "nothing to remove is no error";
  EXPECT_THAT(dir.RemoveAll("missing/deeper"), IsOk());
  EXPECT_EQ(this->List(), std::vector<ListedEntry>{FileEntry("keep.txt", 8)});
}

// Names with letters of many scripts, and a character beyond the basic
// plane, go in and come back out byte for byte, listed in byte order ("č"
// before "Ť").
TYPED_TEST_P(FolderHandleConformance, UnicodeNamesRoundTrip) {
  const FolderHandle& dir = this->root();
  const std::string folder = "Dokumenty – Žltý kôň";
  const std::string file = "čaj ľad ÄÖÜ 漢字 Ωμέγα 😀.txt";
  ASSERT_THAT(dir.MakeFolders(folder + "/Ťava"), IsOk());
  ASSERT_THAT(WriteNewFile(dir, folder + "/" + file, "ďakujem"), IsOk());
  EXPECT_THAT(dir.Exists(folder + "/" + file), HasValue(true));
  EXPECT_THAT(ReadFileAt(dir, folder + "/" + file), HasValue("ďakujem"));
  EXPECT_EQ(this->List(folder), (std::vector<ListedEntry>{FileEntry(file, 8), FolderEntry("Ťava")}));
  ASSERT_THAT(dir.RenameNoReplace(folder + "/" + file, folder + "/Ťava/ňoňa 😀"), IsOk());
  EXPECT_THAT(ReadFileAt(dir, folder + "/Ťava/ňoňa 😀"), HasValue("ďakujem"));
  ASSERT_THAT(dir.RemoveAll(folder), IsOk());
  EXPECT_TRUE(this->List().empty());
}

// Paths that would leave the folder or name an entry ambiguously are
// refused by every operation, and nothing is made or changed anywhere.
TYPED_TEST_P(FolderHandleConformance, PathsThatLeaveTheFolderAreRefused) {
  const FolderHandle& dir = this->root();
  ASSERT_THAT(dir.MakeFolder("a"), IsOk());
  ASSERT_THAT(WriteNewFile(dir, "a/f.txt", "f"), IsOk());
  struct Op {
    const char* name;
    std::function<Status(const std::string&)> run;
  };
  const auto status = [](auto&& r) -> Status {
    if (r) return Ok();
    return Fail(r.error());
  };
  const std::vector<Op> ops = {
      {"NewFile", [&](const std::string& rel) { return status(dir.NewFile(rel)); }},
      {"ExistingFile", [&](const std::string& rel) { return status(dir.ExistingFile(rel)); }},
      {"ExistingFileForWriting", [&](const std::string& rel) { return status(dir.ExistingFileForWriting(rel)); }},
      {"MakeFolder", [&](const std::string& rel) { return dir.MakeFolder(rel); }},
      {"MakeFolders", [&](const std::string& rel) { return dir.MakeFolders(rel); }},
      {"OpenFolder", [&](const std::string& rel) { return status(dir.OpenFolder(rel)); }},
      {"Exists", [&](const std::string& rel) { return status(dir.Exists(rel)); }},
      {"RenameFrom", [&](const std::string& rel) { return dir.RenameNoReplace(rel, "renamed"); }},
      {"RenameTo", [&](const std::string& rel) { return dir.RenameNoReplace("a/f.txt", rel); }},
      {"Remove", [&](const std::string& rel) { return dir.Remove(rel); }},
      {"RemoveAll", [&](const std::string& rel) { return dir.RemoveAll(rel); }},
  };
  const std::vector<int> refused = {EXDEV, EINVAL};
  for (const std::string rel : {"..", "../outside/secret.txt", "../outside/new", "a/../../outside/secret.txt",
                                "a/../f.txt", "/outside/secret.txt", "/", "a//f.txt", "a/./f.txt", "./a", "a/.",
                                "a/f.txt/.."}) {
    for (const Op& op : ops) {
      EXPECT_THAT(op.run(rel), FailsWithErrnoIn(refused)) << op.name << "(\"" << rel << "\")";
    }
  }
  // The empty path names no entry: nothing to create, open as a file,
  // rename or remove (the folder itself is never removed through it).
  for (const Op& op : ops) {
    if (std::string_view(op.name) == "MakeFolders" || std::string_view(op.name) == "OpenFolder" ||
        std::string_view(op.name) == "Exists") {
      continue;
    }
    EXPECT_THAT(op.run(""), FailsWithErrnoIn(refused)) << op.name << "(\"\")";
  }
  EXPECT_EQ(this->List(), std::vector<ListedEntry>{FolderEntry("a")});
  EXPECT_EQ(this->List("a"), std::vector<ListedEntry>{FileEntry("f.txt", 1)});
  this->ExpectOutsideUntouched();
}

// A link to a folder outside is never followed: not in the middle of a
// path, not as its last component, not to remove what it points to.
TYPED_TEST_P(FolderHandleConformance, LinksOutOfTheFolderAreNeverFollowed) {
  auto linked = this->box_.SetUpLinkOut();
  ASSERT_THAT(linked, IsOk());
  if (!*linked) GTEST_SKIP() << "no links can be made here";
  const FolderHandle& dir = this->root();
  const std::vector<int> loop = {ELOOP};
  EXPECT_THAT(dir.Exists("out"), HasValue(true));
  EXPECT_EQ(this->List(), (std::vector<ListedEntry>{ListedEntry{"out", ListedEntry::Kind::kLink, 0}}));
  EXPECT_THAT(dir.NewFile("out"), FailsWithPathError("openat", EEXIST));
  EXPECT_THAT(dir.MakeFolder("out"), FailsWithPathError("mkdirat", EEXIST));
  EXPECT_THAT(dir.ExistingFile("out"), FailsWithErrnoIn(std::vector<int>{ELOOP, EISDIR}));
  EXPECT_THAT(dir.ExistingFile("out/secret.txt"), FailsWithErrnoIn(loop));
  EXPECT_THAT(dir.ExistingFileForWriting("out/secret.txt"), FailsWithErrnoIn(loop));
  EXPECT_THAT(dir.NewFile("out/new.txt"), FailsWithErrnoIn(loop));
  EXPECT_THAT(dir.MakeFolder("out/new"), FailsWithErrnoIn(loop));
  EXPECT_THAT(dir.MakeFolders("out/new/deeper"), FailsWithErrnoIn(loop));
  EXPECT_THAT(dir.MakeFolders("out"), FailsWithErrnoIn(loop));
  EXPECT_THAT(dir.OpenFolder("out"), FailsWithErrnoIn(loop));
  EXPECT_THAT(dir.Exists("out/secret.txt"), FailsWithErrnoIn(loop));
  EXPECT_THAT(dir.RenameNoReplace("out/secret.txt", "stolen.txt"), FailsWithErrnoIn(loop));
  EXPECT_THAT(dir.Remove("out/secret.txt"), FailsWithErrnoIn(loop));
  EXPECT_THAT(dir.RemoveAll("out/secret.txt"), FailsWithErrnoIn(loop));
  this->ExpectOutsideUntouched();
  // Removing the link itself may be refused where the system would follow
  // it, but never reaches what it points to.
  Status removed = dir.RemoveAll("out");
  if (!removed) {
    EXPECT_EQ(ErrnumOf(removed.error()), ELOOP) << removed.error().text();
  }
  this->ExpectOutsideUntouched();
}

REGISTER_TYPED_TEST_SUITE_P(FolderHandleConformance, FilesAreCreatedExclusivelyWrittenAndReadBack,
                            FoldersAreMadeOpenedAndListed, RenamesNeverReplace, RemovalTakesFilesFoldersAndTrees,
                            UnicodeNamesRoundTrip, PathsThatLeaveTheFolderAreRefused,
                            LinksOutOfTheFolderAreNeverFollowed);

}  // namespace velloran::testing_support
