// The restore dialogue: which archive to restore (the one the program was
// started from, or one the operator picks), the job restore under a
// cancellable progress window with the operator asked for further discs,
// and the result with a way to open the restored folder. An older
// single-file archive is handed to the legacy restore flow.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "restore/restore_engine.h"

namespace velloran {

// The whole restore dialogue started from the home screen.
Status RestoreFlow(const std::string& iconPath);

// The restore of the job archive whose manifest is `manifestPath`.
Status RestoreJobFlow(const std::string& iconPath, const std::string& manifestPath);

// The archive to restore: the proposal of AutoArchiveLocation when the
// operator accepts it, else a file the operator picks (a manifest.json, a
// ".tar.age" or a ".tar" file) in a picker that opens in the origin's
// folder, or in the executable's when the origin's is no folder.
Result<std::string> ChooseArchive();

// The manifest.json of the disc the program runs from (the origin's folder
// or its parent), else DefaultArchive(origin). The origin is
// VELLORAN_ORIGIN when set and not empty, else `executablePath`.
std::string AutoArchiveLocation(const std::string& executablePath);

// The only older single-file archive (a regular file) in the origin's
// folder, or "" when there is none, more than one, or the folder cannot be
// listed.
std::string DefaultArchive(const std::string& origin);

// Whether the last path component is "manifest.json" in any letter case.
bool IsJobLocation(std::string_view path);

// The disc request of one restore: a question bound to `ctx` asking for the
// disc (the extra button skips the package), then a folder picker bound to
// `ctx`. Canceling the progress window closes either with
// OperationCanceled().
RequestDiscFunc DiscRequest(const Context& ctx);

// The repair offer of one restore: a question bound to `ctx` that names the
// damaged package, its disc, the damage and the new folder of the repaired
// copy. OK repairs; "Neopravovať" or closing leaves the package refused;
// canceling the progress window ends the restore with OperationCanceled().
RepairOfferFunc RepairOffer(const Context& ctx);

}  // namespace velloran
