// What a path names on Windows: the attributes and the type of the file
// opened for its attributes alone, links (reparse points) followed.
#include "base/path_kind.h"

#include <windows.h>

#include <cerrno>

#include "base/windows/wide.h"
#include "base/windows/win_error.h"

namespace velloran {

PathKind KindOfPath(const std::string& path) {
  auto wide = win::LongPath(path);
  if (!wide) return PathKind::kMissing;
  HANDLE h = CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathKind::kMissing;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  if (!ok) return PathKind::kOther;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::kFolder;
  return type == FILE_TYPE_DISK ? PathKind::kFile : PathKind::kOther;
}

Result<PathKind> ExaminePath(const std::string& path) {
  const PathKind kind = KindOfPath(path);
  if (kind != PathKind::kMissing) return kind;
  // The system's own reason (a missing drive, a path that does not exist).
  auto wide = win::LongPath(path);
  if (!wide) return Fail(wide.error());
  if (GetFileAttributesW(wide->c_str()) == INVALID_FILE_ATTRIBUTES) return Fail(win::LastPathError("stat", path));
  return Fail(MakePathError("stat", path, ENOENT));
}

}  // namespace velloran
