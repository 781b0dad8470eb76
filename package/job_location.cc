// The archive search over Linux paths.
#include "package/job_location.h"

#include "base/paths.h"
#include "format/path_clean.h"
#include "package/metadata_io.h"

namespace velloran {
namespace {

// Supplies the path rules for the archive search on Linux and binds the search to them.
// FindManifest, LoadJob and LocatePackage forward to overloads that take a DiscPaths, and each
// passes the one shared object, which has no state of its own.
class LinuxPaths final : public DiscPaths {
 public:
  std::string Join(std::string_view folder, std::string_view name) const override { return JoinPath(folder, name); }
  std::string FolderOf(std::string_view path) const override { return ParentPath(CleanPath(path)); }
  // Lexically where the clean path allows it; a path made only of "." and
  // ".." components is resolved by the kernel instead.
  std::string ParentFolder(std::string_view folder) const override {
    const std::string clean = CleanPath(folder);
    const std::string_view last = BaseName(clean);
    // For "../.." cutting off the last component would give "..", a folder below the start instead
    // of above it; appending gives "../../..".
    if (last == "." || last == "..") return JoinPath(clean, "..");
    return ParentPath(clean);
  }
  bool HasName(std::string_view path, std::string_view name) const override {
    return BaseName(CleanPath(path)) == name;
  }
  Result<std::string> ReadManifest(const std::string& path) const override {
    // The read refuses a link as the last component, even where the search that led to it followed
    // one.
    return ReadBoundedFile(path, kMaxJobManifestBytes);
  }
};

}  // namespace

const DiscPaths& LinuxDiscPaths() {
  static const LinuxPaths paths;
  return paths;
}

Result<std::string> FindManifest(const std::string& location) { return FindManifest(location, LinuxDiscPaths()); }

Result<LoadedJob> LoadJob(const std::string& location) { return LoadJob(location, LinuxDiscPaths()); }

std::string LocatePackage(const std::vector<std::string>& roots, const PackageInfo& row, const JobManifest& job) {
  return LocatePackage(roots, row, job, LinuxDiscPaths());
}

}  // namespace velloran
