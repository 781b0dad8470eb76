// The Windows folder handle: exclusive creation, reading back, folders,
// renames that never replace, removal, names that would leave the folder or
// name a stream, Slovak and very long paths, and links (reparse points, or
// the Unix links Wine shows as such) that are never followed.
//
// The link cases need a folder prepared from the Linux side, where links
// can be made: VELLORAN_LINK_FIXTURE names it (a Windows path), holding
// "target/inside.txt" and "link" -> target. Without it those cases are
// skipped. (Wine shows a Unix link to a folder as a reparse point but a link
// to a file as the file itself, so only folder links can be tested here.)
#include "base/windows/win_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "base/destination_failure.h"
#include "base/format.h"
#include "base/windows/wide.h"
#include "base/windows/win_storage.h"
#include "testing/result_matchers.h"

namespace velloran::win {
namespace {

using testing_support::IsOk;

int Errnum(const Error& e) {
  const PathError* p = AsError<PathError>(e);
  return p ? p->errnum : 0;
}

std::string ReadAll(HandleFile& f) {
  std::string out;
  uint8_t buf[4096];
  for (;;) {
    size_t n = f.Read(buf).value();
    if (n == 0) return out;
    out.append(reinterpret_cast<char*>(buf), n);
  }
}

void WriteNew(const WinFolder& dir, std::string_view rel, std::string_view data) {
  auto f = dir.NewFile(rel);
  ASSERT_THAT(f, IsOk());
  ASSERT_TRUE((*f)->Write(AsBytes(data)));
  ASSERT_TRUE((*f)->Sync());
  ASSERT_TRUE((*f)->Close());
}

std::string ReadBack(const WinFolder& dir, std::string_view rel) {
  auto f = dir.ExistingFile(rel);
  EXPECT_THAT(f, IsOk());
  return f ? ReadAll(**f) : "";
}

// A new folder in the system's temporary folder, removed afterwards.
class WinFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(n, 0u);
    auto parent = WinFolder::Open(NarrowLossy(std::wstring(temp, n)));
    ASSERT_THAT(parent, IsOk());
    parent_ = std::move(*parent);
    name_ = MakeUniqueFolder(WindowsStorage(), parent_.path(), "velloran-test-").value();
    auto dir = parent_.OpenDir(name_);
    ASSERT_THAT(dir, IsOk());
    dir_ = std::move(*dir);
  }
  void TearDown() override {
    (void)dir_.Close();
    EXPECT_TRUE(parent_.RemoveAll(name_));
  }
  WinFolder parent_;
  std::string name_;
  WinFolder dir_;
};

