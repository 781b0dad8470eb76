// Locating packages on the disc folders.
#include "restore/disc_search.h"

#include <sys/stat.h>

#include "format/path_clean.h"

namespace velloran {

namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string LocatePackage(const std::vector<std::string>& roots, const PackageInfo& row, const JobManifest& job) {
  std::string label;
  // Disc numbers count from 1, so row.disc 2 reads discs[1]. A number outside 1 to size leaves the
  // label empty, and then only root/ARCHIV is tried.
  if (row.disc >= 1 && row.disc <= static_cast<int64_t>(job.discs.size())) {
    label = job.discs[static_cast<size_t>(row.disc - 1)].label;
  }
  for (const std::string& root : roots) {
    std::vector<std::string> folders = {root};
    if (!label.empty()) {
      folders.push_back(root + "/" + label);
      // With root /m/disk01 and label disk02 this adds /m/disk02, the next disc of the same
      // prepared output folder.
      folders.push_back(CleanPath(root + "/..") + "/" + label);
    }
    for (const std::string& folder : folders) {
      std::string candidate = CleanPath(folder + "/ARCHIV/" + row.name);
      if (IsRegularFile(candidate)) return candidate;
    }
  }
  return {};
}

}  // namespace velloran
