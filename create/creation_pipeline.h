// The creation pipeline: from a checked source plan to the published
// "VELLORAN" folder, one job at a time, resumable after any interruption.
//
// The same routine serves a new job and a resumed one. It proves that the
// sources are still those of the job, fixes their contents with a digest,
// plans the packages, writes each package and reads it back completely
// before recording it in the checkpoint (a resumed job re-verifies and
// keeps what it recorded instead, after taking back any package that an
// earlier run had already moved into its output folder), re-checks the
// sources' metadata (every packed file was held against the digest while
// it was written, so the contents are not read a third time), moves the
// packages into the output folder, assembles the disc folders there, makes
// it durable and publishes it by one rename that never replaces anything.
// Every file-system change goes through the Storage the caller hands in.
// Every failure leaves the work folder resumable and comes wrapped in
// UnfinishedJobError; one that no resumption can get past (the sources
// changed) is marked unresumable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/progress.h"
#include "base/storage.h"
#include "create/creation_checkpoint.h"
#include "format/creation_options.h"
#include "create/source_plan.h"
#include "format/job_manifest.h"

namespace velloran {

inline constexpr int64_t kDefaultPackageLimit = 4'000'000'000;
inline constexpr size_t kMaxArchivePackages = 8192;

inline constexpr std::string_view kProgressCheckingJobSources = "Overujem zdroje rozpracovanej úlohy";
inline constexpr std::string_view kProgressCreatingPackage = "Vytváram balík %d/%d";
// Reported before a package is copied into the output folder where it
// cannot be moved there (the package folder and the output lie on different
// file systems); path: the package's name; bytes: the packages placed so
// far of all of them.
inline constexpr std::string_view kProgressCopyingPackages = "Kopírujem balíky do výstupu";

// A finished job: the published folder and the archive's job manifest.
struct JobResult {
  std::string output;
  JobManifest manifest;
};

// Carried by the error of a job whose result was published but whose work
// folder could not be removed: the result is complete and usable.
class PublishedWithWorkFolder : public ErrorDetail {
 public:
  explicit PublishedWithWorkFolder(JobResult result) : result(std::move(result)) {}
  JobResult result;
};

// The package limit a job uses for the options' packageLimit.
int64_t EffectivePackageLimit(int64_t packageLimit);
// Ok for at most 8192 planned packages, else "Počet balíkov prekračuje
// limit webu".
Status CheckPackageCount(size_t packages);

// Runs the steps of the job in `workFolder` for `plan` (whose destination
// holds the work folder), updating and saving `checkpoint`.
Result<JobResult> ContinueCreation(const Context& ctx, Storage& storage, const std::string& workFolder,
                                   const SourcePlan& plan, CreationCheckpoint& checkpoint,
                                   const ProgressFunc& progress, const CreationOptions& options);

}  // namespace velloran
