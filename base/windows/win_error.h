// Failures of Windows interfaces as the program's path errors: the Win32 or
// NTSTATUS code is mapped to the errno value the Linux program would report
// for the same situation (a missing file ENOENT, an existing one EEXIST, a
// full disk ENOSPC, a reparse point ELOOP, ...), so that shared code tells
// them apart the same way on both systems and the texts read the same.
// Codes without such an errno keep the system's own description, and the
// path error's errno value is 0.
#pragma once

#include <windows.h>

#include <string>

#include "base/error.h"

namespace velloran::win {

// The errno value for a Win32 error code, or 0 when there is none.
int ErrnoFromWin32(DWORD code);
// The Win32 error code of an NTSTATUS.
DWORD Win32FromNtStatus(LONG status);

// "op path: text" with a PathError detail.
Error PathErrorFromWin32(std::string op, std::string path, DWORD code);
Error PathErrorFromNtStatus(std::string op, std::string path, LONG status);
// The same for GetLastError().
Error LastPathError(std::string op, std::string path);

}  // namespace velloran::win
