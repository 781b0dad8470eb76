// Scanning the operator's selection into a source plan (package/source_item.h),
// checking it again before the result is published, and the fingerprint
// that fixes the sources of a creation job.
//
// Only regular files and folders enter a plan; symbolic links and special
// files are refused, never followed or skipped.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/progress.h"
#include "base/storage.h"
#include "package/file_digests.h"
#include "package/split_part_digests.h"
#include "package/source_item.h"

namespace velloran {

// The detail of the error "Výstupný priečinok … je súčasťou zdroja …": the
// output location lies inside a selected folder.
class DestinationInsideSource : public ErrorDetail {};

// Scans the selection: every source (absolute or relative to the working
// folder) and everything below a selected folder, depth first, a folder
// before its entries, entries in byte order of their names. `destination`
// is a canonical folder that must not lie in a selected folder, or empty.
// A walked path with more components than an archive path can hold is
// refused before the walk goes deeper. On failure every handle opened by
// the call is released.
Result<SourcePlan> ScanSources(const Context& ctx, const std::vector<std::string>& sources,
                               const std::string& destination, const ProgressFunc& progress);

// The detail of RecheckSources' failure when the sources are no longer
// those of the plan (as opposed to a scan that could not be done).
class SourcesChanged : public ErrorDetail {};

// Scans the plan's sources again and fails unless the same entries come out
// in the same order with the same identity and status; a difference fails
// with an error carrying SourcesChanged. Archived names are not compared.
Status RecheckSources(const Context& ctx, const SourcePlan& plan);

// The digest text over the plan's selection, order, names, archived names,
// sizes, times and modes, and with `hashContents` also over every byte of
// every file (reporting progress per read against the plan's bytes).
Result<std::string> SourceFingerprint(const Context& ctx, const SourcePlan& plan, bool hashContents,
                                      const ProgressFunc& progress);

// The source digest (the fingerprint with contents) together with the
// SHA-256 of every file as this pass read it, the contents read through
// `storage`'s ReadSource. With `split` (the parts of the planned packages),
// the same read fixes the `sha256` and `file_sha256` of every part of every
// split file, so that a split file is read once for both.
struct SourceDigest {
  std::string text;   // the digest text that the checkpoint records
  FileDigests files;  // per item of the plan, folders unset
};
Result<SourceDigest> SourceContentDigest(const Context& ctx, Storage& storage, const SourcePlan& plan,
                                         SplitParts* split, const ProgressFunc& progress);

}  // namespace velloran
