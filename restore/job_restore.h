// Restoring a whole job archive on Linux: the restore engine
// (restore/restore_engine.h) with the Linux system behind it. The staging
// folder is made in the canonical form of the destination, opened as a
// confined folder handle (openat2), published by one rename that never
// replaces anything and removed without following links after a failure.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/progress.h"
#include "package/restore_checks.h"
#include "restore/restore_engine.h"

namespace velloran {

// Restores the archive at `location` (a folder or a manifest.json) into a
// new folder of `destination`. `password` is used for PRIVATE archives;
// `requestDisc`, `progress` and `offerRepair` may be empty.
Result<JobRestoreResult> RestoreJob(const Context& ctx, const std::string& location, const std::string& destination,
                                    std::string_view password, const RequestDiscFunc& requestDisc,
                                    const ProgressFunc& progress, const RepairOfferFunc& offerRepair = {});

}  // namespace velloran
