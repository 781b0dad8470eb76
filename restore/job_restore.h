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
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/progress.h"
#include "format/record.h"
#include "restore/disc_search.h"

namespace velloran {

inline constexpr char kCompleteRestorePrefix[] = "Velloran-obnova-";
inline constexpr char kPartialRestorePrefix[] = "Velloran-ciastocna-obnova-";
// The work folder inside the staging folder: extraction folders of the
// packages being read and the split files being joined.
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
};

// Restores the archive at `location` (a folder or a manifest.json) into a
// new folder of `destination`. `password` is used for PRIVATE archives;
// `requestDisc` and `progress` may be empty.
Result<JobRestoreResult> RestoreJob(const Context& ctx, const std::string& location, const std::string& destination,
                                    std::string_view password, const RequestDiscFunc& requestDisc,
                                    const ProgressFunc& progress);

}  // namespace velloran
