// File access confined below one folder on Windows: the Windows
// implementation of the folder-handle interface (base/folder_handle.h),
// with the operations the restore and the disc check need besides.
//
// A WinFolder holds an open handle on its folder. Every relative path given
// to it is resolved one component at a time with NtCreateFile relative to
// the handle of the folder before it, never as a whole path string, so
// neither "..", a drive letter, a stream name (":") nor a folder swapped
// meanwhile can lead out of it. Components are opened with
// FILE_OPEN_REPARSE_POINT, and a component that is a reparse point (a
// junction or a symbolic link) is refused with ELOOP, as the Linux handle
// refuses symbolic links. Because Wine follows a Unix symbolic link even
// then and shows it as a reparse point only in its folder's listing, under
// Wine an existing component is also looked up in the listing of its
// folder; when the two disagree the component is refused too, and it is
// never removed (removing it would remove what it points to). Wine shows a
// Unix link to a file as the file itself; such a link cannot be told apart
// there at all.
//
// Folder handles are held without FILE_SHARE_DELETE: while the program
// works below a folder, that folder cannot be renamed or removed under it.
// Close a WinFolder before renaming or removing its own folder.
//
// Errors are path errors with the same operation names and errno values as
// on Linux ("openat ...: file exists", "open ...: too many levels of
// symbolic links").
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/folder_handle.h"

namespace velloran::win {

// An open file, closed when destroyed.
class WinFile : public HandleFile {
 public:
  WinFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  WinFile(const WinFile&) = delete;
  WinFile& operator=(const WinFile&) = delete;
  ~WinFile() override;

  Result<size_t> Read(ByteSpan buf) override;
  Status Write(ConstByteSpan data) override;
  Status Seek(int64_t offset) override;
  Status Sync() override;
  Status Close() override;

  const std::string& path() const { return path_; }

 private:
  HANDLE handle_;
  std::string path_;
};

enum class EntryKind { kFile, kFolder, kLink };

struct EntryInfo {
  std::string name;  // the last component
  EntryKind kind = EntryKind::kFile;
  int64_t size = 0;  // files only
};

class WinFolder : public FolderHandle {
 public:
  WinFolder() = default;
  WinFolder(WinFolder&& o) noexcept;
  WinFolder& operator=(WinFolder&& o) noexcept;
  WinFolder(const WinFolder&) = delete;
  WinFolder& operator=(const WinFolder&) = delete;
  ~WinFolder() override;

  // Opens the folder at `path` (a Windows path in UTF-8, links in it
  // followed) as the root of a handle.
  static Result<WinFolder> Open(const std::string& path);

  // The folder's path as the operator reads it.
  const std::string& path() const { return path_; }
  // The full path of `rel` for messages.
  std::string FullPath(std::string_view rel) const;
  // The final path of the open folder (links resolved), as the operator
  // reads it.
  Result<std::string> FinalPath() const;
  bool IsOpen() const { return handle_ != nullptr; }

  // The folder-handle interface.
  Status MakeFolders(std::string_view rel) const override;
  Result<std::unique_ptr<HandleFile>> NewFile(std::string_view rel) const override;
  Result<std::unique_ptr<HandleFile>> ExistingFile(std::string_view rel) const override;
  // An existing file opened for writing, not truncated.
  Result<std::unique_ptr<HandleFile>> ExistingFileForWriting(std::string_view rel) const override;
  // A new folder; an existing one is an error.
  Status MakeFolder(std::string_view rel) const override;
  // OpenDir behind the interface.
  Result<std::unique_ptr<FolderHandle>> OpenFolder(std::string_view rel) const override;
  // Query, with ENOENT as false.
  Result<bool> Exists(std::string_view rel) const override;
  // Renames below this handle; an existing target is an error, never
  // replaced.
  Status RenameNoReplace(std::string_view from, std::string_view to) const override;
  // Removes a file, a reparse point or an empty folder.
  Status Remove(std::string_view rel) const override;
  // Removes `rel` with everything below it; a missing `rel` is no error,
  // the empty path (the folder itself) is refused (EINVAL). Reparse points
  // are removed themselves, never followed.
  Status RemoveAll(std::string_view rel) const override;
  Status Close() override;

  // What is at `rel`, without following a link; ENOENT when nothing is.
  Result<EntryInfo> Query(std::string_view rel) const;
  // A handle on a folder below this one.
  Result<WinFolder> OpenDir(std::string_view rel) const;
  // The entries of a folder, in byte order of their UTF-8 names.
  Result<std::vector<EntryInfo>> ReadDir(std::string_view rel = {}) const;

 private:
  WinFolder(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  HANDLE handle_ = nullptr;
  std::string path_;
};

}  // namespace velloran::win
