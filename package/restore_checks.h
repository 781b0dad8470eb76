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
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "format/job_manifest.h"
#include "format/package_format.h"
#include "format/path_registry.h"
#include "format/record.h"

namespace velloran {

// The names a restore gives its folders in the destination: the published
// result, complete or partial, and, inside the staging folder, the work
// folder with the extraction folders of the packages being read and the
// split files being joined.
inline constexpr char kCompleteRestorePrefix[] = "Velloran-obnova-";
inline constexpr char kPartialRestorePrefix[] = "Velloran-ciastocna-obnova-";
inline constexpr char kRestoreWorkFolder[] = ".velloran";

inline constexpr std::string_view kProgressRestoringPackage = "Obnovujem balík %d/%d";
inline constexpr std::string_view kProgressVerifyingJoined = "Overujem spojený veľký súbor";

// A package that was skipped or refused (index and disc 0 for the row of a
// total-size mismatch).
struct PackageProblem {
  int64_t index = 0;
  int64_t disc = 0;
  std::string reason;

  static constexpr auto kFields = std::tuple{
      Field("package", &PackageProblem::index),
      Field("disc", &PackageProblem::disc),
      Field("reason", &PackageProblem::reason),
  };
  bool operator==(const PackageProblem&) const = default;
};

struct JobRestoreResult {
  std::string output;   // full path of the published folder
  int64_t files = 0;    // ordinary files plus joined split files restored and verified
  int64_t failed = 0;   // the manifest's original_file_count minus files
  bool partial = false;
  std::vector<PackageProblem> problems;
  // Packages that were damaged on their disc and restored from a copy
  // repaired with the disc's repair data (and proven against the manifest),
  // in the order they were restored.
  std::vector<PackageProblem> repaired;
};

// The summary the operator reads after a restore: the counts, the
// published folder, one line per problem and, for a partial restore, the
// note that incomplete large files were not kept; packages restored from a
// repaired copy are named after the problems.
std::string RestoreSummaryText(const JobRestoreResult& result);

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

// Whether the parts of one split file, keyed by part number, are the whole
// file described by `file` (its first part): parts 1..parts, each at the
// sum of the sizes before it, adding up to file_size.
bool SplitFileComplete(const ContentEntry& file, const std::map<int64_t, ContentEntry>& parts);

// Whether the sizes of the committed rows (the file_size of a split file,
// the size of an ordinary file) add up to the job's source_bytes.
bool TotalSizeMatches(const RestoreLedger& ledger, const JobManifest& job);

// Checks `entries` in order against copies of `committed` and `known` and
// returns the updated ledger, or the reason for refusing the package (the
// first failing entry decides; for a part the last failing test of that
// entry). A ledger holding more rows than the job's original_file_count
// refuses the package as well.
Result<RestoreLedger> CheckPackageEntries(const RestoreLedger& committed, const KnownParts& known,
                                          const std::vector<ContentEntry>& entries, const JobManifest& job);

}  // namespace velloran