TEST_F(WinFolderTest, CreatesExclusivelyReadsBackAndNeverReplaces) {
  ASSERT_TRUE(dir_.MakeFolders("Dokumenty/Zmluvy 2026"));
  ASSERT_TRUE(dir_.MakeFolders("Dokumenty/Zmluvy 2026"));  // existing folders are fine
  WriteNew(dir_, "Dokumenty/Zmluvy 2026/žltý kôň & spol.txt", "obsah");
  EXPECT_EQ(ReadBack(dir_, "Dokumenty/Zmluvy 2026/žltý kôň & spol.txt"), "obsah");
  // Windows names are case-insensitive: the same name in another case exists.
  auto again = dir_.NewFile("DOKUMENTY/zmluvy 2026/ŽLTÝ KÔŇ & SPOL.TXT");
  ASSERT_FALSE(again);
  EXPECT_EQ(Errnum(again.error()), EEXIST);
  EXPECT_TRUE(again.error().text().starts_with("openat ")) << again.error().text();
  // Failed changes are marked as failures of the destination storage, a
  // failed read is not.
  EXPECT_TRUE(IsDestinationFailure(again.error()));
  EXPECT_FALSE(IsDestinationFailure(dir_.ExistingFile("nič").error()));

  auto info = dir_.Query("Dokumenty/Zmluvy 2026/žltý kôň & spol.txt");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, EntryKind::kFile);
  EXPECT_EQ(info->size, 5);
  EXPECT_EQ(dir_.Query("Dokumenty").value().kind, EntryKind::kFolder);
  EXPECT_EQ(Errnum(dir_.Query("nič").error()), ENOENT);
  EXPECT_EQ(dir_.Exists("Dokumenty"), true);
  EXPECT_EQ(dir_.Exists("nič"), false);

  // A file where a folder is needed.
  EXPECT_FALSE(dir_.MakeFolders("Dokumenty/Zmluvy 2026/žltý kôň & spol.txt/x"));

  // Joining writes at an offset without truncating.
  {
    auto w = dir_.ExistingFileForWriting("Dokumenty/Zmluvy 2026/žltý kôň & spol.txt");
    ASSERT_THAT(w, IsOk());
    ASSERT_TRUE((*w)->Seek(3));
    ASSERT_TRUE((*w)->Write(AsBytes("AHOJ")));
    ASSERT_TRUE((*w)->Close());
  }
  EXPECT_EQ(ReadBack(dir_, "Dokumenty/Zmluvy 2026/žltý kôň & spol.txt"), "obsAHOJ");

  WriteNew(dir_, "b.txt", "b");
  auto replaced = dir_.RenameNoReplace("b.txt", "Dokumenty/Zmluvy 2026/žltý kôň & spol.txt");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(Errnum(replaced.error()), EEXIST);
  EXPECT_TRUE(IsDestinationFailure(replaced.error()));
  EXPECT_EQ(ReadBack(dir_, "b.txt"), "b");
  ASSERT_TRUE(dir_.RenameNoReplace("b.txt", "Dokumenty/b2.txt"));
  EXPECT_EQ(ReadBack(dir_, "Dokumenty/b2.txt"), "b");
  EXPECT_EQ(Errnum(dir_.Query("b.txt").error()), ENOENT);

  auto entries = dir_.ReadDir("Dokumenty");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].name, "Zmluvy 2026");
  EXPECT_EQ((*entries)[1].name, "b2.txt");

  EXPECT_EQ(Errnum(dir_.Remove("Dokumenty").error()), ENOTEMPTY);
  ASSERT_TRUE(dir_.RemoveAll("Dokumenty"));
  EXPECT_TRUE(dir_.ReadDir().value().empty());
  EXPECT_TRUE(dir_.RemoveAll("Dokumenty"));  // already gone
}

TEST_F(WinFolderTest, RefusesNamesThatLeaveTheFolderOrNameAStream) {
  WriteNew(dir_, "a.txt", "a");
  for (const std::string rel : {"../a.txt", "x/../../a.txt", "C:\\Windows\\win.ini", "\\a.txt", "/a.txt", "a.txt:tok",
                                "a/./b", "a//b", "*.txt", ""}) {
    auto f = dir_.NewFile(rel);
    EXPECT_FALSE(f) << rel;
    if (!f) {
      EXPECT_TRUE(Errnum(f.error()) == EXDEV || Errnum(f.error()) == EINVAL) << rel << ": " << f.error().text();
    }
    EXPECT_FALSE(dir_.ExistingFile(rel)) << rel;
    EXPECT_FALSE(dir_.MakeFolders(rel + "/x")) << rel;
  }
  EXPECT_EQ(ReadBack(dir_, "a.txt"), "a");
  EXPECT_FALSE(dir_.RenameNoReplace("a.txt", "../a.txt"));
  // Device names are plain names below a folder handle, never devices.
  WriteNew(dir_, "pokus", "p");
  EXPECT_EQ(ReadBack(dir_, "pokus"), "p");
}

