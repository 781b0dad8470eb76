// The Windows file system behind the storage seam.
#include "base/windows/win_storage.h"

#include <windows.h>
// windows.h names RemoveDirectoryW RemoveDirectory, which is also a method
// of the storage seam.
#undef RemoveDirectory

#include <cerrno>

#include "base/destination_failure.h"
#include "base/windows/wide.h"
#include "base/windows/win_error.h"
#include "base/windows/win_folder.h"

namespace velloran::win {
namespace {

// Adapts WinFile to the StorageFile interface by forwarding each call. It owns the handle through
// file_, so destroying the object closes the file even when Close was not called.
class WinStorageFile final : public StorageFile {
 public:
  // file_ is declared before path_ and so is initialised first: it copies the path before path_
  // takes it by move. Swapping the two members would hand file_ a moved-from string.
  WinStorageFile(HANDLE h, std::string path) : file_(h, path), path_(std::move(path)) {}
  Status Write(ConstByteSpan data) override { return file_.Write(data); }
  Status Sync() override { return file_.Sync(); }
  Status Close() override { return file_.Close(); }
  const std::string& path() const override { return path_; }

 private:
  WinFile file_;
  std::string path_;
};

// The disposition decides what an existing file means: CREATE_NEW fails on it, OPEN_ALWAYS opens
// it with its contents kept. While the handle is open, others may open the file for reading but
// not for writing or deletion.
Result<std::unique_ptr<StorageFile>> OpenWith(const std::string& path, DWORD access, DWORD disposition) {
  std::wstring wide = VL_TRY(LongPath(path));
  HANDLE h = CreateFileW(wide.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastPathError("open", path));
  // The handle gets its owner before the checks below, so their early returns close it too.
  auto file = std::make_unique<WinStorageFile>(h, path);
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) {
    return Fail(LastPathError("open", path));
  }
  // The open flag makes the system open a link itself instead of its target, so a link has to be
  // recognised here by its attribute and refused.
  if (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return Fail(MakePathError("open", path, ELOOP));
  return std::unique_ptr<StorageFile>(std::move(file));
}

class WinStorageImpl final : public Storage {
 public:
  // The mode is ignored here and in the other methods that take one; no security attributes are
  // passed to the system either.
  Result<std::unique_ptr<StorageFile>> CreateExclusive(const std::string& path, mode_t) override {
    return OnDestination(OpenWith(path, GENERIC_WRITE, CREATE_NEW));
  }
  Result<std::unique_ptr<StorageFile>> OpenOrCreate(const std::string& path, mode_t) override {
    return OnDestination(OpenWith(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS));
  }
  Status MakeDirectory(const std::string& path, mode_t) override {
    std::wstring wide = VL_TRY(LongPath(path));
    if (!CreateDirectoryW(wide.c_str(), nullptr)) return Fail(DestinationFailure(LastPathError("mkdir", path)));
    return Ok();
  }
  Status Rename(const std::string& from, const std::string& to) override {
    return OnDestination(Move(from, to, MOVEFILE_REPLACE_EXISTING));
  }
  // Without the replace flag the system fails the move when the target exists, so no separate
  // existence check, with a gap before the move, is needed.
  Status RenameNoReplace(const std::string& from, const std::string& to) override {
    return OnDestination(Move(from, to, 0));
  }
  Status RemoveFile(const std::string& path) override {
    std::wstring wide = VL_TRY(LongPath(path));
    // A junction or a link to a folder is removed as a folder, the link
    // itself and never what it points to.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // pass for a folder link.
    const bool folderLink = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                            (attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (!(folderLink ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str()))) {
      return Fail(LastPathError("remove", path));
    }
    return Ok();
  }
  Status RemoveDirectory(const std::string& path) override {
    std::wstring wide = VL_TRY(LongPath(path));
    if (!RemoveDirectoryW(wide.c_str())) return Fail(LastPathError("remove", path));
    return Ok();
  }
  Status RemoveTree(const std::string& path) override {
    // The parent is opened as a folder handle, so that nothing below `path`
    // is reached through a reparse point, also one planted meanwhile.
    const std::string absolute = DisplayPath(VL_TRY(LongPath(path)));
    // Removal works by name below the parent's handle, so the path is split: for C:\a\b, C:\a is
    // opened and b is removed in it.
    auto parent = WinFolder::Open(ParentPath(absolute));
    if (!parent) {
      const PathError* pe = AsError<PathError>(parent.error());
      // With no parent there is nothing to remove, which counts as success, just as RemoveAll
      // treats a missing name.
      if (pe && pe->errnum == ENOENT) return Ok();
      return Fail(parent.error());
    }
    return parent->RemoveAll(BaseName(absolute));
  }
  Status SyncDirectory(const std::string& path) override {
    std::wstring wide = VL_TRY(LongPath(path));
    // Opening a folder takes FILE_FLAG_BACKUP_SEMANTICS, and FlushFileBuffers needs write access.
    // Sharing everything keeps this short-lived handle from blocking others.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_ACCESS_DENIED) return Ok();
      return Fail(LastPathError("open", path));
    }
    const bool flushed = FlushFileBuffers(h) != 0;
    // Read before CloseHandle, which may overwrite it; the value means something only when the
    // flush failed.
    const DWORD error = GetLastError();
    CloseHandle(h);
    if (!flushed && error != ERROR_ACCESS_DENIED && error != ERROR_INVALID_FUNCTION) {
      return Fail(DestinationFailure(PathErrorFromWin32("sync", path, error)));
    }
    return Ok();
  }

 private:
  static Status Move(const std::string& from, const std::string& to, DWORD flags) {
    std::wstring wideFrom = VL_TRY(LongPath(from));
    std::wstring wideTo = VL_TRY(LongPath(to));
    // Write-through makes the call wait until the move has reached the disk. As copying is not
    // allowed by the flags, a file is not moved to another volume; that fails instead.
    if (!MoveFileExW(wideFrom.c_str(), wideTo.c_str(), flags | MOVEFILE_WRITE_THROUGH)) {
      return Fail(LastPathError("rename", from));
    }
    return Ok();
  }
};

}  // namespace

// The object is built on the first call, safely even from several threads, and shared by all
// callers, who must not delete it. It has no data members, so calls share no state through it.
Storage& WindowsStorage() {
  static WinStorageImpl storage;
  return storage;
}


}  // namespace velloran::win
