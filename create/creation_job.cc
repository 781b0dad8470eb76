// The start of a creation job, its resumption, and the recovery of a result
// that was published before the job could remove its work folder.
#include "create/creation_job.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "base/format.h"
#include "base/paths.h"
#include "create/free_space.h"
#include "create/repair_memory.h"
#include "create/job_options.h"
#include "create/password_check.h"
#include "package/package_writer.h"
#include "format/scrypt_deriver.h"
#include "create/portable_names.h"
#include "create/recovery_programs.h"
#include "create/unfinished_job.h"
#include "create/work_folder.h"
#include "package/directories.h"
#include "format/ids.h"
#include "base/rfc3339.h"
#include "verify/prewrite_reference.h"
#include "verify/verification_session.h"

namespace velloran {
namespace {

// Takes a creation job from checked options to a published result. A new job passes every refusal
// first, then gets a work folder and its first checkpoint, and enters ContinueCreation; a
// resumption rebuilds plan and options from that checkpoint and ends in the same call. The
// checkpoint is therefore the state shared between runs, while the password and the recovery
// programs must be supplied again each time. When something with the result's name already stands
// beside the work folder, resumption turns to RecoverPublished, which checks that result and
// removes the work folder last.
CreationCheckpoint NewCheckpoint(const SourcePlan& plan, const CreationOptions& options, std::string id,
                                 std::string stamp, int64_t now) {
  CreationCheckpoint c;
  c.schema = std::string(kCheckpointSchema);
  c.id = std::move(id);
  c.started = FormatRfc3339Utc(now);
  c.isPrivate = options.isPrivate;
  c.medium = options.medium;
  // Anything below 2 is recorded as one set: 0 and 1 both become 1, while 2 stays 2.
  c.sets = options.sets >= 2 ? options.sets : 1;
  c.approvedNames = options.approvedNames;
  c.sources = plan.sources;
  c.sourceStamp = std::move(stamp);
  c.limit = options.packageLimit;
  c.capacity = options.testCapacity;
  c.repairPercent = options.repairPercent;
  return c;
}

// Counterpart of NewCheckpoint: a setting recorded there must be read back here, or a resumed job
// would run with the default instead of the choice it was started with.
CreationOptions OptionsOf(const CreationCheckpoint& c, const Password& password,
                          const std::vector<ProgramAsset>& programs) {
  CreationOptions o;
  o.isPrivate = c.isPrivate;
  // The options get a password object of their own, so the caller still owns the one passed in and
  // wipes it separately, as ResumeWithRecoveryPrograms does.
  std::string copy(password.view());
  o.password = Password(copy);
  // NewCheckpoint records no acknowledgement, so it is derived from the mode: true for PRIVATE,
  // false for STANDARD.
  o.acknowledged = c.isPrivate;
  o.approvedNames = c.approvedNames;
  o.medium = c.medium;
  o.sets = c.sets;
  o.programs = programs;
  o.packageLimit = c.limit;
  o.testCapacity = c.capacity;
  o.repairPercent = c.repairPercent;
  return o;
}

// Every medium of the reference, checked as a folder by one session.
Result<bool> PublishedPasses(const Context& ctx, const std::string& published, const std::string& referencePath,
                             const PrewriteReference& reference, const ProgressFunc& progress) {
  // Set 1, disc 1 opens the session; the loop then checks each medium the reference lists within
  // that one session, so two sets of one disc each mean two checks.
  const std::string first = VL_TRY(PreparedDiscDir(published, reference.manifest, 1, 1));
  VerificationSession session =
      VL_TRY(NewVerificationSession(first, referencePath, kOriginSelectedExternal));
  for (const ReferenceMedium& medium : reference.media) {
    const std::string disc =
        VL_TRY(PreparedDiscDir(published, reference.manifest, medium.identity.set, medium.identity.disc));
    // A check that cannot run leaves here as an error. One that runs and finds a problem shows in
    // the outcome below, and RecoverPublished reports only that case as a result that did not
    // pass.
    VL_TRY(session.Check(ctx, disc, progress));
  }
  // Read once, after the last medium; an outcome other than kCheckDiagnosticPass gives false.
  return session.CurrentResult().summary.outcome == kCheckDiagnosticPass;
}

// A new job's first state: the password check of a PRIVATE job, then the
// first checkpoint. When either fails nothing of the job remains.
Status StartWorkFolder(Storage& storage, const std::string& workFolder, CreationCheckpoint& checkpoint,
                       const CreationOptions& options, const AgeScryptDerivation* checkKey) {
  Status started = Ok();
  if (options.isPrivate) {
    started = checkKey != nullptr ? CreatePasswordCheck(storage, workFolder, checkpoint.id, *checkKey)
                       : CreatePasswordCheck(storage, workFolder, checkpoint.id, options.password.view());
  }
  // The checkpoint is saved second so that a PRIVATE folder with a checkpoint already holds its
  // password check. In the other order, an interruption between the two would leave a job that can
  // be resumed but has nothing to prove the password against.
  if (started) started = SaveCheckpoint(storage, workFolder, checkpoint);
  if (started) return Ok();
  auto removed = RemoveWorkFolder(storage, workFolder);
  if (removed) return started;
  // Both errors are kept: the first says why the job did not start, the second that its folder is
  // still there.
  return Fail(JoinErrors(std::vector<Error>{
      started.error(), Errorf("Rozpracovaný priečinok %q zostal na disku: %w", workFolder, removed.error())}));
}

// The password of a resumed PRIVATE job is proven before anything changes.
// A folder of the earlier build gets its check now: once a recorded package
// proved the password, or once the operator typed it twice.
Status PrepareResumedPassword(const Context& ctx, Storage& storage, const std::string& workFolder,
                              const CreationCheckpoint& checkpoint, const Password& password, bool confirmed) {
  const PasswordProof proof = VL_TRY(ProvePassword(ctx, workFolder, checkpoint, password.view()));
  if (VL_TRY(HasPasswordCheck(workFolder))) return Ok();
  // Reached only when the folder has no check. The check written below binds the job to this
  // password, so a mistyped one must not get that far: either a recorded package proved it or the
  // operator confirmed it.
  if (proof == PasswordProof::kUnproven && !confirmed) return Fail(PasswordNotConfirmed());
  std::unique_ptr<StorageFile> lock = VL_TRY(AcquireWorkLock(storage, workFolder));
  // Another window may have made the check since it was looked for.
  if (VL_TRY(HasPasswordCheck(workFolder))) {
    // The other window may have made its check from a different password, so the earlier proof no
    // longer suffices.
    VL_TRY(ProvePassword(ctx, workFolder, checkpoint, password.view()));
    return Ok();
  }
  VL_TRY(CreatePasswordCheck(storage, workFolder, checkpoint.id, password.view()));
  return lock->Close();
}

// A resumption needs the job's peak less what its work folder holds.
Status CheckResumedSpace(const Context& ctx, const SourcePlan& plan, const CreationOptions& options,
                         const std::string& workFolder) {
  const int64_t held = VL_TRY(WorkFolderSize(workFolder));
  // With a peak of 10 GB and 4 GB already in the work folder, 6 GB free is enough.
  return CheckFreeSpace(ctx, plan, options, ParentPath(workFolder), held);
}

// The published result is complete; only its work folder stayed. Carried
// as an unfinished job whose explanation says so (ExplainUnfinished).
Error LeftWorkFolder(const std::string& workFolder, JobResult result, const Error& cause) {
  std::string text = Sprintf("Archív bol dokončený, ale pracovný stav ostal v %s: %s", workFolder, cause.text());
  // The detail carries the finished JobResult, so a caller can still reach the output and manifest
  // through the error; the removal failure stays findable as its cause.
  return UnfinishedJobError(
      workFolder, Error(std::move(text), std::make_shared<PublishedWithWorkFolder>(std::move(result)), {cause}));
}

}  // namespace

// Up to CreateWorkFolder a refusal leaves nothing in the destination. The plan stays the caller's
// to close, on success and on failure.
Result<JobResult> CreateResumableJob(const Context& ctx, Storage& storage, const SourcePlan& plan,
                                     const ProgressFunc& progress, int64_t now, const CreationOptions& options) {
  VL_TRY(ValidateOptions(options));
  if (!FindMediumKind(options.medium)) return Fail(Error("Vyberte archivačné médium"));
  if (!plan.changes.empty() && !options.approvedNames) return Fail(Error("Úpravy názvov neboli schválené"));
  // The password check's derivation runs beside the checks of the sources.
  ScryptDeriver deriver(options.password.view(), 1);
  std::optional<size_t> checkTicket;
  if (options.isPrivate && !options.password.view().empty()) {
    checkTicket = deriver.Request(std::nullopt, PackageWorkFactor());
  }
  VL_TRY(RecheckSources(ctx, plan));
  // Nothing of the job exists yet, so no held bytes are deducted from its peak.
  VL_TRY(CheckFreeSpace(ctx, plan, options, plan.destination, 0));
  VL_TRY(CheckRepairMemory(options, plan.bytes));
  // The stamp and the id are made before the folder, since a failure of either returns directly
  // with nothing to clean up.
  std::string stamp = VL_TRY(SourceFingerprint(ctx, plan, false, {}));
  std::string id = VL_TRY(RandomID());
  const std::string workFolder = VL_TRY(CreateWorkFolder(storage, plan.destination));
  CreationCheckpoint checkpoint = NewCheckpoint(plan, options, std::move(id), std::move(stamp), now);
  // A derivation that failed is made again by the check itself.
  std::optional<AgeScryptDerivation> checkKey;
  if (checkTicket) {
    if (auto taken = deriver.Take(*checkTicket)) checkKey = std::move(*taken);
  }
  VL_TRY(StartWorkFolder(storage, workFolder, checkpoint, options, checkKey ? &*checkKey : nullptr));
  return ContinueCreation(ctx, storage, workFolder, plan, checkpoint, progress, options);
}

Result<JobResult> ResumeCreation(const Context& ctx, Storage& storage, const std::string& workFolder,
                                 const Password& password, const std::vector<ProgramAsset>& programs,
                                 const ProgressFunc& progress, bool passwordConfirmed) {
  // The output location is derived from this path by ParentPath, so it has to be canonical first:
  // /out/x gives /out and the result /out/VELLORAN.
  const std::string folder = VL_TRY(CanonicalDirectory(workFolder));
  CreationCheckpoint checkpoint = VL_TRY(ReadCheckpoint(folder));
  const std::string destination = ParentPath(folder);
  const std::string published = InWorkFolder(destination, kResultFolder);
  struct stat st;
  // lstat also counts a dangling symbolic link as an existing result. This comes before the
  // password step because recovery does not use the password.
  if (::lstat(published.c_str(), &st) == 0) {
    return RecoverPublished(ctx, storage, folder, published, progress, checkpoint);
  }
  if (checkpoint.isPrivate) {
    VL_TRY(PrepareResumedPassword(ctx, storage, folder, checkpoint, password, passwordConfirmed));
  }
  auto planned = PreparePortableSources(ctx, checkpoint.sources, destination, progress);
  if (!planned) {
    // The work folder inside a source can never be resumed from there.
    if (AsError<DestinationInsideSource>(planned.error())) {
      return Fail(UnfinishedJobError(folder, UnresumableError(planned.error())));
    }
    // Other failures are returned unmarked, so the job still counts as resumable.
    return Fail(planned.error());
  }
  // This function now owns the plan and must close it on every way out. The steps below therefore
  // avoid VL_TRY, which would return past Close.
  SourcePlan plan = std::move(*planned);
  const CreationOptions options = OptionsOf(checkpoint, password, programs);
  if (auto room = CheckResumedSpace(ctx, plan, options, folder); !room) {
    plan.Close();
    return Fail(room.error());
  }
  if (auto memory = CheckRepairMemory(options, plan.bytes); !memory) {
    plan.Close();
    return Fail(memory.error());
  }
  auto result = ContinueCreation(ctx, storage, folder, plan, checkpoint, progress, options);
  plan.Close();
  return result;
}

Result<JobResult> ResumeWithRecoveryPrograms(const Context& ctx, const std::string& workFolder, Password& password,
                                             const ProgressFunc& progress, bool passwordConfirmed) {
  Report(progress, ProgressEvent{"Pripravujem programy na obnovu", "", 0, 0});
  Result<RecoveryDistribution> distribution = RecoveryPrograms(ctx);
  if (!distribution) {
    password.Wipe();
    return Fail(distribution.error());
  }
  // The result is held rather than returned at once: the programs must exist until the job ends,
  // and the wiping and cleanup below must follow success and failure alike.
  Result<JobResult> resumed = ResumeCreation(ctx, SystemStorage(), workFolder, password, distribution->assets(),
                                             progress, passwordConfirmed);
  password.Wipe();
  distribution->Cleanup();
  return resumed;
}

// Identity and content are checked before the work folder is removed, because a refused result can
// only be built anew from that folder's checkpoint.
Result<JobResult> RecoverPublished(const Context& ctx, Storage& storage, const std::string& workFolder,
                                   const std::string& published, const ProgressFunc& progress,
                                   const CreationCheckpoint& checkpoint) {
  std::unique_ptr<StorageFile> lock = VL_TRY(AcquireWorkLock(storage, workFolder));
  const std::string referencePath = InWorkFolder(published, kPrewriteReferenceFileName);
  LoadedReference loaded = VL_TRY(LoadReference(referencePath));
  // The folder name is the same for every job, so only the archive id tells whose result this is.
  // On a mismatch both folders stay, and the job can be resumed once the other result is moved
  // away.
  if (loaded.reference.manifest.archiveId != checkpoint.id) {
    return Fail(Errorf(
        "Existujúci výsledok patrí inej príprave: %q. Presuňte existujúci priečinok VELLORAN inam a pokračujte v "
        "príprave znova.",
        published));
  }
  const bool passed = VL_TRY(PublishedPasses(ctx, published, referencePath, loaded.reference, progress));
  if (!passed) {
    return Fail(Errorf(
        "Dokončený výstup po výpadku neprešiel kontrolou: %q. Presuňte tento priečinok VELLORAN inam a pokračujte v "
        "príprave znova; príprava ho zostaví nanovo zo zdrojových súborov, ktoré sa nesmú zmeniť.",
        published));
  }
  (void)lock->Close();
  lock.reset();
  // The manifest is moved out, so loaded.reference.manifest must not be read below this line.
  JobResult result{published, std::move(loaded.reference.manifest)};
  if (auto removed = RemoveWorkFolder(storage, workFolder); !removed) {
    return Fail(LeftWorkFolder(workFolder, std::move(result), removed.error()));
  }
  return result;
}

Result<int64_t> WorkFolderSize(const std::string& workFolder) {
  int64_t total = 0;
  std::error_code ec;
  namespace fs = std::filesystem;
  fs::recursive_directory_iterator it(workFolder, fs::directory_options::none, ec);
  // The walk takes error codes instead of exceptions. An error ends the loop and is reported
  // below, so a partial total is never returned as the size.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code statError;
    // The status of the link itself is read, so symbolic links add nothing: files of 100 and 50
    // bytes and a link to either give 150. An entry whose status or size cannot be read is
    // skipped.
    const fs::file_status status = it->symlink_status(statError);
    if (!statError && fs::is_regular_file(status)) {
      const auto size = it->file_size(statError);
      if (!statError) total += static_cast<int64_t>(size);
    }
  }
  if (ec) return Fail(MakePathError("opendir", workFolder, ec.value()));
  return total;
}

Status DiscardWorkFolder(Storage& storage, const std::string& workFolder) {
  const std::string folder = VL_TRY(CanonicalDirectory(workFolder));
  // Called only for its verdict: a folder without a valid checkpoint is refused here, before the
  // lock is taken or anything is removed.
  VL_TRY(ReadCheckpoint(folder));
  // A window still working on the job keeps it.
  std::unique_ptr<StorageFile> lock = VL_TRY(AcquireWorkLock(storage, folder));
  // The status is kept so that the lock is held until the removal ends; entries the job did not
  // make stay and turn it into a failure.
  Status removed = RemoveWorkFolder(storage, folder);
  (void)lock->Close();
  return removed;
}

}  // namespace velloran
