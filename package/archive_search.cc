// The search for an archive's manifest and packages over the system's paths.
#include "package/archive_search.h"

#include "base/path_kind.h"

namespace velloran {

// Finds files by building candidate paths in a fixed order and returning the first that names a
// file, while DiscPaths does the path writing. LoadJob passes the result of FindManifest on to be
// read and decoded. LocatePackage then uses the decoded job to turn a package's disc number into a
// folder label.
Result<std::string> FindManifest(const std::string& typed, const DiscPaths& paths) {
  const std::string location = VL_TRY(paths.StartingPoint(typed));
  const PathKind kind = VL_TRY(ExaminePath(location));
  std::string folder = location;
  if (kind != PathKind::kFolder) {
    if (paths.HasName(location, kJobManifestFileName)) return location;
    folder = paths.FolderOf(location);
  }
  // For a typed disk01/ARCHIV/x.tar the folder is disk01/ARCHIV, so the manifest is looked for
  // there first and in disk01 second.
  std::vector<std::string> candidates = {paths.Join(folder, kJobManifestFileName)};
  const std::string parent = paths.ParentFolder(folder);
  if (!parent.empty()) candidates.push_back(paths.Join(parent, kJobManifestFileName));
  for (const std::string& candidate : candidates) {
    if (KindOfPath(candidate) == PathKind::kFile) return candidate;
  }
  return Fail("V tomto umiestnení chýba manifest.json");
}

Result<LoadedJob> LoadJob(const std::string& location, const DiscPaths& paths) {
  const std::string path = VL_TRY(FindManifest(location, paths));
  const std::string data = VL_TRY(paths.ReadManifest(path));
  JobManifest manifest = VL_TRY(DecodeJob(data));
  return LoadedJob{paths.FolderOf(path), std::move(manifest)};
}

std::string LocatePackage(const std::vector<std::string>& roots, const PackageInfo& row, const JobManifest& job,
                          const DiscPaths& paths) {
  std::string label;
  // Disc numbers start at 1, so disc 2 reads discs[1]. With a number outside the list the label
  // stays empty and only ARCHIV directly below each root is searched.
  if (row.disc >= 1 && row.disc <= static_cast<int64_t>(job.discs.size())) {
    label = job.discs[static_cast<size_t>(row.disc - 1)].label;
  }
  for (const std::string& root : roots) {
    std::vector<std::string> folders = {root};
    if (!label.empty()) {
      folders.push_back(paths.Join(root, label));
      const std::string parent = paths.ParentFolder(root);
      if (!parent.empty()) folders.push_back(paths.Join(parent, label));
    }
    for (const std::string& folder : folders) {
      const std::string candidate = paths.Join(paths.Join(folder, "ARCHIV"), row.name);
      if (KindOfPath(candidate) == PathKind::kFile) return candidate;
    }
  }
  return {};
}

}  // namespace velloran
