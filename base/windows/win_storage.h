// The storage seam (base/storage.h) on Windows: the real file system behind
// the interface through which file-system changes are made, with Windows
// paths (UTF-8, long paths handled). The restore creates its staging
// folder, publishes it and removes it after a failure through it; what it
// writes below the staging folder goes through the folder handle
// (base/windows/win_folder.h), as on Linux.
//
// Links are never followed in a path's last component: files are created
// and opened as reparse points themselves, and a tree is removed through a
// folder handle that never descends into one. Windows has no fsync of a
// folder; NTFS journals the names in a folder, so SyncDirectory flushes
// what the system lets it flush and otherwise succeeds.
#pragma once

#include <string>
#include <string_view>

#include "base/storage.h"
#include "base/unique_folder.h"

namespace velloran::win {

Storage& WindowsStorage();


}  // namespace velloran::win
