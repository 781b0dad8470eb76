// Resolving, containing, publishing and removing folders.
//
// The recursive removal is written here on openat/unlinkat instead of using
// std::filesystem::remove_all so that every level is opened relative to its
// parent with O_NOFOLLOW: a folder swapped for a symbolic link while the
// removal runs is never followed out of the half-built folder.
#include "format/directories.h"

#include <dirent.h>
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

#include "base/format.h"
#include "base/no_replace_rename.h"
#include "base/paths.h"
#include "format/path_clean.h"

namespace velloran {
namespace {

// The relative path from `base` to `target`, lexically.
Result<std::string> RelativePath(const std::string& basePath, const std::string& targetPath) {
  std::string base = CleanPath(basePath);
  std::string targ = CleanPath(targetPath);
  if (targ == base) return std::string(".");
  // An empty base makes the walk below stop at once, so "a/b" relative to "." comes back as "a/b"
  // without any "..".
  if (base == ".") base.clear();
  bool baseRooted = !base.empty() && base[0] == '/';
  bool targRooted = !targ.empty() && targ[0] == '/';
  if (baseRooted != targRooted) {
    return Fail(Errorf("Rel: can't make %s relative to %s", targetPath, basePath));
  }
  size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  // Walks both paths one component at a time; b0 and t0 stay at the start of the first component
  // that differs. For base "/a/b/c" and target "/a/d" both end at 3, leaving "b/c" and "d".
  while (true) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    // Compares whole components, so "/data" and "/database" share only the root.
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
    if (b0 >= bl && t0 >= tl) break;
  }
  // A ".." left over in the base names a folder that the text alone cannot tell, so there is no
  // way back down from it.
  if (std::string_view(base).substr(b0, bi - b0) == "..") {
    return Fail(Errorf("Rel: can't make %s relative to %s", targetPath, basePath));
  }
  // One ".." for each base component left: "b/c" holds one slash and gives "../..", then "/d" is
  // appended for "../../d".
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

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Removes the entry `name` of the folder `parent` (shown as `full`) with
// everything below it. Continues past failures and reports the first.
std::optional<Error> RemoveAt(int parent, const std::string& name, const std::string& full) {
  struct stat st;
  // Looks at the entry itself, so a symbolic link is unlinked below and its target stays
  // untouched.
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // An entry that is already gone counts as removed, here and at each later step.
    if (errno == ENOENT) return std::nullopt;
    return PathErrorFromErrno("fstatat", full);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) return PathErrorFromErrno("unlinkat", full);
    return std::nullopt;
  }
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return PathErrorFromErrno("openat", full);
  }
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    // Taken before close, which may overwrite errno. On success the stream owns the descriptor, so
    // only this path closes it by hand.
    Error e = PathErrorFromErrno("fdopendir", full);
    ::close(fd);
    return e;
  }
  // The names are collected first, so that nothing is deleted while readdir is still walking the
  // folder.
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only an errno cleared before each call
  // tells them apart.
  errno = 0;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view n = entry->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  std::optional<Error> first;
  if (errno != 0) first = PathErrorFromErrno("readdirent", full);
  for (const std::string& n : names) {
    std::optional<Error> e = RemoveAt(::dirfd(dir.get()), n, full + "/" + n);
    if (e && !first) first = std::move(e);
  }
  dir.reset();
  // After a failure below, this call usually fails too because the folder is not empty; `first`
  // keeps the underlying reason.
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !first) {
    first = PathErrorFromErrno("unlinkat", full);
  }
  return first;
}

}  // namespace

// The folder must exist, since realpath fails on a missing component. An empty path gives the
// working folder.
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

// Compares text only and resolves no links, so both paths should already be canonical. The base
// counts as within itself.
Result<bool> IsWithinDirectory(const std::string& base, const std::string& target) {
  std::string rel = VL_TRY(RelativePath(base, target));
  if (rel == ".") return true;
  if (rel.empty() || rel[0] == '/') return false;
  std::string clean = CleanPath(rel);
  // Tests for "../" with its slash, so an entry named "..x" still counts as inside.
  return !(clean == ".." || clean.starts_with("../"));
}

Result<std::string> PublishDirectory(const std::string& staging, const std::string& prefix) {
  std::string clean = CleanPath(staging);
  std::string suffix(BaseName(clean));
  // sizeof counts the terminating zero, hence the minus one. A name without the prefix is kept
  // whole.
  if (suffix.starts_with(kStagingPrefix)) suffix.erase(0, sizeof kStagingPrefix - 1);
  std::string final = CleanPath(JoinPath(ParentPath(clean), prefix + suffix));

  struct stat st;
  // lstat also finds a dangling link; any error other than ENOENT refuses as well.
  if (::lstat(final.c_str(), &st) == 0 || errno != ENOENT) {
    return Fail(Errorf("Cieľ %q už existuje alebo nie je dostupný", final));
  }
  // The rename that never replaces closes the window between the query and
  // the rename: whatever appears there meanwhile is refused the same way.
  if (int err = RenameNoReplaceAt(AT_FDCWD, staging.c_str(), AT_FDCWD, final.c_str())) {
    if (err == EEXIST) return Fail(Errorf("Cieľ %q už existuje alebo nie je dostupný", final));
    return Fail(MakePathError("rename", staging + " " + final, err));
  }
  return final;
}

// A folder that does not exist counts as removed, and then `cause` is returned unchanged, even
// when empty.
std::optional<Error> RemovePartial(const std::string& dir, std::optional<Error> cause) {
  std::optional<Error> failure = RemoveAt(AT_FDCWD, dir, dir);
  if (!failure) return cause;
  Error left = Errorf("Rozpracovaný priečinok %q zostal na disku: %w", dir, *failure);
  return JoinErrors({std::move(cause), std::optional<Error>(std::move(left))});
}

Error RemovePartial(const std::string& dir, const Error& cause) { return *RemovePartial(dir, std::optional<Error>(cause)); }

}  // namespace velloran