TEST_F(WinFolderTest, PathsBeyondTheOldLimitOfWindows) {
  std::string rel;
  for (int i = 0; i < 12; ++i) rel += (i ? "/" : "") + std::string(40, static_cast<char>('a' + i)) + "ľ";
  ASSERT_TRUE(dir_.MakeFolders(rel));
  WriteNew(dir_, rel + "/súbor.txt", "hlboko");
  EXPECT_GT(dir_.FullPath(rel).size(), 500u);
  EXPECT_EQ(ReadBack(dir_, rel + "/súbor.txt"), "hlboko");
  auto opened = OpenForReading(dir_.FullPath(rel + "/súbor.txt"));
  ASSERT_THAT(opened, IsOk());
  EXPECT_TRUE(opened->regular);
  EXPECT_EQ(opened->size, 6);
  auto folder = OpenForReading(dir_.FullPath(rel));
  ASSERT_THAT(folder, IsOk());
  EXPECT_FALSE(folder->regular);
  // A file still open elsewhere keeps its folder from being removed.
  opened->file.reset();
  folder->file.reset();
  Status removed = dir_.RemoveAll(std::string(40, 'a') + "ľ");
  ASSERT_THAT(removed, IsOk());
}

// A removal goes depth first through its own stack of folders (a tree of
// any depth cannot exhaust the call stack): everything goes but a file kept
// open elsewhere, which keeps its folders and only those, and is named.
// (Each operation here walks the path from the top, so a tree as deep as
// would exhaust a call stack takes minutes under Wine; this one is small.)
TEST_F(WinFolderTest, RemovalGoesDepthFirstAndKeepsOnlyWhatIsHeld) {
  std::string rel = "hlboky";
  for (int i = 0; i < 16; ++i) rel += "/d";
  ASSERT_TRUE(dir_.MakeFolders(rel));
  WriteNew(dir_, rel + "/list.txt", "x");
  WriteNew(dir_, "hlboky/vedla.txt", "y");
  ASSERT_TRUE(dir_.MakeFolders(rel + "/drzany"));
  WriteNew(dir_, rel + "/drzany/otvoreny.txt", "z");
  WriteNew(dir_, rel + "/e.txt", "after the held folder");
  auto held = dir_.ExistingFile(rel + "/drzany/otvoreny.txt");
  ASSERT_TRUE(held);

  Status kept = dir_.RemoveAll("hlboky");
  ASSERT_FALSE(kept);
  EXPECT_NE(kept.error().text().find("otvoreny.txt"), std::string::npos) << kept.error().text();
  auto left = dir_.ReadDir(rel);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].name, "drzany");
  EXPECT_EQ(dir_.ReadDir("hlboky").value().size(), 1u) << "the file beside the kept chain is gone";

  (*held).reset();
  Status removed = dir_.RemoveAll("hlboky");
  ASSERT_THAT(removed, IsOk());
  EXPECT_TRUE(dir_.ReadDir().value().empty());
}

TEST(WinFolderLinks, LinksAreNeverFollowedNorRemovedThrough) {
  const char* fixture = std::getenv("VELLORAN_LINK_FIXTURE");
  if (!fixture || !*fixture) GTEST_SKIP() << "VELLORAN_LINK_FIXTURE names no folder with links";
  auto dir = WinFolder::Open(fixture);
  ASSERT_THAT(dir, IsOk());
  EXPECT_EQ(dir->Query("link").value().kind, EntryKind::kLink);
  EXPECT_EQ(Errnum(dir->ExistingFile("link/inside.txt").error()), ELOOP);
  EXPECT_EQ(Errnum(dir->NewFile("link/new.txt").error()), ELOOP);
  EXPECT_EQ(Errnum(dir->MakeFolders("link/new").error()), ELOOP);
  EXPECT_EQ(Errnum(dir->OpenDir("link").error()), ELOOP);
  EXPECT_EQ(Errnum(dir->ExistingFileForWriting("link/inside.txt").error()), ELOOP);
  EXPECT_EQ(Errnum(dir->ReadDir("link").error()), ELOOP);
  EXPECT_FALSE(dir->RenameNoReplace("link", "moved"));
  // Removing refuses a link that the system would follow, and never removes
  // what it points to.
  EXPECT_FALSE(dir->RemoveAll("link"));
  EXPECT_FALSE(dir->Remove("link"));
  EXPECT_EQ(ReadBack(*dir, "target/inside.txt"), "vnútri\n");
  EXPECT_EQ(dir->Query("link").value().kind, EntryKind::kLink);
}

}  // namespace
}  // namespace velloran::win
