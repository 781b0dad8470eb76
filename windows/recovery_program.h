// The Windows recovery program as the operator meets it: started by a
// double click from PROGRAM\ of a disc (a menu: restore the archive, check
// the disc without a password) or with arguments for scripting.
//
// Restore, step by step: find the archive (the disc's manifest.json beside
// the program, else a path the operator types), ask for the password of a
// PRIVATE archive without echo, ask for the destination (the Documents
// folder unless another is typed), restore into a new folder asking for
// further discs by number (a drive letter or a folder, or skip the
// package), and show the same summary as the Linux restore. The disc check
// compares every file of a disc with its SHA256SUMS.txt.
//
// A package that is damaged on a disc carrying repair data (OPRAVA) that
// can mend it is offered for repair: the restore repairs it inside the
// unfinished restore, reads it once it matches its manifest row, and
// removes it. The disc check offers the repair of a disc whose packages or
// manifest are damaged into a new folder (of the Documents folder or one
// the operator types, never on the disc), and still reports the disc as
// damaged.
//
// Command line:
//   VELLORAN-Windows.exe                          the menu
//   VELLORAN-Windows.exe --restore [ARCHIV] [--target CIEĽ]
//   VELLORAN-Windows.exe --check-disc [DISK]
//   VELLORAN-Windows.exe --version | --help
// The password is never taken from the command line: it is typed, or read
// as a line from standard input when that is a pipe.
//
// Exit status: 0 a complete restore or a disc that passed, 1 a failure or a
// cancelled operation, 2 a partial restore, a disc that did not pass, or a
// usage error.
#pragma once

#include <string>
#include <vector>

#include "windows/console.h"

namespace velloran::win {

int RunRecoveryProgram(Console& console, const std::vector<std::string>& args);

}  // namespace velloran::win
