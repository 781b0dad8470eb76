#include "package/job_location.h"

#include <sys/stat.h>

#include "base/paths.h"
#include "package/metadata_io.h"
#include "format/path_clean.h"

namespace velloran {
namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder that holds `path` (lexically), "." for a bare name.
std::string ParentOf(const std::string& path) { return ParentPath(CleanPath(path)); }

std::string LastComponent(const std::string& path) { return std::string(BaseName(CleanPath(path))); }

// The parent of a folder. Lexically where the clean path allows it; a path
// made only of "." and ".." components is resolved by the kernel instead.
std::string FolderParent(const std::string& folder) {
  std::string clean = CleanPath(folder);
  std::string last = LastComponent(clean);
  if (last == "." || last == "..") return JoinPath(clean, "..");
  return ParentOf(clean);
}

}  // namespace

Result<std::string> FindManifest(const std::string& location) {
  struct stat st;
  if (::stat(location.c_str(), &st) != 0) return Fail(PathErrorFromErrno("stat", location));
  std::string folder = location;
  if (!S_ISDIR(st.st_mode)) {
    if (LastComponent(location) == kJobManifestFileName) return location;
    folder = ParentOf(location);
  }
  for (const std::string& candidate :
       {JoinPath(folder, kJobManifestFileName), JoinPath(FolderParent(folder), kJobManifestFileName)}) {
    if (IsRegularFile(candidate)) return candidate;
  }
  return Fail("V tomto umiestnení chýba manifest.json");
}

Result<LoadedJob> LoadJob(const std::string& location) {
  std::string path = VL_TRY(FindManifest(location));
  std::string data = VL_TRY(ReadBoundedFile(path, kMaxJobManifestBytes));
  JobManifest manifest = VL_TRY(DecodeJob(data));
  return LoadedJob{ParentOf(path), std::move(manifest)};
}

}  // namespace velloran
