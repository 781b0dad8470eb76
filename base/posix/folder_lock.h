// An exclusive advisory lock on a folder, held by the process working in it.
//
// Work folders that a process makes next to the operator's data or in the
// system's temporary folder (a restore's staging folder, the unpacked
// recovery distribution) are locked from their creation until they are
// published or removed, so that one left by a process that was killed can
// be told from one still in use (see base/stale_folders.h). The lock is a
// whole-file flock on the folder itself; it ends when its holder closes
// it or ends, however it ends.
#pragma once

#include <string>

#include "base/error.h"

namespace velloran {

// "folder is in use by another process".
const Error& FolderInUse();

class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(FolderLock&& o) noexcept;
  FolderLock& operator=(FolderLock&& o) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // Locks the folder `path` (not through a symbolic link) without waiting:
  // FolderInUse() when another holder has it, the system's error otherwise.
  static Result<FolderLock> Acquire(const std::string& path);

  bool held() const { return fd_ >= 0; }
  void Release();

 private:
  int fd_ = -1;
};

}  // namespace velloran
