// Restoring a whole job archive from its discs (or a folder copy of them)
// into a new folder of the destination: package by package in manifest
// order, asking for further discs, letting the operator skip a package,
// extracting and verifying each package, checking its entries against
// everything restored before, joining split files at their offsets and
// verifying them, and publishing the result under a name that tells a
// complete restore from a partial one.
//
// Everything is built in a staging folder ".Velloran-rozpracovane-<suffix>"
// inside the destination, and every file operation below it goes through a
// confined folder handle, so neither ".." nor a symbolic link (placed
// beforehand or planted while the restore runs) leads a write outside it.
// A problem with one package becomes a row of Problems and the restore goes
// on; any other failure removes the whole staging folder and publishes
// nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/progress.h"
#include "format/restore_checks.h"
#include "restore/disc_search.h"

namespace velloran {

// Restores the archive at `location` (a folder or a manifest.json) into a
// new folder of `destination`. `password` is used for PRIVATE archives;
// `requestDisc` and `progress` may be empty.
Result<JobRestoreResult> RestoreJob(const Context& ctx, const std::string& location, const std::string& destination,
                                    std::string_view password, const RequestDiscFunc& requestDisc,
                                    const ProgressFunc& progress);

}  // namespace velloran
