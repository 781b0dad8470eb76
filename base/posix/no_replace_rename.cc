// Renaming without replacing, with the fallback for file systems that
// refuse RENAME_NOREPLACE.
#include "base/posix/no_replace_rename.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace velloran {
namespace {

std::atomic<int> gRefuseRename{0};
std::atomic<int> gRefuseLink{0};

// The refusals of a file system that lacks the flag or the call.
bool Unsupported(int errnum) { return errnum == EINVAL || errnum == ENOTSUP || errnum == ENOSYS; }

int RenameFlagged(int fromDir, const char* from, int toDir, const char* to) {
  if (int refused = gRefuseRename.load()) return refused;
  return ::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int Link(int fromDir, const char* from, int toDir, const char* to) {
  if (int refused = gRefuseLink.load()) return refused;
  // Flags 0: a symbolic link is linked itself, never what it points to.
  return ::linkat(fromDir, from, toDir, to, 0) == 0 ? 0 : errno;
}

// The plain rename after a query that found nothing at `to`.
int RenameIfAbsent(int fromDir, const char* from, int toDir, const char* to) {
  struct stat st;
  if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
}

}  // namespace

void RefuseNoReplaceRenameForTesting(int renameErrno, int linkErrno) {
  gRefuseRename.store(renameErrno);
  gRefuseLink.store(linkErrno);
}

int RenameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to) {
  int err = RenameFlagged(fromDir, from, toDir, to);
  if (err == 0 || !Unsupported(err)) return err;

  struct stat st;
  if (::fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return RenameIfAbsent(fromDir, from, toDir, to);

  err = Link(fromDir, from, toDir, to);
  if (err == EPERM || err == ENOTSUP || err == ENOSYS) return RenameIfAbsent(fromDir, from, toDir, to);
  if (err != 0) return err;
  if (::unlinkat(fromDir, from, 0) == 0) return 0;
  err = errno;
  ::unlinkat(toDir, to, 0);
  return err;
}

}  // namespace velloran
