// The folder handle in memory, on which the tests of shared code run,
// meets the same contract as the handles of the systems.
#include "testing/folder_handle_conformance.h"

#include "testing/memory_folder_testing.h"

namespace velloran::testing_support {
namespace {

// The store holds "root" and "outside"; there are no links.
class MemorySandbox {
 public:
  Status SetUp() {
    store_.folders.insert({"root", "outside"});
    store_.files["outside/secret.txt"] = std::string(kOutsideSecret);
    return Ok();
  }
  Result<bool> SetUpLinkOut() { return false; }
  Status TearDown() { return root_.Close(); }
  FolderHandle& root() { return root_; }

  Result<std::vector<ListedEntry>> List(std::string_view rel) const {
    const std::string folder = rel.empty() ? "root" : Join("root", rel);
    if (!store_.folders.contains(folder)) return Fail(MakePathError("open", folder, ENOENT));
    return Below(folder + "/", false);
  }
  Result<std::vector<ListedEntry>> ListOutside() const { return Below("outside/", true); }

 private:
  // The entries below `prefix` in byte order, named relative to it; only
  // its direct entries unless `deep`.
  std::vector<ListedEntry> Below(const std::string& prefix, bool deep) const {
    std::vector<ListedEntry> out;
    const auto take = [&](const std::string& path) {
      if (!path.starts_with(prefix)) return false;
      return deep || path.find('/', prefix.size()) == std::string::npos;
    };
    for (const auto& [path, data] : store_.files) {
      if (take(path)) out.push_back(FileEntry(path.substr(prefix.size()), static_cast<int64_t>(data.size())));
    }
    for (const std::string& path : store_.folders) {
      if (take(path)) out.push_back(FolderEntry(path.substr(prefix.size())));
    }
    std::sort(out.begin(), out.end(), [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
    return out;
  }

  Store store_;
  MemFolder root_{store_, "root"};
};

INSTANTIATE_TYPED_TEST_SUITE_P(MemFolder, FolderHandleConformance, MemorySandbox);

}  // namespace
}  // namespace velloran::testing_support
