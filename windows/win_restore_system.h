// The Windows system of the restore engine (restore/restore_engine.h):
// archives and packages found by Windows paths (windows/archive_location.h),
// the staging folder made, published by one rename and removed through the
// storage seam, and everything below it done through the Windows folder
// handle (base/windows/win_folder.h), so that neither ".." nor a junction or
// symbolic link leads a write outside it.
//
// The destination stays open as a folder handle from the making of the
// staging folder until the system is destroyed: held without
// FILE_SHARE_DELETE, it cannot be renamed or removed under the restore.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/storage.h"
#include "restore/restore_engine.h"
#include "base/windows/win_folder.h"

namespace velloran::win {

class WinRestoreSystem final : public RestoreSystem {
 public:
  explicit WinRestoreSystem(Storage& storage) : storage_(storage) {}

  const DiscPaths& Paths() const override;
  // A probe folder with a file made and removed through the storage seam,
  // and the free space GetDiskFreeSpaceExW reports for this user.
  Status CheckDestination(const std::string& destination, int64_t bytes) override;
  // The staging folder in the final path of the destination (links
  // resolved), made through the storage seam.
  Result<std::string> MakeStaging(const std::string& destination) override;
  Result<std::unique_ptr<FolderHandle>> OpenStaging(const std::string& staging) override;
  // "Cieľ … už existuje alebo nie je dostupný" when something has the final
  // name, as on Linux.
  Result<std::string> Publish(const std::string& staging, const std::string& prefix) override;
  Error RemoveStaging(const std::string& staging, const Error& cause) override;
  // OpenDiscRepairData (windows/package_repair.h).
  DiscRepairData OpenDiscRepair(const std::string& discRoot) override;

 private:
  Storage& storage_;
  WinFolder target_;        // the destination, open from MakeStaging on
  std::string targetPath_;  // its final path
};

}  // namespace velloran::win
