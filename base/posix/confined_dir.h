// File access confined below one folder, the open files it hands out, and
// temporary folders.
//
// A ConfinedDir is an open folder handle. Every relative path given to it is
// resolved below that folder without ever leaving it: absolute paths, empty,
// "." and ".." components are refused, and no symbolic link is followed,
// neither in the middle of a path nor as its last component. Resolution uses
// openat2(2) with RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS and, on kernels
// without it, a walk that opens one component at a time with O_NOFOLLOW.
// The folder itself is opened normally, so its own path may contain links.
//
// ConfinedDir is the Linux implementation of the folder-handle interface of
// base/folder_handle.h; File is its open file.
//
// Errors are path errors with the full path (the folder's path, "/", the
// relative path) and Go-like texts ("openat /w/a: file exists"). Opening for
// reading reports "open"; creating reports "openat" and "mkdirat"; renames
// "renameat"; removal "unlinkat"; queries "fstatat".
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/folder_handle.h"
#include "base/io.h"

namespace velloran {

// Wrapped by the error of File::LockExclusive when another open file holds
// the lock.
const Error& FileLocked();

// Returned by a Walk visitor for a folder: do not descend into it, go on.
const Error& SkipDir();

// An open file descriptor, closed when destroyed.
class File : public HandleFile {
 public:
  File() = default;
  // Takes ownership of fd; `path` names it in errors.
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override;  // closes, dropping any close error

  Result<size_t> Read(ByteSpan buf) override;
  Status Write(ConstByteSpan data) override;
  // lseek to `offset` from the start.
  Status Seek(int64_t offset) override;
  // fsync: the data and metadata reach the storage device.
  Status Sync() override;
  Result<struct stat> Stat() const;
  // flock LOCK_EX|LOCK_NB. A lock held through another open file fails with
  // an error wrapping FileLocked(); the lock ends when this file is closed.
  Status LockExclusive();
  // Closes and reports a failed close (an unwritten buffer may surface here).
  Status Close() override;

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

struct DirEntry {
  std::string name;
  struct stat st;  // lstat of the entry: links are reported as links
  bool IsDir() const { return S_ISDIR(st.st_mode); }
  bool IsRegular() const { return S_ISREG(st.st_mode); }
  bool IsSymlink() const { return S_ISLNK(st.st_mode); }
};

class ConfinedDir : public FolderHandle {
 public:
  ConfinedDir() = default;
  ConfinedDir(ConfinedDir&& o) noexcept;
  ConfinedDir& operator=(ConfinedDir&& o) noexcept;
  ConfinedDir(const ConfinedDir&) = delete;
  ConfinedDir& operator=(const ConfinedDir&) = delete;
  ~ConfinedDir() override;

  // Opens `path` (which must be a folder) as the root of a handle.
  static Result<ConfinedDir> Open(const std::string& path);

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // The full path of `rel` for messages.
  std::string FullPath(std::string_view rel) const;

  // Opens a file for reading. The open never waits, also not for a named
  // pipe without a writer; a caller that needs a regular file proves it with
  // File::Stat before reading.
  Result<File> OpenRead(std::string_view rel) const;
  // A new file (never an existing one, never through a link), read-write.
  Result<File> CreateExclusive(std::string_view rel, mode_t mode = 0600) const;
  Status Mkdir(std::string_view rel, mode_t mode = 0700) const;
  // Creates every missing folder of `rel`; existing folders are fine, an
  // existing link or file in the way is an error.
  Status MkdirAll(std::string_view rel, mode_t mode = 0700) const;
  // Never follows the last component. "" is the folder itself.
  Result<struct stat> Lstat(std::string_view rel) const;
  // A handle on a folder below this one ("" opens the folder itself again).
  Result<ConfinedDir> OpenDir(std::string_view rel) const;
  // The entries of a folder in byte order of their names.
  Result<std::vector<DirEntry>> ReadDir(std::string_view rel = {}) const;

  using Visitor = std::function<Status(const std::string& rel, const struct stat& st)>;
  // Visits `rel` and everything below it depth first, a folder before its
  // entries, entries in byte order of their names, never following links.
  // Paths given to the visitor are relative to this handle ("" for the
  // handle's own folder). A visitor error ends the walk and is returned,
  // except SkipDir() for a folder, which only skips its contents. Any depth
  // is walked with one open folder at a time and without recursion; a folder
  // moved away while the walk is below it ends the walk with an error
  // (ESTALE) instead of leading it elsewhere.
  Status Walk(std::string_view rel, const Visitor& visitor) const;
  // Renames below this handle; with noReplace an existing target is an
  // error (EEXIST) instead of being replaced (renameat2 RENAME_NOREPLACE, or
  // its fallback of base/posix/no_replace_rename.h where the file system refuses
  // the flag).
  Status Rename(std::string_view from, std::string_view to, bool noReplace = false) const;
  // Removes a file, a link or an empty folder.
  Status Remove(std::string_view rel) const override;
  // Removes `rel` with everything below it; a missing `rel` is no error.
  // Links are removed, never followed, also when planted during the removal.
  // Any depth is removed with one open folder at a time, without recursion.
  Status RemoveAll(std::string_view rel) const override;
  // fsync of a folder, so that entries created or renamed in it persist.
  Status SyncDir(std::string_view rel = {}) const;
  Status Close() override;

  // The rest of the folder-handle interface: MkdirAll and Mkdir with 0700,
  // CreateExclusive with 0600, OpenRead, OpenDir, Lstat and Rename without
  // replacing; a file is opened for writing with "openat" in its errors.
  Status MakeFolders(std::string_view rel) const override;
  Result<std::unique_ptr<HandleFile>> NewFile(std::string_view rel) const override;
  Result<std::unique_ptr<HandleFile>> ExistingFile(std::string_view rel) const override;
  Result<std::unique_ptr<HandleFile>> ExistingFileForWriting(std::string_view rel) const override;
  Status MakeFolder(std::string_view rel) const override;
  Result<std::unique_ptr<FolderHandle>> OpenFolder(std::string_view rel) const override;
  Result<bool> Exists(std::string_view rel) const override;
  Status RenameNoReplace(std::string_view from, std::string_view to) const override;

  // Makes every handle resolve paths with the component-wise walk even when
  // openat2 is available, so that tests cover both ways.
  static void ForceFallbackForTesting(bool on);

 private:
  ConfinedDir(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// The system's temporary folder: $TMPDIR when set and not empty, else /tmp.
std::string SystemTempDir();

// Creates a new folder named `prefix` and a random suffix below `parent`
// ("" means SystemTempDir()) with mode 0700, never reusing an existing one,
// and returns its path.
Result<std::string> MakeTempDir(std::string_view parent, std::string_view prefix);

}  // namespace velloran
