// The Windows folder handle meets the folder-handle contract.
//
// Links cannot be made from here (Wine makes none, Windows only with a
// privilege), so the link case uses a folder prepared from the Linux side:
// VELLORAN_LINK_FIXTURE names it (a Windows path), holding "outside" as the
// sandbox has it and "escape/out" -> ../outside. Without it that case is
// skipped.
#include <cstdlib>

#include "base/unique_folder.h"
#include "base/windows/wide.h"
#include "base/windows/win_folder.h"
#include "base/windows/win_storage.h"
#include "testing/folder_handle_conformance.h"

namespace velloran::testing_support {
namespace {

using win::EntryInfo;
using win::EntryKind;
using win::WinFolder;

ListedEntry Listed(const EntryInfo& e) {
  switch (e.kind) {
    case EntryKind::kLink:
      return {e.name, ListedEntry::Kind::kLink, 0};
    case EntryKind::kFolder:
      return FolderEntry(e.name);
    case EntryKind::kFile:
      break;
  }
  return FileEntry(e.name, e.size);
}

// A new folder in the system's temporary folder holding "root" and
// "outside".
class WinSandbox {
 public:
  Status SetUp() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0) return Fail("GetTempPathW failed");
    parent_ = VL_TRY(WinFolder::Open(win::NarrowLossy(std::wstring(temp, n))));
    name_ = VL_TRY(MakeUniqueFolder(win::WindowsStorage(), parent_.path(), "velloran-conformance-"));
    VL_TRY(parent_.MakeFolder(name_ + "/root"));
    VL_TRY(parent_.MakeFolder(name_ + "/outside"));
    VL_TRY(WriteNewFile(parent_, name_ + "/outside/secret.txt", kOutsideSecret));
    root_ = VL_TRY(parent_.OpenDir(name_ + "/root"));
    outside_ = parent_.FullPath(name_ + "/outside");
    return Ok();
  }
  Result<bool> SetUpLinkOut() {
    const char* fixture = std::getenv("VELLORAN_LINK_FIXTURE");
    if (!fixture || !*fixture) return false;
    WinFolder dir = VL_TRY(WinFolder::Open(fixture));
    root_ = VL_TRY(dir.OpenDir("escape"));
    outside_ = dir.FullPath("outside");
    return true;
  }
  Status TearDown() {
    VL_TRY(root_.Close());
    if (name_.empty()) return Ok();
    return parent_.RemoveAll(name_);
  }
  FolderHandle& root() { return root_; }

  Result<std::vector<ListedEntry>> List(std::string_view rel) const {
    std::vector<ListedEntry> out;
    for (const EntryInfo& e : VL_TRY(root_.ReadDir(rel))) out.push_back(Listed(e));
    return out;
  }
  // Opened only here: a handle held on "outside" would keep it from being
  // opened for removal through a link, hiding how the handle refuses that.
  Result<std::vector<ListedEntry>> ListOutside() const {
    WinFolder outside = VL_TRY(WinFolder::Open(outside_));
    std::vector<ListedEntry> out;
    VL_TRY(ListBelow(outside, "", out));
    return out;
  }

 private:
  static Status ListBelow(const WinFolder& outside, const std::string& rel, std::vector<ListedEntry>& out) {
    for (const EntryInfo& e : VL_TRY(outside.ReadDir(rel))) {
      ListedEntry listed = Listed(e);
      listed.name = rel.empty() ? e.name : rel + "/" + e.name;
      out.push_back(listed);
      if (e.kind == EntryKind::kFolder) VL_TRY(ListBelow(outside, listed.name, out));
    }
    return Ok();
  }

  WinFolder parent_;
  std::string name_;
  WinFolder root_;
  std::string outside_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(WinFolder, FolderHandleConformance, WinSandbox);

}  // namespace
}  // namespace velloran::testing_support
