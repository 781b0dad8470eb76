// The steps of one creation job, each a named function over the job's
// state; ContinueCreation runs them in order and wraps every failure.
#include "create/creation_pipeline.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/confined_dir.h"
#include "base/format.h"
#include "create/job_options.h"
#include "create/media_preparation.h"
#include "create/recovery_programs.h"
#include "create/unfinished_job.h"
#include "create/work_folder.h"
#include "format/file_hash.h"
#include "format/package_planner.h"
#include "format/package_reader.h"
#include "format/package_writer.h"
#include "base/rfc3339.h"
#include "format/verified_copy.h"

namespace velloran {
namespace {

// Everything one run of the job works with.
struct JobRun {
  const Context& ctx;
  Storage& storage;
  const std::string& workFolder;
  const SourcePlan& plan;
  CreationCheckpoint& checkpoint;
  const ProgressFunc& progress;
  const CreationOptions& options;

  std::string destination;  // the folder that holds the work folder
  std::string packageFolder;
  std::string outputFolder;
  int64_t limit = 0;
  // The SHA-256 of every source file as the source digest of this run read
  // it; every packed file, split file and kept package is held against it.
  FileDigests digests;
  std::vector<PlannedPackage> packages;
  JobManifest manifest;
};

// Checking the sources: the stamp must be the job's; the contents are fixed by a
// digest that is recorded before anything is planned.
Status CheckSources(JobRun& run) {
  const std::string stamp = VL_TRY(SourceFingerprint(run.ctx, run.plan, false, {}));
  if (stamp != run.checkpoint.sourceStamp) {
    return Fail(UnresumableError(
        Error("Zdrojové súbory alebo názvy sa zmenili; rozpracovanú úlohu nemožno zamieňať za novú")));
  }
  Report(run.progress, ProgressEvent{std::string(kProgressCheckingJobSources), "", 0, run.plan.bytes});
  SourceDigest digest = VL_TRY(SourceContentDigest(run.ctx, run.storage, run.plan, run.progress));
  if (!run.checkpoint.sourceDigest.empty() && run.checkpoint.sourceDigest != digest.text) {
    return Fail(UnresumableError(Error("Obsah zdrojových súborov sa zmenil")));
  }
  run.checkpoint.sourceDigest = std::move(digest.text);
  run.digests = std::move(digest.files);
  return SaveCheckpoint(run.storage, run.workFolder, run.checkpoint);
}

// Planning: the packages, the digests of split files and the manifest.
Status PlanJob(JobRun& run) {
  run.limit = EffectivePackageLimit(run.options.packageLimit);
  run.packages = VL_TRY(PlanPackages(run.ctx, run.plan, run.options.isPrivate, run.limit));
  VL_TRY(CheckPackageCount(run.packages.size()));
  VL_TRY(HashSplitSources(run.ctx, run.storage, run.plan, &run.digests, run.packages, run.progress));

  JobManifest& m = run.manifest;
  m.schema = std::string(kJobManifestSchema);
  m.format = std::string(kJobManifestFormat);
  m.formatVersion = kJobManifestFormatVersion;
  m.archiveId = run.checkpoint.id;
  m.encryption = std::string(run.options.isPrivate ? kEncryptionAgeScrypt : kEncryptionNone);
  m.originalFileCount = 0;
  for (const SourceItem& item : run.plan.items) {
    if (!item.info.IsDir()) ++m.originalFileCount;
  }
  m.sourceBytes = run.plan.bytes;
  m.packageCount = static_cast<int64_t>(run.packages.size());
  m.integrity = std::string(kIntegrityVerified);
  return Ok();
}

PackageManifest InnerManifest(const JobRun& run, int64_t index) {
  PackageManifest inner;
  inner.schema = std::string(kPackageSchema);
  inner.formatVersion = kPackageFormatVersion;
  inner.archiveId = run.checkpoint.id;
  inner.packageIndex = index;
  inner.packageCount = run.manifest.packageCount;
  inner.encryption = run.manifest.encryption;
  return inner;
}

// Whether a package's inner manifest lists exactly the entries that this
// run plans for package `index`: the same paths, kinds, sizes, offsets and
// parts, every whole file with the digest that this run's source digest
// read and every part with the digests of HashSplitSources. A package made
// from another plan or from a misread source is not kept.
bool MatchesPlan(const JobRun& run, int64_t index, const PackageManifest& inner) {
  const PlannedPackage& planned = run.packages[static_cast<size_t>(index - 1)];
  if (inner.entries.size() != planned.entries.size()) return false;
  for (size_t i = 0; i < planned.entries.size(); ++i) {
    const PlannedEntry& entry = planned.entries[i];
    ContentEntry expected = entry.content;
    if (expected.kind == kKindFile) {
      if (entry.source < 0 || !run.digests.Has(static_cast<size_t>(entry.source))) return false;
      expected.sha256 = run.digests.Hex(static_cast<size_t>(entry.source));
    }
    if (!(inner.entries[i] == expected)) return false;
  }
  return true;
}

// Keeping a recorded package: it is kept when its file still is the recorded
// one and it holds what this run plans for it; it is then verified
// completely, and a failure of that stops the job. A package that holds
// something else is written again.
Result<std::optional<PackageInfo>> KeepRecorded(JobRun& run, int64_t index, const std::string& path,
                                                const std::string& name) {
  if (index > static_cast<int64_t>(run.checkpoint.completed.size())) return std::optional<PackageInfo>();
  const PackageInfo& row = run.checkpoint.completed[static_cast<size_t>(index - 1)];
  auto hashed = HashFileContext(run.ctx, path);
  if (!hashed) {
    // A cancellation is not a damaged package.
    if (IsError(hashed.error(), OperationCanceled())) return Fail(hashed.error());
    return std::optional<PackageInfo>();
  }
  if (hashed->digest != row.sha256 || hashed->size != row.sizeBytes || row.index != index || row.name != name) {
    return std::optional<PackageInfo>();
  }
  const PackageManifest inner =
      VL_TRY(ReadPackageFile(run.ctx, path, run.options.password.view(), run.manifest, row, nullptr, run.progress));
  if (!MatchesPlan(run, index, inner)) return std::optional<PackageInfo>();
  return std::optional<PackageInfo>(row);
}

// Writing a new package: any leftover is removed, the package written, made durable in
// its folder and verified exactly as a kept one.
Result<PackageInfo> WriteNew(JobRun& run, int64_t index, const std::string& path) {
  VL_TRY(RemoveOwnedFile(run.storage, path));
  Report(run.progress, ProgressEvent{Sprintf(kProgressCreatingPackage, index, run.manifest.packageCount), "", 0, 0});
  PackageInfo info =
      VL_TRY(WritePackage(run.ctx, run.storage, run.plan, &run.digests, run.packages[static_cast<size_t>(index - 1)],
                          run.limit, InnerManifest(run, index), path, run.options));
  VL_TRY(run.storage.SyncDirectory(run.packageFolder));
  VL_TRY(ReadPackageFile(run.ctx, path, run.options.password.view(), run.manifest, info, nullptr, run.progress));
  return info;
}

// Recording a package: rows 1 to k from this run, then the old rows beyond k.
Status RecordPackage(JobRun& run, const PackageInfo& info) {
  run.manifest.packages.push_back(info);
  std::vector<PackageInfo> completed = run.manifest.packages;
  for (size_t i = completed.size(); i < run.checkpoint.completed.size(); ++i) {
    completed.push_back(run.checkpoint.completed[i]);
  }
  run.checkpoint.completed = std::move(completed);
  return SaveCheckpoint(run.storage, run.workFolder, run.checkpoint);
}

// The package folder and every package, kept or written, recorded in turn.
Status WritePackages(JobRun& run) {
  VL_TRY(SafeWorkDirectory(run.storage, run.packageFolder));
  const int64_t count = run.manifest.packageCount;
  for (int64_t index = 1; index <= count; ++index) {
    VL_TRY(run.ctx.Err());
    const std::string name = PackageFileName(index, run.options.isPrivate);
    const std::string path = InWorkFolder(run.packageFolder, name);
    std::optional<PackageInfo> kept = VL_TRY(KeepRecorded(run, index, path, name));
    PackageInfo info = kept ? *kept : VL_TRY(WriteNew(run, index, path));
    VL_TRY(RecordPackage(run, info));
  }
  return Ok();
}

// The final re-check: the sources must still be what the first digest saw.
Status RecheckContents(JobRun& run) {
  VL_TRY(RecheckSources(run.ctx, run.plan));
  auto digest = SourceContentDigest(run.ctx, run.storage, run.plan, run.progress);
  if (!digest && IsError(digest.error(), OperationCanceled())) return Fail(digest.error());
  if (!digest || digest->text != run.checkpoint.sourceDigest) {
    std::vector<Error> causes;
    if (!digest) causes.push_back(digest.error());
    return Fail(Error::Wrapping("Zdrojové údaje sa počas prípravy zmenili", std::move(causes)));
  }
  return Ok();
}

// Preparing the output: a fresh output folder with the packages and the media.
Status PrepareOutput(JobRun& run) {
  VL_TRY(RemoveWorkOutput(run.storage, run.outputFolder));
  VL_TRY(run.storage.MakeDirectory(run.outputFolder, 0700));
  const std::string archive = InWorkFolder(run.outputFolder, kArchiveFolder);
  VL_TRY(run.storage.MakeDirectory(archive, 0700));
  int64_t total = 0, done = 0;
  for (const PackageInfo& package : run.manifest.packages) total += package.sizeBytes;
  for (const PackageInfo& package : run.manifest.packages) {
    Report(run.progress, ProgressEvent{std::string(kProgressCopyingPackages), package.name, done, total});
    std::string digest;
    VL_TRY(CopyVerified(run.ctx, run.storage, InWorkFolder(run.packageFolder, package.name),
                        InWorkFolder(archive, package.name), 0600, &digest));
    if (digest != package.sha256) {
      return Fail(Errorf("Kópia balíka %q sa líši od overeného balíka. Skontrolujte pracovný disk a pokračujte "
                         "v rozpracovanej príprave",
                         package.name));
    }
    done += package.sizeBytes;
  }
  return PrepareMedia(run.ctx, run.storage, run.outputFolder, run.manifest, run.progress, run.options);
}

// Every folder of the output is synced before it is published, so that a
// power cut after the publishing rename cannot lose an entry of it whatever
// the steps that built it synced themselves.
Status SyncOutputTree(JobRun& run) {
  ConfinedDir root = VL_TRY(ConfinedDir::Open(run.outputFolder));
  std::vector<std::string> folders;
  VL_TRY(root.Walk("", [&](const std::string& rel, const struct stat& st) -> Status {
    if (S_ISDIR(st.st_mode)) folders.push_back(rel.empty() ? run.outputFolder : InWorkFolder(run.outputFolder, rel));
    return Ok();
  }));
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) VL_TRY(run.storage.SyncDirectory(*it));
  return Ok();
}

// Publishing: one rename that never replaces anything, made durable in both
// folders before the work folder may go.
Result<std::string> Publish(JobRun& run) {
  const std::string published = InWorkFolder(run.destination, kResultFolder);
  const Error taken("Výsledný priečinok tejto požiadavky už existuje. Nič sa neprepíše");
  struct stat st;
  if (::lstat(published.c_str(), &st) == 0 || errno != ENOENT) return Fail(taken);
  auto renamed = run.storage.RenameNoReplace(run.outputFolder, published);
  if (!renamed) {
    auto* pe = AsError<PathError>(renamed.error());
    if (pe && pe->errnum == EEXIST) return Fail(taken);
    return Fail(renamed.error());
  }
  VL_TRY(run.storage.SyncDirectory(run.destination));
  VL_TRY(run.storage.SyncDirectory(run.workFolder));
  return published;
}

Result<JobResult> RunJob(JobRun& run) {
  VL_TRY(ValidateOptions(run.options));
  VL_TRY(ValidatePrograms(run.options.programs));
  std::unique_ptr<StorageFile> lock = VL_TRY(AcquireWorkLock(run.storage, run.workFolder));
  VL_TRY(CheckSources(run));
  VL_TRY(PlanJob(run));
  VL_TRY(WritePackages(run));
  VL_TRY(RecheckContents(run));
  run.manifest.createdAt = FormatRfc3339Utc(static_cast<int64_t>(std::time(nullptr)));
  VL_TRY(PrepareOutput(run));
  VL_TRY(run.ctx.Err());
  VL_TRY(SyncOutputTree(run));
  JobResult result;
  result.output = VL_TRY(Publish(run));
  result.manifest = run.manifest;
  (void)lock->Close();
  lock.reset();
  if (auto removed = RemoveWorkFolder(run.storage, run.workFolder); !removed) {
    std::string text = Sprintf("Archív bol dokončený, ale pracovný stav ostal v %s: %s", run.workFolder,
                               removed.error().text());
    return Fail(Error(std::move(text), std::make_shared<PublishedWithWorkFolder>(std::move(result)),
                      {removed.error()}));
  }
  return result;
}

}  // namespace

int64_t EffectivePackageLimit(int64_t packageLimit) {
  return packageLimit >= 1 ? packageLimit : kDefaultPackageLimit;
}

Status CheckPackageCount(size_t packages) {
  if (packages > kMaxArchivePackages) return Fail(Error("Počet balíkov prekračuje limit webu"));
  return Ok();
}

Result<JobResult> ContinueCreation(const Context& ctx, Storage& storage, const std::string& workFolder,
                                   const SourcePlan& plan, CreationCheckpoint& checkpoint,
                                   const ProgressFunc& progress, const CreationOptions& options) {
  JobRun run{ctx,
             storage,
             workFolder,
             plan,
             checkpoint,
             progress,
             options,
             ParentFolder(workFolder),
             InWorkFolder(workFolder, kPackageFolder),
             InWorkFolder(workFolder, kOutputFolder),
             0,
             {},
             {},
             {}};
  auto result = RunJob(run);
  if (!result) return Fail(UnfinishedJobError(workFolder, result.error()));
  return result;
}

}  // namespace velloran
