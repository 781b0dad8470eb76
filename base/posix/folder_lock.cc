// The folder lock: flock on a descriptor of the folder itself, which no
// child process keeps (descriptors are close-on-exec).
#include "base/posix/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/format.h"

namespace velloran {

// Acquire opens the folder and locks that descriptor; the returned FolderLock owns it, moves hand
// it on leaving -1 behind, and closing it ends the lock.
const Error& FolderInUse() {
  static const Error e("folder is in use by another process");
  return e;
}

FolderLock::FolderLock(FolderLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& o) noexcept {
  if (this != &o) {
    // Otherwise the old descriptor would leak and keep its folder locked.
    Release();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() { Release(); }

void FolderLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a repeated Release, or the destructor after one, close nothing.
  fd_ = -1;
}

Result<FolderLock> FolderLock::Acquire(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(PathErrorFromErrno("open", path));
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    // Saved first, as close may overwrite errno.
    const int errnum = errno;
    ::close(fd);
    // A second open of the folder conflicts too, even within this same process.
    if (errnum == EWOULDBLOCK) return Fail(Error::Wrapping(Sprintf("flock %s: %s", path, FolderInUse().text()), {FolderInUse()}));
    return Fail(MakePathError("flock", path, errnum));
  }
  FolderLock lock;
  lock.fd_ = fd;
  return lock;
}

}  // namespace velloran
