// Mapping Windows error codes to the program's path errors.
#include "base/windows/win_error.h"

#include <winternl.h>

#include <cerrno>

#include "base/windows/wide.h"

namespace velloran::win {
namespace {

// The system's own description of `code`, without the final line break.
std::string SystemText(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to memory it allocates, hence the cast of the
  // pointer's address and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1
  // alone, as no arguments are passed for them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n > 0 && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.' || text.back() == L' ')) {
    text.pop_back();
  }
  // Reached when the system has no message for the code, so the error text never ends in nothing.
  if (text.empty()) return "Windows error " + std::to_string(code);
  return NarrowLossy(text);
}

}  // namespace

// Several codes share one errno, so the exact Win32 code is lost once mapped. 0 tells
// PathErrorFromWin32 to use the system's text instead, so adding a case here changes the message
// as well as the errno.
int ErrnoFromWin32(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    // ELOOP is also what win_folder.cc reports when it refuses a link itself.
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return EIO;
    default:
      return 0;
  }
}

// This mapping also merges statuses, which is why NtPathError picks out the "is a directory"
// status before it gets here.
DWORD Win32FromNtStatus(LONG status) { return RtlNtStatusToDosError(status); }

Error PathErrorFromWin32(std::string op, std::string path, DWORD code) {
  const int errnum = ErrnoFromWin32(code);
  if (errnum != 0) return MakePathError(std::move(op), std::move(path), errnum);
  // The text is built first because the next line moves `op` and `path` away.
  std::string text = op + " " + path + ": " + SystemText(code);
  return Error(std::move(text), std::make_shared<PathError>(std::move(op), std::move(path), 0));
}

Error PathErrorFromNtStatus(std::string op, std::string path, LONG status) {
  return PathErrorFromWin32(std::move(op), std::move(path), Win32FromNtStatus(status));
}

Error LastPathError(std::string op, std::string path) {
  // The thread's last error is read only here, so a call in between that sets it would change the
  // report. Callers that must inspect the code first, such as WinFile::Read, save it and use
  // PathErrorFromWin32.
  return PathErrorFromWin32(std::move(op), std::move(path), GetLastError());
}

}  // namespace velloran::win
