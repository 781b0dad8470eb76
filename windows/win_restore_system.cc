// The restore engine's view of Windows.
#include "windows/win_restore_system.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "base/format.h"
#include "package/directories.h"
#include "windows/archive_location.h"
#include "windows/package_repair.h"
#include "base/windows/wide.h"
#include "base/windows/win_error.h"
#include "base/windows/win_storage.h"

namespace velloran::win {

// Gives a restore its access to the Windows file system: it checks the destination, makes and
// opens the staging folder, and publishes or removes it. MakeStaging has to come before
// OpenStaging and Publish, because it opens target_ and fills targetPath_, on which they depend.
// Creating, renaming and removing go through storage_ by path, while the staging folder is opened
// through the held handle.
const DiscPaths& WinRestoreSystem::Paths() const { return WindowsDiscPaths(); }

Status WinRestoreSystem::CheckDestination(const std::string& destination, int64_t bytes) {
  WinFolder folder = VL_TRY(WinFolder::Open(destination));
  const std::string path = VL_TRY(folder.FinalPath());
  auto probeWrite = [&]() -> Status {
    const std::string probe = JoinPath(path, VL_TRY(MakeUniqueFolder(storage_, path, ".Velloran-skuska-")));
    // Runs as a lambda of its own so that an early VL_TRY return still reaches the RemoveTree
    // below.
    Status written = [&]() -> Status {
      auto file = VL_TRY(storage_.CreateExclusive(JoinPath(probe, "zapis"), 0600));
      VL_TRY(file->Write(AsBytes(std::string_view("x"))));
      return file->Close();
    }();
    Status removed = storage_.RemoveTree(probe);
    if (written && removed) return Ok();
    return JoinStatus({ErrorOf(written), ErrorOf(removed)});
  };
  auto freeBytes = [&]() -> Result<std::optional<int64_t>> {
    const std::wstring wide = VL_TRY(LongPath(path));
    ULARGE_INTEGER available{}, total{};
    if (!GetDiskFreeSpaceExW(wide.c_str(), &available, &total, nullptr)) return Fail(LastPathError("statfs", path));
    // A volume that reports a total of zero yields no value, which differs from zero bytes free.
    if (total.QuadPart == 0) return std::optional<int64_t>();
    const uint64_t max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // The unsigned count is capped at the int64_t maximum before the cast, which would otherwise
    // turn larger values negative.
    return std::optional<int64_t>(static_cast<int64_t>(std::min<uint64_t>(available.QuadPart, max)));
  };
  return CheckRestoreDestination(path, bytes, probeWrite, freeBytes);
}

Result<std::string> WinRestoreSystem::MakeStaging(const std::string& destination) {
  target_ = VL_TRY(WinFolder::Open(destination));
  targetPath_ = VL_TRY(target_.FinalPath());
  const std::string name = VL_TRY(MakeUniqueFolder(storage_, targetPath_, kStagingPrefix));
  return JoinPath(targetPath_, name);
}

Result<std::unique_ptr<FolderHandle>> WinRestoreSystem::OpenStaging(const std::string& staging) {
  return target_.OpenFolder(BaseName(staging));
}

Result<std::string> WinRestoreSystem::Publish(const std::string& staging, const std::string& prefix) {
  std::string suffix = BaseName(staging);
  // sizeof counts the closing zero of the array, hence the minus one.
  // ".Velloran-rozpracovane-ab12" leaves "ab12", so the published name keeps the suffix of its
  // staging folder.
  if (suffix.starts_with(kStagingPrefix)) suffix.erase(0, sizeof kStagingPrefix - 1);
  const std::string finalPath = JoinPath(targetPath_, prefix + suffix);
  Status published = storage_.RenameNoReplace(staging, finalPath);
  if (!published) {
    const PathError* pe = AsError<PathError>(published.error());
    // Only a name already taken gets this message; other failures are returned unchanged.
    if (pe && pe->errnum == EEXIST) return Fail(Errorf("Cieľ %q už existuje alebo nie je dostupný", finalPath));
    return Fail(published.error());
  }
  return finalPath;
}

Error WinRestoreSystem::RemoveStaging(const std::string& staging, const Error& cause) {
  Status removed = storage_.RemoveTree(staging);
  if (removed) return cause;
  // The cause stays first and the failed removal is added, so the operator learns which folder is
  // left.
  Error left = Errorf("Rozpracovaný priečinok %q zostal na disku: %w", staging, removed.error());
  return JoinErrors(std::vector<Error>{cause, left});
}

DiscRepairData WinRestoreSystem::OpenDiscRepair(const std::string& discRoot) {
  return OpenDiscRepairData(discRoot);
}

}  // namespace velloran::win
