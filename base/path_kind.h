// What a path names on the running system, links followed: the one question
// the searches for an archive's manifest and packages ask the file system.
// One implementation per system: base/posix/ (stat) and base/windows/
// (the file's attributes through an opened handle).
#pragma once

#include <string>

#include "base/error.h"

namespace velloran {

enum class PathKind { kMissing, kFile, kFolder, kOther };

// What `path` names, links followed; kMissing when nothing can be examined
// there (nothing exists, or the system refuses to look).
PathKind KindOfPath(const std::string& path);

// KindOfPath, with the system's own reason ("stat …: no such file or
// directory") instead of kMissing.
Result<PathKind> ExaminePath(const std::string& path);

}  // namespace velloran
