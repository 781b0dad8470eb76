// The folder-handle interface through which shared code (the package
// reader, the restore engine) works below a folder it does not trust,
// whatever the operating system: every relative path is resolved below the handle's folder without
// ever leaving it, neither through ".." nor through a link. On Linux the
// confined folder handle (base/posix/confined_dir.h, openat2) implements it; the
// Windows program implements it with NtCreateFile relative to folder
// handles, refusing reparse points where Linux refuses symbolic links.
//
// Paths are archive paths: UTF-8, "/" between components. Errors are path
// errors with the same operation names on both systems ("openat",
// "mkdirat", "open", "renameat", "write", "fsync"), so that the errno values
// of PathError (ENOENT, EEXIST, ELOOP) mean the same on both; on both, a
// failure to create, write, sync or rename is marked as a failure of the
// destination storage (base/destination_failure.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace velloran {

// An open file handed out by a folder handle or opened by path.
class HandleFile : public Reader, public Writer {
 public:
  // Moves the position for the next read or write to `offset` bytes from
  // the start.
  virtual Status Seek(int64_t offset) = 0;
  // Flushes the data to the storage device.
  virtual Status Sync() = 0;
  // Closes and reports a failed close (an unwritten buffer may surface
  // here).
  virtual Status Close() = 0;
};

class FolderHandle {
 public:
  virtual ~FolderHandle() = default;
  // Creates every missing folder of `rel` (owner-only where the system has
  // modes); an existing folder is fine, a file or link in the way is not.
  virtual Status MakeFolders(std::string_view rel) const = 0;
  // A new file for writing (owner-only), never an existing one and never
  // through a link.
  virtual Result<std::unique_ptr<HandleFile>> NewFile(std::string_view rel) const = 0;
  // An existing file for reading, never through a link.
  virtual Result<std::unique_ptr<HandleFile>> ExistingFile(std::string_view rel) const = 0;
  // An existing file for writing, neither truncated nor opened through a
  // link.
  virtual Result<std::unique_ptr<HandleFile>> ExistingFileForWriting(std::string_view rel) const = 0;
  // One new folder (owner-only); an existing entry is an error (EEXIST).
  virtual Status MakeFolder(std::string_view rel) const = 0;
  // A handle on a folder below this one, never reached through a link.
  virtual Result<std::unique_ptr<FolderHandle>> OpenFolder(std::string_view rel) const = 0;
  // Whether anything (a link included, never followed) is at `rel`: false
  // when nothing is (ENOENT), an error when that cannot be told.
  virtual Result<bool> Exists(std::string_view rel) const = 0;
  // Renames below this handle; an existing entry at `to` is an error
  // (EEXIST) and is never replaced.
  virtual Status RenameNoReplace(std::string_view from, std::string_view to) const = 0;
  // Removes a file, a link or an empty folder.
  virtual Status Remove(std::string_view rel) const = 0;
  // Removes `rel` with everything below it, never following a link; a
  // missing `rel` is no error, the empty path (the handle's own folder) is
  // refused (EINVAL).
  virtual Status RemoveAll(std::string_view rel) const = 0;
  // Closes the handle; what was written through it is not lost by closing.
  virtual Status Close() = 0;
};

// A file opened by its path for reading, and what it is.
struct OpenedFile {
  std::unique_ptr<HandleFile> file;
  bool regular = false;  // a regular file (not a folder, pipe or device)
  int64_t size = 0;
};

// Opens `path` (links followed) for reading without blocking on a pipe and
// queries the open file. Implemented once per operating system: on Linux in
// base/posix/confined_dir.cc, in the Windows program beside its folder handle.
Result<OpenedFile> OpenForReading(const std::string& path);

}  // namespace velloran
