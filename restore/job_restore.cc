// The Linux system of the restore engine: Linux paths, the confined folder
// handle and the folder helpers of package/directories.h.
#include "restore/job_restore.h"

#include <memory>
#include <utility>
#include <vector>

#include "base/posix/confined_dir.h"
#include "base/posix/folder_lock.h"
#include "package/directories.h"
#include "package/free_space.h"
#include "format/job_manifest.h"
#include "package/job_location.h"

namespace velloran {
namespace {

class LinuxRestoreSystem final : public RestoreSystem {
 public:
  const DiscPaths& Paths() const override { return LinuxDiscPaths(); }
  Status CheckDestination(const std::string& destination, int64_t bytes) override {
    const std::string target = VL_TRY(CanonicalDirectory(destination));
    return CheckRestoreDestination(
        target, bytes, [&] { return ProbeWritable(target); }, [&] { return FreeBytes(target); });
  }
  Result<std::string> MakeStaging(const std::string& destination) override {
    const std::string target = VL_TRY(CanonicalDirectory(destination));
    std::string staging = VL_TRY(MakeTempDir(target, kStagingPrefix));
    // Held until the restore has published or removed the folder, so that
    // a staging folder in use is never taken for one left by a killed
    // restore. A file system without locks only loses that distinction.
    if (Result<FolderLock> lock = FolderLock::Acquire(staging)) stagingLock_ = std::move(*lock);
    return staging;
  }
  Result<std::unique_ptr<FolderHandle>> OpenStaging(const std::string& staging) override {
    ConfinedDir dir = VL_TRY(ConfinedDir::Open(staging));
    return std::make_unique<ConfinedDir>(std::move(dir));
  }
  Result<std::string> Publish(const std::string& staging, const std::string& prefix) override {
    return PublishDirectory(staging, prefix);
  }
  Error RemoveStaging(const std::string& staging, const Error& cause) override {
    return RemovePartial(staging, cause);
  }
  DiscRepairData OpenDiscRepair(const std::string& discRoot) override {
    DiscRepairData data;
    Result<ConfinedDir> disc = ConfinedDir::Open(discRoot);
    if (!disc) return data;
    Result<std::vector<DirEntry>> entries = disc->ReadDir(kRepairFolderName);
    if (!entries) return data;
    std::vector<std::string> names;
    for (const DirEntry& e : *entries) {
      if (e.IsRegular()) names.push_back(e.name);
    }
    data.par2Files = DiscRepairFiles(std::move(names));
    data.disc = std::make_unique<ConfinedDir>(std::move(*disc));
    return data;
  }

 private:
  FolderLock stagingLock_;
};

}  // namespace

Result<JobRestoreResult> RestoreJob(const Context& ctx, const std::string& location, const std::string& destination,
                                    std::string_view password, const RequestDiscFunc& requestDisc,
                                    const ProgressFunc& progress, const RepairOfferFunc& offerRepair) {
  LinuxRestoreSystem system;
  return RestoreArchive(ctx, location, destination, password, requestDisc, progress, system, offerRepair);
}

}  // namespace velloran
