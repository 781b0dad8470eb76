// The checks that decide whether one package's entries may join a restore,
// shared by the Linux restore engine and the Windows program: the committed
// path registry and entry table of everything restored so far, the parts
// of split files already known, and the test of a package's inner-manifest
// entries against copies of them. A package is applied only
// when every entry passes; the checked copies then become the committed
// state, so a refused package leaves no trace.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "format/job_manifest.h"
#include "format/package_format.h"
#include "format/path_registry.h"

namespace velloran {

// Registers `path` in `registry`, except that a folder already registered
// as a folder under the very same spelling is accepted again unchanged, so
// that a folder several packages contain is restored more than once.
Status AddLogical(PathRegistry& registry, std::string_view path, bool isDir);

// Everything restored so far: every path, and one row per ordinary file and
// per split file (its first accepted part) keyed by PathKey of its path.
struct RestoreLedger {
  PathRegistry registry;
  std::map<std::string, ContentEntry> entries;
};

// The parts of split files met so far: for each file_id the part that first
// described the whole file, and every (file_id, part number) seen.
struct KnownParts {
  std::map<std::string, ContentEntry> files;
  std::set<std::pair<std::string, int64_t>> parts;
};

// Whether two part entries describe the same whole file: equal path,
// file_id, parts, file_size and file_sha256.
bool SameLargeFile(const ContentEntry& a, const ContentEntry& b);

// Checks `entries` in order against copies of `committed` and `known` and
// returns the updated ledger, or the reason for refusing the package (the
// first failing entry decides; for a part the last failing test of that
// entry). A ledger holding more rows than the job's original_file_count
// refuses the package as well.
Result<RestoreLedger> CheckPackageEntries(const RestoreLedger& committed, const KnownParts& known,
                                          const std::vector<ContentEntry>& entries, const JobManifest& job);

}  // namespace velloran
