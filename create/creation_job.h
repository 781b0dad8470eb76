// Starting and resuming a creation job.
//
// CreateResumableJob creates the job (its work folder and first checkpoint)
// for a planned selection and runs the pipeline; ResumeCreation rebuilds
// everything a resumption needs from the checkpoint of a work folder and
// runs the pipeline again, or, when the result had already been published
// when the job was interrupted, RecoverPublished checks that result against
// its own pre-write reference, disc by disc of every set, and only then
// removes the work folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/password.h"
#include "base/progress.h"
#include "base/storage.h"
#include "create/creation_checkpoint.h"
#include "package/creation_options.h"
#include "create/creation_pipeline.h"
#include "package/program_asset.h"
#include "create/source_plan.h"

namespace velloran {

// Creates a job for `plan` (planned with names, its destination the output
// location) at the time `now` (seconds since the epoch) and runs it.
// Errors before the pipeline are returned as they are; the pipeline's
// arrive wrapped in UnfinishedJobError.
Result<JobResult> CreateResumableJob(const Context& ctx, Storage& storage, const SourcePlan& plan,
                                     const ProgressFunc& progress, int64_t now, const CreationOptions& options);

// Resumes the job of `workFolder` with the password given now (empty for
// STANDARD; the job keeps its own copy, wiped when it ends) and the recovery
// distribution found now. The password of a PRIVATE job is proven before
// anything changes (see create/password_check.h): a wrong one fails with
// the package reader's wrong-password error; a work folder of the earlier
// build with nothing to prove it against fails with PasswordNotConfirmed()
// unless `passwordConfirmed` says the operator typed it twice.
Result<JobResult> ResumeCreation(const Context& ctx, Storage& storage, const std::string& workFolder,
                                 const Password& password, const std::vector<ProgramAsset>& programs,
                                 const ProgressFunc& progress, bool passwordConfirmed = false);

// ResumeCreation with the recovery distribution found now as for a new
// creation (reported as "Pripravujem programy na obnovu"); the password is
// wiped and the unpacked distribution removed on every way out.
Result<JobResult> ResumeWithRecoveryPrograms(const Context& ctx, const std::string& workFolder, Password& password,
                                             const ProgressFunc& progress, bool passwordConfirmed);

// Finishes a job whose result `published` exists beside `workFolder`.
Result<JobResult> RecoverPublished(const Context& ctx, Storage& storage, const std::string& workFolder,
                                   const std::string& published, const ProgressFunc& progress,
                                   const CreationCheckpoint& checkpoint);

// The bytes of the regular files below `workFolder`, for the question
// that offers to remove it.
Result<int64_t> WorkFolderSize(const std::string& workFolder);

// Removes the work folder of a job that can never be resumed, after the
// operator confirmed it: only a folder with an authentic checkpoint, only
// while no other window holds its lock, and only what the job made
// (RemoveWorkFolder).
Status DiscardWorkFolder(Storage& storage, const std::string& workFolder);

}  // namespace velloran
