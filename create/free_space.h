// The free space a creation job needs in its output location, checked
// before the job starts or resumes, so that a full disk stops it at once
// with a clear message instead of failing minutes or hours later.
//
// The job's peak comes at the end of the output preparation, before the
// result is published by a rename within the same file system: the packages
// (P bytes in all) were moved, not copied, from the package folder into the
// disc folders of the first set, every further set holds copies of them,
// and each disc folder of every set holds its fixed part (recovery
// programs, README, manifests, checksum list). So
//   peak = P × sets + sets × discs × fixed part of one disc,
// with each package estimated at its exact single-package size plus 64 KiB
// (at most the package limit) and the discs assigned as the job will. A
// resumption needs the peak less what its work folder already holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "package/creation_options.h"
#include "package/source_item.h"

namespace velloran {

// Bytes available to the program in the file system of `folder`.
Result<int64_t> FreeSpace(const std::string& folder);

// Tests only: replaces the query behind FreeSpace; an empty function
// restores the real one (statvfs).
void SetFreeSpaceQueryForTesting(std::function<Result<int64_t>(const std::string&)> query);

// The peak above for `plan` with `options`.
Result<int64_t> JobPeakSpace(const Context& ctx, const SourcePlan& plan, const CreationOptions& options);

// Fails with "Na disku s priečinkom … nie je dosť miesta …" when the free
// space of `destination` is below the peak less `alreadyUsed` (the bytes a
// resumed job's work folder already holds).
Status CheckFreeSpace(const Context& ctx, const SourcePlan& plan, const CreationOptions& options,
                      const std::string& destination, int64_t alreadyUsed);

}  // namespace velloran
