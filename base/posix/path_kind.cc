// What a path names on Linux: stat, which follows links.
#include "base/path_kind.h"

#include <sys/stat.h>

namespace velloran {

Result<PathKind> ExaminePath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(PathErrorFromErrno("stat", path));
  if (S_ISREG(st.st_mode)) return PathKind::kFile;
  if (S_ISDIR(st.st_mode)) return PathKind::kFolder;
  return PathKind::kOther;
}

PathKind KindOfPath(const std::string& path) {
  Result<PathKind> kind = ExaminePath(path);
  return kind ? *kind : PathKind::kMissing;
}

}  // namespace velloran
