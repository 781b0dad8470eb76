// The confined folder handle meets the folder-handle contract, resolving
// paths with openat2 and with the component-wise walk alike.
#include <filesystem>
#include <fstream>
#include <type_traits>

#include "base/posix/confined_dir.h"
#include "testing/folder_handle_conformance.h"

namespace velloran::testing_support {
namespace {

namespace fs = std::filesystem;

// Runs the shared folder-handle test suite against ConfinedDir, once with openat2 and once with
// the forced component-wise walk. Each sandbox is a fresh temporary folder with a "root" under
// test and an "outside" beside it, which is listed through a handle of its own. The choice of
// resolution is process-wide, so SetUp makes it before opening the root and TearDown takes it
// back. Directory entries are turned into the suite's own entry type, where links and folders
// carry no file size.
ListedEntry Listed(const DirEntry& e) {
  if (e.IsSymlink()) return {e.name, ListedEntry::Kind::kLink, 0};
  if (e.IsDir()) return FolderEntry(e.name);
  return FileEntry(e.name, static_cast<int64_t>(e.st.st_size));
}

// A temporary folder holding "root" and "outside".
template <bool kFallback>
class ConfinedSandbox {
 public:
  Status SetUp() {
    ConfinedDir::ForceFallbackForTesting(kFallback);
    base_ = VL_TRY(MakeTempDir("", "vl-conformance-"));
    fs::create_directory(base_ + "/root");
    fs::create_directory(base_ + "/outside");
    std::ofstream(base_ + "/outside/secret.txt") << kOutsideSecret;
    root_ = VL_TRY(ConfinedDir::Open(base_ + "/root"));
    return Ok();
  }
  // A relative link target is resolved from the folder holding the link, so root/out leads to the
  // sibling "outside".
  Result<bool> SetUpLinkOut() {
    fs::create_directory_symlink("../outside", base_ + "/root/out");
    return true;
  }
  Status TearDown() {
    ConfinedDir::ForceFallbackForTesting(false);
    VL_TRY(root_.Close());
    // With an error code remove_all reports instead of throwing, and the empty check covers a
    // SetUp that failed before base_ was set.
    std::error_code ignored;
    if (!base_.empty()) fs::remove_all(base_, ignored);
    return Ok();
  }
  FolderHandle& root() { return root_; }

  Result<std::vector<ListedEntry>> List(std::string_view rel) const {
    std::vector<ListedEntry> out;
    for (const DirEntry& e : VL_TRY(root_.ReadDir(rel))) out.push_back(Listed(e));
    return out;
  }
  Result<std::vector<ListedEntry>> ListOutside() const {
    ConfinedDir outside = VL_TRY(ConfinedDir::Open(base_ + "/outside"));
    std::vector<ListedEntry> out;
    VL_TRY(outside.Walk("", [&](const std::string& rel, const struct stat& st) -> Status {
      if (rel.empty()) return Ok();
      ListedEntry e = Listed(DirEntry{BaseName(rel), st});
      // The whole relative path replaces the last component, so entries of nested folders stay
      // distinguishable.
      e.name = rel;
      out.push_back(std::move(e));
      return Ok();
    }));
    return out;
  }

 private:
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so "a" stays "a" while "a/b" gives
  // "b".
  static std::string BaseName(const std::string& rel) { return rel.substr(rel.rfind('/') + 1); }
  std::string base_;
  ConfinedDir root_;
};

using Sandboxes = ::testing::Types<ConfinedSandbox<false>, ConfinedSandbox<true>>;

class SandboxNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, ConfinedSandbox<true>> ? "Fallback" : "Openat2";
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(ConfinedDir, FolderHandleConformance, Sandboxes, SandboxNames);

}  // namespace
}  // namespace velloran::testing_support
