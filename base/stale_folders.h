// Work folders left behind by a process that was killed.
//
// A process that was ended by SIGKILL (or by a power cut) cannot remove
// the work folders it had made. Such a folder is recognised by its name
// prefix, by belonging to this user, by carrying no folder lock (its maker
// held one while it worked, base/posix/folder_lock.h) and by a modification
// time at least a minute old, which covers the instant between a folder's
// creation and its lock. Nothing else is ever reported or removed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velloran {

struct StaleFolder {
  std::string path;
  int64_t bytes = 0;  // the sizes of the regular files in it
};

// The stale folders directly in `parent` whose names begin with `prefix`,
// in ascending order of names. A folder that cannot be queried is left out.
std::vector<StaleFolder> FindStaleFolders(const std::string& parent, std::string_view prefix);

// Removes one folder found by FindStaleFolders, holding its lock meanwhile;
// FolderInUse() (wrapped) when a process has taken it up in between.
Status RemoveStaleFolder(const std::string& path);

}  // namespace velloran
