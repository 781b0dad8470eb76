// Texts and paths between the program's UTF-8 and the UTF-16 of the Windows
// interfaces: strict conversions in both directions, the long-path form
// ("\\?\C:\…", "\\?\UNC\server\share\…") that lifts the 260-character limit,
// and the few lexical operations on Windows paths the program needs.
//
// Paths inside the program are UTF-8 with "\" between components, as the
// operator types and reads them; archive paths ("a/b") are turned into such
// relative paths only where a folder handle resolves them component by
// component.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velloran::win {

// UTF-8 to UTF-16; invalid UTF-8 is refused.
Result<std::wstring> Widen(std::string_view utf8);
// UTF-16 to UTF-8; an unpaired surrogate is refused.
Result<std::string> Narrow(std::wstring_view utf16);
// UTF-16 to UTF-8 for display: an unpaired surrogate becomes U+FFFD.
std::string NarrowLossy(std::wstring_view utf16);

// The absolute form of `path` (relative to the current folder, "." and ".."
// resolved lexically, "/" turned into "\") with the long-path prefix, ready
// for CreateFileW. A path already in long form stays as it is.
Result<std::wstring> LongPath(std::string_view path);
// The operator's form of a path the system returned (GetFinalPathNameByHandleW
// and the like): the long-path prefix removed again.
std::string DisplayPath(std::wstring_view path);

// Joins a folder and a relative part with one "\".
std::string JoinPath(std::string_view folder, std::string_view rel);
// The folder holding `path` ("" for a bare name or a root such as "C:\").
std::string ParentPath(std::string_view path);
// The last component of `path`.
std::string BaseName(std::string_view path);
// Whether two names are the same for Windows (letter case ignored the way
// the file system ignores it).
bool SameName(std::string_view a, std::string_view b);

// What the operator typed as a disc: a drive letter ("E", "e:", "E:\") gives
// its root "E:\"; anything else is taken as a path, surrounding spaces and
// double quotes removed.
std::string DiscLocation(std::string_view typed);

}  // namespace velloran::win
