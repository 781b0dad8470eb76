// The restore of a whole job archive from its discs (or a folder copy of
// them) into a new folder of a destination, the same on every operating
// system: package by package in manifest order, asking for further discs,
// letting the operator skip a package, extracting and verifying each
// package, checking its entries against everything restored before,
// joining split files at their offsets and verifying them, and publishing
// the result under a name that tells a complete restore from a partial one.
//
// Everything is built in a staging folder ".Velloran-rozpracovane-<suffix>"
// inside the destination, and every file operation below it goes through a
// folder handle (base/folder_handle.h), so neither ".." nor a link (placed
// beforehand or planted while the restore runs) leads a write outside it.
// A problem with one package becomes a row of Problems and the restore goes
// on; any other failure removes the whole staging folder and publishes
// nothing.
//
// What differs between the systems (how paths are written and the manifest
// is read, how the staging folder is made, opened, published and removed)
// is supplied by each program as a RestoreSystem.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/folder_handle.h"
#include "base/progress.h"
#include "format/job_manifest.h"
#include "package/archive_search.h"
#include "package/package_repair.h"
#include "package/restore_checks.h"

namespace velloran {

// Returned by a disc request when the operator chose to skip the package
// ("balík preskočený"); recognised by identity, also when wrapped.
const Error& PackageSkipped();

// Asks the operator for the disc `disc` (one of `discCount` disc rows)
// giving `reason`; returns the folder chosen, PackageSkipped() to skip the
// package, or another error to end the restore.
using RequestDiscFunc =
    std::function<Result<std::string>(const DiscInfo& disc, int64_t discCount, const std::string& reason)>;

// Offers the operator the repair of the package of `row`, which could not
// be read from its disc (`damage` says why), from the disc's repair data
// into the new folder `folder`: true repairs it, false leaves the package
// refused as it was; an error ends the restore.
using RepairOfferFunc =
    std::function<Result<bool>(const PackageInfo& row, const std::string& damage, const std::string& folder)>;

// The operating system as the restore meets it outside the staging folder.
class RestoreSystem {
 public:
  virtual ~RestoreSystem() = default;
  // The system's paths, over which the archive's manifest and its packages
  // are found (package/archive_search.h).
  virtual const DiscPaths& Paths() const = 0;
  // Refuses, before anything is written there, a destination folder that
  // cannot be written or has less than `bytes` free (CheckRestoreDestination).
  virtual Status CheckDestination(const std::string& destination, int64_t bytes) = 0;
  // Makes a new, empty staging folder (kStagingPrefix and a random suffix)
  // in the folder `destination` and returns its full path.
  virtual Result<std::string> MakeStaging(const std::string& destination) = 0;
  // A folder handle on the staging folder made by MakeStaging.
  virtual Result<std::unique_ptr<FolderHandle>> OpenStaging(const std::string& staging) = 0;
  // Renames the staging folder to `prefix` followed by its suffix, beside
  // it, never replacing or merging into anything; returns the new path.
  virtual Result<std::string> Publish(const std::string& staging, const std::string& prefix) = 0;
  // Removes the staging folder after a failure and returns `cause`, joined
  // with "Rozpracovaný priečinok … zostal na disku" when the removal failed.
  virtual Error RemoveStaging(const std::string& staging, const Error& cause) = 0;
  // The repair data of the disc folder `discRoot` (the folder that holds
  // ARCHIV), opened read only; none when the disc has none or the system
  // cannot read it.
  virtual DiscRepairData OpenDiscRepair(const std::string& discRoot) {
    (void)discRoot;
    return {};
  }
};

// The check of a destination before a restore starts, in the operator's
// words: `probeWrite` (a probe folder with a file made and removed there)
// fails: "Do priečinka %q nemožno zapisovať; zvoľte iný priečinok alebo
// upravte jeho oprávnenia: %w"; `freeBytes` tells fewer than `bytes`:
// "V priečinku %q nie je dosť miesta: obnova potrebuje %s, voľných je %s.
// Uvoľnite miesto alebo zvoľte iný priečinok." A file system that does not
// tell its free space (nothing, or a failed query) is not refused on a
// guess; a full one still ends the restore when a write fails.
Status CheckRestoreDestination(const std::string& destination, int64_t bytes,
                               const std::function<Status()>& probeWrite,
                               const std::function<Result<std::optional<int64_t>>()>& freeBytes);

// Restores the archive at `location` into a new folder of `destination`.
// `password` is used for PRIVATE archives; `requestDisc`, `progress` and
// `offerRepair` may be empty. A package that cannot be read from a disc
// with repair data is offered for repair when the repair data can mend it;
// the repaired copy is made in the staging folder's work folder, proven
// against the manifest, restored like the package itself and removed.
Result<JobRestoreResult> RestoreArchive(const Context& ctx, const std::string& location,
                                        const std::string& destination, std::string_view password,
                                        const RequestDiscFunc& requestDisc, const ProgressFunc& progress,
                                        RestoreSystem& system, const RepairOfferFunc& offerRepair = {});

}  // namespace velloran
