// The rules every archived path obeys so that it can be restored on Linux
// and on Windows file systems, including case-insensitive ones: which
// relative paths are acceptable, which names are Windows devices, and the
// case-insensitive key under which two names collide.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velloran {

// The longest archive path and the longest component, both inclusive; a
// component is limited to kMaxComponentBytes bytes and, independently, to as
// many UTF-16 code units.
inline constexpr size_t kMaxPathBytes = 3000;
inline constexpr size_t kMaxComponentBytes = 255;
// The most components an archive path can have: each takes at least one
// byte and all but the first a separator, so a deeper path can never be
// archived, whatever its names become.
inline constexpr size_t kMaxPathComponents = (kMaxPathBytes + 1) / 2;

// The first component that belongs to the package format itself.
inline constexpr std::string_view kReservedFolder = ".velloran";

// Why a path was refused; the first failing test decides.
enum class PathProblem {
  kNotClean,            // invalid UTF-8, empty, ".", absolute or not lexically clean
  kTooLong,             // more than kMaxPathBytes bytes
  kUnsafeComponent,     // a "..", "." or empty component
  kReservedFolder,      // first component is .velloran in any letter case
  kComponentTooLong,    // a component over 255 bytes or UTF-16 code units
  kTrailingDotOrSpace,  // a component ending in "." or a space
  kWindowsCharacter,    // a Latin-1 control character or one of \ : < > " | ? *
  kDeviceName,          // a component naming a Windows device
};

// Typed detail of the "Nepodporovaný názov" error, so that a caller can tell
// a refused name from other failures and see which rule refused it.
class UnsupportedNameError : public ErrorDetail {
 public:
  UnsupportedNameError(std::string path, PathProblem problem)
      : path(std::move(path)), problem(problem) {}
  std::string path;
  PathProblem problem;
};

// Accepts a relative archive path or returns the error
// "Nepodporovaný názov %q: %s" naming the whole path and the reason.
// `allowReserved` is true only for TAR member names inside a package or a
// legacy archive, where the .velloran folder legitimately occurs.
Status ValidatePath(std::string_view path, bool allowReserved);

// True for a Latin-1 control character or one of the eight characters
// Windows refuses in names (\ : < > " | ? *). Characters above U+00FF are
// never refused.
bool WindowsForbidden(char32_t c);

// True when one path component names a Windows device (CON, con.txt,
// "nul .log", COM1, lpt¹, ...), whatever follows the first dot.
bool ReservedComponent(std::string_view name);

// The first component of a Windows path (a drive letter, "\\?\" or UNC
// prefixes, "\" or "/" as separators) that names a Windows device, as
// given, or "" when none does. What follows a ":" in a component (a
// stream, the colon of "CON:") does not count, so "con:" is a device too.
// Windows opens the device for such a path instead of a file or folder.
std::string WindowsDeviceComponent(std::string_view path);

// The comparison key of a path or name: every character replaced by its
// case-folding key, invalid UTF-8 bytes by U+FFFD. Two paths collide on a
// case-insensitive file system exactly when their keys are equal. The key
// has as many characters as the text (not necessarily as many bytes), and
// "/" stays "/" at the same character positions. Only compared, never shown.
std::string PathKey(std::string_view text);

}  // namespace velloran
