// Resolving, containing, publishing and removing folders.
//
// The removal goes through a confined folder handle instead of
// std::filesystem::remove_all so that every level is opened relative to its
// parent without following a link: a folder swapped for a symbolic link
// while the removal runs is never followed out of the half-built folder.
#include "package/directories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "base/posix/confined_dir.h"
#include "base/destination_failure.h"
#include "base/format.h"
#include "base/posix/no_replace_rename.h"
#include "base/paths.h"
#include "format/path_clean.h"

namespace velloran {
namespace {

// The relative path from `base` to `target`, lexically.
Result<std::string> RelativePath(const std::string& basePath, const std::string& targetPath) {
  std::string base = CleanPath(basePath);
  std::string targ = CleanPath(targetPath);
  if (targ == base) return std::string(".");
  if (base == ".") base.clear();
  bool baseRooted = !base.empty() && base[0] == '/';
  bool targRooted = !targ.empty() && targ[0] == '/';
  if (baseRooted != targRooted) {
    return Fail(Errorf("Rel: can't make %s relative to %s", targetPath, basePath));
  }
  size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
    if (b0 >= bl && t0 >= tl) break;
  }
  if (std::string_view(base).substr(b0, bi - b0) == "..") {
    return Fail(Errorf("Rel: can't make %s relative to %s", targetPath, basePath));
  }
  if (b0 != bl) {
    size_t seps = 0;
    for (size_t i = b0; i < bl; ++i) seps += base[i] == '/';
    std::string out = "..";
    for (size_t i = 0; i < seps; ++i) out += "/..";
    if (t0 != tl) out += "/" + targ.substr(t0);
    return out;
  }
  return targ.substr(t0);
}

// Removes `dir` with everything below it, never following a link below
// it (the confined handle's removal, which also goes down any depth without
// recursion). A missing folder is no failure.
std::optional<Error> RemoveTree(const std::string& dir) {
  Result<ConfinedDir> parent = ConfinedDir::Open(ParentPath(dir));
  if (!parent) {
    const PathError* pe = AsError<PathError>(parent.error());
    if (pe && pe->errnum == ENOENT) return std::nullopt;
    return parent.error();
  }
  return ErrorOf(parent->RemoveAll(BaseName(dir)));
}

}  // namespace

Result<std::string> CanonicalDirectory(const std::string& path) {
  std::string absolute = path;
  if (path.empty() || path[0] != '/') {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) return Fail(PathErrorFromErrno("getwd", "."));
    absolute = std::string(buf) + "/" + path;
  }
  absolute = CleanPath(absolute);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(absolute.c_str(), nullptr), &std::free);
  if (!resolved) return Fail(PathErrorFromErrno("lstat", absolute));
  std::string result(resolved.get());
  struct stat st;
  if (::stat(result.c_str(), &st) != 0) return Fail(PathErrorFromErrno("stat", result));
  if (!S_ISDIR(st.st_mode)) return Fail(Errorf("Cieľ %q nie je priečinok", path));
  return result;
}

Result<bool> IsWithinDirectory(const std::string& base, const std::string& target) {
  std::string rel = VL_TRY(RelativePath(base, target));
  if (rel == ".") return true;
  if (rel.empty() || rel[0] == '/') return false;
  std::string clean = CleanPath(rel);
  return !(clean == ".." || clean.starts_with("../"));
}

std::string AbsoluteCleanPath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  std::string cwd;
  if (char* dir = ::getcwd(nullptr, 0)) {
    cwd = dir;
    ::free(dir);
  }
  return CleanPath(cwd + "/" + path);
}

bool PathInside(const std::string& folder, const std::string& path) {
  const std::string base = AbsoluteCleanPath(folder);
  const std::string target = AbsoluteCleanPath(path);
  if (base == "/" || target == base) return true;
  return target.size() > base.size() && target.starts_with(base) && target[base.size()] == '/';
}

Result<std::string> PublishDirectory(const std::string& staging, const std::string& prefix) {
  std::string clean = CleanPath(staging);
  std::string suffix(BaseName(clean));
  if (suffix.starts_with(kStagingPrefix)) suffix.erase(0, sizeof kStagingPrefix - 1);
  std::string final = CleanPath(JoinPath(ParentPath(clean), prefix + suffix));

  struct stat st;
  if (::lstat(final.c_str(), &st) == 0 || errno != ENOENT) {
    return Fail(Errorf("Cieľ %q už existuje alebo nie je dostupný", final));
  }
  // The rename that never replaces closes the window between the query and
  // the rename: whatever appears there meanwhile is refused the same way.
  if (int err = RenameNoReplaceAt(AT_FDCWD, staging.c_str(), AT_FDCWD, final.c_str())) {
    if (err == EEXIST) return Fail(Errorf("Cieľ %q už existuje alebo nie je dostupný", final));
    return Fail(DestinationFailure(MakePathError("rename", staging + " " + final, err)));
  }
  return final;
}

std::optional<Error> RemovePartial(const std::string& dir, std::optional<Error> cause) {
  std::optional<Error> failure = RemoveTree(dir);
  if (!failure) return cause;
  Error left = Errorf("Rozpracovaný priečinok %q zostal na disku: %w", dir, *failure);
  return JoinErrors({std::move(cause), std::optional<Error>(std::move(left))});
}

Error RemovePartial(const std::string& dir, const Error& cause) { return *RemovePartial(dir, std::optional<Error>(cause)); }

}  // namespace velloran
