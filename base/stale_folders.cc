// Finding and removing stale work folders.
#include "base/stale_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "base/paths.h"
#include "base/posix/confined_dir.h"
#include "base/posix/folder_lock.h"

namespace velloran {
namespace {

// Picks out abandoned work folders by name, then by owner and age, then by trying their lock, and
// measures those that remain. The age test comes before the lock attempt because the attempt
// itself holds the lock for a moment, which could collide with a maker about to lock its new
// folder.
constexpr time_t kQuietSeconds = 60;

// lstat does not follow links, so a link to a folder fails the directory test. A modification time
// in the future gives a negative age and counts as not quiet.
bool OwnedQuietFolder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  // A new folder's time is that of its creation; entries made in it later
  // move it on.
  return std::time(nullptr) - st.st_mtime >= kQuietSeconds;
}

bool Unlocked(const std::string& path) {
  Result<FolderLock> lock = FolderLock::Acquire(path);
  return static_cast<bool>(lock);
}

// An error while walking ends the loop, so the result is then the sum reached so far. Links are
// neither followed nor counted.
int64_t SizeOf(const std::string& path) {
  namespace fs = std::filesystem;
  int64_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += st.st_size;
  }
  return total;
}

}  // namespace

std::vector<StaleFolder> FindStaleFolders(const std::string& parent, std::string_view prefix) {
  std::vector<StaleFolder> found;
  Result<ConfinedDir> dir = ConfinedDir::Open(parent);
  if (!dir) return found;
  Result<std::vector<DirEntry>> entries = dir->ReadDir();
  if (!entries) return found;
  std::vector<std::string> names;
  for (const DirEntry& e : *entries) {
    // The name must be longer than the prefix: "work-" alone does not match the prefix "work-".
    if (e.name.size() > prefix.size() && e.name.starts_with(prefix)) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = (parent == "/" ? parent : parent + "/") + name;
    if (!OwnedQuietFolder(path) || !Unlocked(path)) continue;
    found.push_back(StaleFolder{path, SizeOf(path)});
  }
  return found;
}

Status RemoveStaleFolder(const std::string& path) {
  // The lock is held until the function returns, through the whole removal. Prefix, owner and age
  // are not tested again here.
  FolderLock lock = VL_TRY(FolderLock::Acquire(path));
  ConfinedDir above = VL_TRY(ConfinedDir::Open(ParentPath(path)));
  return above.RemoveAll(BaseName(path));
}

}  // namespace velloran
