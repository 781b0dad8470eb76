// Restoring a whole job archive on Windows, the way the Linux restore
// engine does it: package by package in manifest order, asking for further
// discs, letting the operator skip a package, extracting and verifying each
// package with the shared package reader, checking its entries with the
// shared restore checks, joining split files at their offsets and verifying
// them, and publishing the result by one rename under a name that tells a
// complete restore from a partial one.
//
// Everything is built in a staging folder ".Velloran-rozpracovane-<suffix>"
// of the destination, and every file operation below it goes through the
// Windows folder handle (windows/win_folder.h), so neither ".." nor a
// junction or symbolic link leads a write outside it. A problem with one
// package becomes a row of Problems and the restore goes on; any other
// failure removes the whole staging folder and publishes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/progress.h"
#include "base/storage.h"
#include "format/job_manifest.h"
#include "format/restore_checks.h"

namespace velloran::win {

// Returned by a disc request when the operator skips the package ("balík
// preskočený"); recognised by identity.
const Error& PackageSkipped();

// Asks the operator for the disc `disc` (one of `discCount`) giving
// `reason`; returns the folder chosen, PackageSkipped() to skip the package,
// or another error to end the restore.
using DiscRequest = std::function<Result<std::string>(const DiscInfo& disc, int64_t discCount, const std::string& reason)>;

// Restores the archive at `location` (a manifest.json or a folder, as
// LoadArchive takes it) into a new folder of `destination`. `password` is
// used for PRIVATE archives; `requestDisc` and `progress` may be empty. The
// staging folder is made, published and removed through `storage`.
Result<JobRestoreResult> RestoreArchive(const Context& ctx, const std::string& location, const std::string& destination,
                                        std::string_view password, const DiscRequest& requestDisc,
                                        const ProgressFunc& progress, Storage& storage);

}  // namespace velloran::win
