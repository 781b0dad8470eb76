// The steps of one creation job, each a named function over the job's
// state; ContinueCreation runs them in order and wraps every failure:
//   CheckSources     the stamp must be the job's
//   PlanJob          the packages and the manifest (no contents needed)
//   DigestSources    one read of every file: its digest and, for a split
//                    file, the digest of each planned part
//   ReclaimPackages  packages that an earlier run moved into its output go
//                    back into the package folder
//   WritePackages    each package is kept (verified) or written and read back
//   FinalRecheck     the sources must still be as planned (no second digest:
//                    every packed file was held against the first one)
//   PrepareOutput    the packages are moved into a fresh output folder, which
//                    becomes the disc folders, the reference and the export
//   SyncOutputTree   every folder of the output is made durable
//   Publish          one rename that never replaces anything
//
// What each byte costs: a source file is read by the digest and by the
// package writer, a split file no differently; a package is written once and
// read back once by the verification, and then only renamed; its digest in
// the checksum lists and the reference is the one proven there.
//
// The SHA-256 passes, each needed once: the source digest (every file, and
// the parts of a split file beside its whole); the writer's digest of every
// member, held against the source digest (a source that changed in between
// is caught there); the writer's digest of the package file as written; the
// read-back's digest of the file as read, which must equal the writer's. As
// that proves the file to be the writer's very bytes, the read-back walks
// and decrypts the members without hashing them again.
//
// PRIVATE: each package is encrypted under a derivation of the password
// made for it alone with a fresh salt, ahead of time on worker threads
// (beside the source digest and the packages before it); the read-back of
// that package opens it with the same derivation instead of a second scrypt
// run, after reading the header from the file and holding its salt and work
// factor against the derivation's.
#include "create/creation_pipeline.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/posix/confined_dir.h"
#include "base/format.h"
#include "create/job_options.h"
#include "create/media_preparation.h"
#include "create/recovery_programs.h"
#include "create/unfinished_job.h"
#include "create/work_folder.h"
#include "format/age_header.h"
#include "format/file_hash.h"
#include "package/metadata_io.h"
#include "package/package_planner.h"
#include "package/package_reader.h"
#include "package/package_writer.h"
#include "format/scrypt_deriver.h"
#include "base/rfc3339.h"
#include "package/verified_copy.h"

namespace velloran {
namespace {

// scrypt derivations running at once beside the pipeline: two where the
// machine has four cores or more, else one. Each holds 256 MiB at the real
// work factor while it runs.
size_t DerivationThreads() {
  return std::thread::hardware_concurrency() >= 4 ? 2 : 1;
}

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
  // PRIVATE: the password's derivations for the packages, made ahead on
  // worker threads, by package number (a recorded package's for the salt
  // of its file, a new package's for a fresh salt).
  struct KeyTicket {
    size_t ticket = 0;
    bool fresh = false;  // for a fresh salt, else for the recorded file's
  };
  std::unique_ptr<ScryptDeriver> keys;
  std::map<int64_t, KeyTicket> keyTickets;
};

// Checking the sources: the stamp must be the job's.
Status CheckSources(JobRun& run) {
  const std::string stamp = VL_TRY(SourceFingerprint(run.ctx, run.plan, false, {}));
  if (stamp != run.checkpoint.sourceStamp) {
    return Fail(UnresumableError(
        Error("Zdrojové súbory alebo názvy sa zmenili; rozpracovanú úlohu nemožno zamieňať za novú")));
  }
  return Ok();
}

// Planning: the packages and the manifest, from the scan's metadata alone.
Status PlanJob(JobRun& run) {
  run.limit = EffectivePackageLimit(run.options.packageLimit);
  run.packages = VL_TRY(PlanPackages(run.ctx, run.plan, run.options.isPrivate, run.limit));
  VL_TRY(CheckPackageCount(run.packages.size()));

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

// Digesting the sources: one read of every file fixes its SHA-256 and, for
// a split file, the SHA-256 of each planned part; the digest text is
// recorded (a resumed job's must equal the recorded one) before anything is
// written.
Status DigestSources(JobRun& run) {
  SplitParts split = VL_TRY(SplitParts::Gather(run.packages, run.plan.items.size()));
  Report(run.progress, ProgressEvent{std::string(kProgressCheckingJobSources), "", 0, run.plan.bytes});
  SourceDigest digest = VL_TRY(SourceContentDigest(run.ctx, run.storage, run.plan, &split, run.progress));
  if (!run.checkpoint.sourceDigest.empty() && run.checkpoint.sourceDigest != digest.text) {
    return Fail(UnresumableError(Error("Obsah zdrojových súborov sa zmenil")));
  }
  run.checkpoint.sourceDigest = std::move(digest.text);
  run.digests = std::move(digest.files);
  return SaveCheckpoint(run.storage, run.workFolder, run.checkpoint);
}

// The folders of an output folder that may hold packages of an earlier
// run: its ARCHIV and the ARCHIV of every disc folder, in this order.
Result<std::vector<std::string>> PackageHolders(const ConfinedDir& output) {
  std::set<std::string> labels;
  for (int64_t disc = 1; disc <= kMaxJobMedia; ++disc) labels.insert(DiscLabel(disc));
  std::vector<std::string> holders{kArchiveFolder};
  for (const DirEntry& entry : VL_TRY(output.ReadDir())) {
    if (entry.IsDir() && labels.contains(entry.name)) holders.push_back(entry.name + "/" + kArchiveFolder);
  }
  return holders;
}

// The scrypt parameters of the age header that `file` starts with.
std::optional<AgeScryptParameters> HeaderParameters(Reader& file) {
  auto header = ReadAgeHeader(file);
  if (!header) return std::nullopt;
  auto params = ScryptParametersOf(header->stanzas, kAgeMaxWorkFactor);
  if (!params) return std::nullopt;
  return *params;
}

// The scrypt parameters of recorded package `name` where the reclaiming of
// packages will find it (the package folder, else the first holder of the
// output folder that has it), or nothing when no header can be read there.
// Only a guess for a derivation made ahead: the verification proves the
// file it reads.
std::optional<AgeScryptParameters> PeekScryptParameters(const JobRun& run, const std::string& name) {
  if (auto opened = OpenForReading(InWorkFolder(run.packageFolder, name))) {
    if (!opened->regular) return std::nullopt;
    auto params = HeaderParameters(*opened->file);
    (void)opened->file->Close();
    return params;
  }
  auto output = ConfinedDir::Open(run.outputFolder);
  if (!output) return std::nullopt;
  auto holders = PackageHolders(*output);
  if (!holders) return std::nullopt;
  for (const std::string& holder : *holders) {
    auto st = output->Lstat(holder + "/" + name);
    if (!st || !S_ISREG(st->st_mode)) continue;
    auto file = output->OpenRead(holder + "/" + name);
    if (!file) return std::nullopt;
    auto params = HeaderParameters(*file);
    (void)file->Close();
    return params;
  }
  return std::nullopt;
}

// Starting the derivations of a PRIVATE job, so that they run beside the
// source digest and the packages before theirs: a recorded package whose
// file is still there gets one for the salt of its header, which its
// verification then proves against the file as read; every other package
// one for a fresh salt, made for it alone.
void StartKeyDerivations(JobRun& run) {
  if (!run.options.isPrivate || run.options.password.view().empty()) return;
  run.keys = std::make_unique<ScryptDeriver>(run.options.password.view(), DerivationThreads());
  for (int64_t index = 1; index <= run.manifest.packageCount; ++index) {
    std::optional<AgeScryptParameters> recorded;
    if (index <= static_cast<int64_t>(run.checkpoint.completed.size())) {
      const PackageInfo& row = run.checkpoint.completed[static_cast<size_t>(index - 1)];
      if (row.index == index && row.name == PackageFileName(index, true)) {
        recorded = PeekScryptParameters(run, row.name);
      }
    }
    run.keyTickets[index] = recorded ? JobRun::KeyTicket{run.keys->Request(recorded->salt, recorded->workFactor), false}
                                     : JobRun::KeyTicket{run.keys->Request(std::nullopt, PackageWorkFactor()), true};
  }
}

// The derivation made ahead for package `index` for a fresh salt
// (`fresh`) or for the salt of its recorded file, once; none when there is
// no such derivation (STANDARD, already taken, or made for the other use).
Result<std::optional<AgeScryptDerivation>> TakeKey(JobRun& run, int64_t index, bool fresh) {
  auto it = run.keyTickets.find(index);
  if (!run.keys || it == run.keyTickets.end() || it->second.fresh != fresh) {
    return std::optional<AgeScryptDerivation>();
  }
  const size_t ticket = it->second.ticket;
  run.keyTickets.erase(it);
  return std::optional<AgeScryptDerivation>(VL_TRY(run.keys->Take(ticket)));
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
// read and every part with the digests that the same read took. A package made
// from another plan or from a misread source is not kept.
bool MatchesPlan(const JobRun& run, int64_t index, const PackageManifest& inner) {
  const PlannedPackage& planned = run.packages[static_cast<size_t>(index - 1)];
  if (inner.entries.size() != planned.entries.size()) return false;
  for (size_t i = 0; i < planned.entries.size(); ++i) {
    const PlannedEntry& entry = planned.entries[i];
    if (!entry.In(run.plan)) return false;
    ContentEntry expected = entry.Content(run.plan);
    if (expected.kind == kKindFile) {
      if (entry.source < 0 || !run.digests.Has(static_cast<size_t>(entry.source))) return false;
      expected.sha256 = run.digests.Hex(static_cast<size_t>(entry.source));
    }
    if (!(inner.entries[i] == expected)) return false;
  }
  return true;
}

// Keeping a recorded package: it is kept when the row is this package's,
// its file has the recorded size and passes the complete verification,
// which first holds the file's SHA-256 against the row, and it holds what
// this run plans for it. A file of another size or SHA-256 is not the
// recorded package and is written again, as is a package that holds
// something else; a package that is the recorded one but fails the rest of
// the verification stops the job, and a cancellation is returned.
Result<std::optional<PackageInfo>> KeepRecorded(JobRun& run, int64_t index, const std::string& path,
                                                const std::string& name) {
  if (index > static_cast<int64_t>(run.checkpoint.completed.size())) return std::optional<PackageInfo>();
  const PackageInfo& row = run.checkpoint.completed[static_cast<size_t>(index - 1)];
  if (row.index != index || row.name != name) return std::optional<PackageInfo>();
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != row.sizeBytes) {
    return std::optional<PackageInfo>();
  }
  // The row was recorded after a complete read-back of these very bytes,
  // whose SHA-256 the verification holds against it first.
  const std::optional<AgeScryptDerivation> key = VL_TRY(TakeKey(run, index, false));
  OwnPackage own;
  own.key = key ? &*key : nullptr;
  auto inner = VerifyOwnPackageFile(run.ctx, path, run.options.password.view(), run.manifest, row, own, run.progress);
  if (!inner) {
    if (IsError(inner.error(), PackageDigestMismatchError())) return std::optional<PackageInfo>();
    return Fail(inner.error());
  }
  if (!MatchesPlan(run, index, *inner)) return std::optional<PackageInfo>();
  return std::optional<PackageInfo>(row);
}

// Writing a new package: any leftover is removed, the package written, made durable in
// its folder and verified exactly as a kept one.
Result<PackageInfo> WriteNew(JobRun& run, int64_t index, const std::string& path) {
  VL_TRY(RemoveOwnedFile(run.storage, path));
  Report(run.progress, ProgressEvent{Sprintf(kProgressCreatingPackage, index, run.manifest.packageCount), "", 0, 0});
  // A new package always gets a fresh salt of its own, never that of the
  // file it replaces.
  std::optional<AgeScryptDerivation> key = VL_TRY(TakeKey(run, index, true));
  if (run.options.isPrivate && !key && !run.options.password.view().empty()) {
    key = VL_TRY(DeriveFreshAgeScryptKey(run.options.password.view(), PackageWorkFactor()));
  }
  PackageInfo info = VL_TRY(WritePackage(run.ctx, run.storage, run.plan, &run.digests,
                                         run.packages[static_cast<size_t>(index - 1)], run.limit,
                                         InnerManifest(run, index), path, run.options, key ? &*key : nullptr));
  VL_TRY(run.storage.SyncDirectory(run.packageFolder));
  // The read-back proves the file is what the writer wrote, every member
  // hashed again against the manifest, and opens it with the kept key; the
  // entries of a new package are not needed after its verification.
  OwnPackage own;
  own.key = key ? &*key : nullptr;
  own.keepEntries = false;
  VL_TRY(VerifyOwnPackageFile(run.ctx, path, run.options.password.view(), run.manifest, info, own, run.progress));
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

// Whether a failed look-up of a confined path found nothing usable there:
// nothing at all, a file where a folder should be, or a link on the way.
bool NothingThere(const Error& err) {
  const auto* pe = AsError<PathError>(err);
  return pe != nullptr && (pe->errnum == ENOENT || pe->errnum == ENOTDIR || pe->errnum == ELOOP);
}

// Reclaiming packages: a run that stopped after moving packages into its
// output folder left them in its ARCHIV or in the ARCHIV of a set-1 disc
// folder (further sets hold copies only). Every recorded package missing
// from the package folder is renamed back into it from there, and both
// folders are flushed; the reuse test then verifies it as any other. A
// package found in both folders (a stop inside the link-and-unlink fallback
// of a rename) is kept in the package folder, and the other name goes with
// the output folder. The output folder is looked into through a confined
// handle: no link is followed, and whatever is not a regular file where a
// package would lie stays to go with the output folder.
Status ReclaimPackages(JobRun& run) {
  VL_TRY(SafeWorkDirectory(run.storage, run.packageFolder));
  if (run.checkpoint.completed.empty()) return Ok();
  struct stat st;
  if (::lstat(run.outputFolder.c_str(), &st) != 0) {
    if (errno == ENOENT) return Ok();
    return Fail(PathErrorFromErrno("lstat", run.outputFolder));
  }
  if (!S_ISDIR(st.st_mode)) return Ok();  // refused when the output is prepared
  ConfinedDir output = VL_TRY(ConfinedDir::Open(run.outputFolder));

  const std::vector<std::string> holders = VL_TRY(PackageHolders(output));

  std::set<std::string> emptied;
  for (size_t i = 0; i < run.checkpoint.completed.size(); ++i) {
    VL_TRY(run.ctx.Err());
    const std::string name = PackageFileName(static_cast<int64_t>(i) + 1, run.options.isPrivate);
    if (run.checkpoint.completed[i].name != name) continue;
    const std::string path = InWorkFolder(run.packageFolder, name);
    if (::lstat(path.c_str(), &st) == 0) continue;
    if (errno != ENOENT) return Fail(PathErrorFromErrno("lstat", path));
    for (const std::string& holder : holders) {
      const std::string rel = holder + "/" + name;
      auto found = output.Lstat(rel);
      if (!found) {
        if (NothingThere(found.error())) continue;
        return Fail(found.error());
      }
      if (!S_ISREG(found->st_mode)) continue;
      VL_TRY(run.storage.RenameNoReplace(InWorkFolder(run.outputFolder, rel), path));
      emptied.insert(InWorkFolder(run.outputFolder, holder));
      break;
    }
  }
  if (emptied.empty()) return Ok();
  VL_TRY(run.storage.SyncDirectory(run.packageFolder));
  for (const std::string& folder : emptied) VL_TRY(run.storage.SyncDirectory(folder));
  return Ok();
}

// Every package, kept or written, recorded in turn.
Status WritePackages(JobRun& run) {
  const int64_t count = run.manifest.packageCount;
  for (int64_t index = 1; index <= count; ++index) {
    VL_TRY(run.ctx.Err());
    const std::string name = PackageFileName(index, run.options.isPrivate);
    const std::string path = InWorkFolder(run.packageFolder, name);
    std::optional<PackageInfo> kept = VL_TRY(KeepRecorded(run, index, path, name));
    PackageInfo info = kept ? *kept : VL_TRY(WriteNew(run, index, path));
    VL_TRY(RecordPackage(run, info));
  }
  run.keys.reset();  // its threads end and its copy of the password is wiped
  return Ok();
}

// The final re-check: the sources must still be where and as they were
// planned. Their contents are not read again: every packed file and every
// part was held against the digest's own SHA-256 of it while it was
// written, so the packages hold exactly what the digest saw. A source that
// changed since can never be resumed past, since the job's stamp is fixed;
// a scan that could not be done is returned as it is.
Status FinalRecheck(JobRun& run) {
  Status rechecked = RecheckSources(run.ctx, run.plan);
  if (rechecked || AsError<SourcesChanged>(rechecked.error()) == nullptr) return rechecked;
  return Fail(UnresumableError(Error::Wrapping(
      "Zdrojové údaje sa počas prípravy zmenili\n" + rechecked.error().text(), {rechecked.error()})));
}

// Moves `package` from the package folder into `archive` by one rename;
// where the two lie on different file systems it is copied with proof
// instead, and the copy must give the recorded digest. Returns whether it
// was moved.
Result<bool> MoveIntoOutput(JobRun& run, const PackageInfo& package, const std::string& archive, int64_t done,
                            int64_t total) {
  const std::string from = InWorkFolder(run.packageFolder, package.name);
  const std::string to = InWorkFolder(archive, package.name);
  auto renamed = run.storage.RenameNoReplace(from, to);
  if (renamed) return true;
  const auto* pe = AsError<PathError>(renamed.error());
  if (pe == nullptr || pe->errnum != EXDEV) return Fail(renamed.error());
  Report(run.progress, ProgressEvent{std::string(kProgressCopyingPackages), package.name, done, total});
  std::string digest;
  VL_TRY(CopyVerified(run.ctx, run.storage, from, to, 0600, &digest));
  if (digest != package.sha256) {
    return Fail(Errorf("Kópia balíka %q sa líši od overeného balíka. Skontrolujte pracovný disk a pokračujte "
                       "v rozpracovanej príprave",
                       package.name));
  }
  return false;
}

// Preparing the output: a fresh output folder, made durable before anything
// is moved into it, whose ARCHIV receives every package by one rename from
// the package folder; both folders are flushed, so that a power cut cannot
// lose a package between them, and a resumption reclaims what was moved.
// The media preparation then builds the disc folders from ARCHIV.
Status PrepareOutput(JobRun& run) {
  VL_TRY(RemoveWorkOutput(run.storage, run.outputFolder));
  VL_TRY(MakeFolder(run.storage, run.outputFolder));
  const std::string archive = InWorkFolder(run.outputFolder, kArchiveFolder);
  VL_TRY(MakeFolder(run.storage, archive));
  int64_t total = 0, done = 0;
  for (const PackageInfo& package : run.manifest.packages) total += package.sizeBytes;
  bool moved = false;
  for (const PackageInfo& package : run.manifest.packages) {
    VL_TRY(run.ctx.Err());
    if (VL_TRY(MoveIntoOutput(run, package, archive, done, total))) moved = true;
    done += package.sizeBytes;
  }
  VL_TRY(run.storage.SyncDirectory(archive));
  if (moved) VL_TRY(run.storage.SyncDirectory(run.packageFolder));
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
  StartKeyDerivations(run);
  VL_TRY(DigestSources(run));
  VL_TRY(ReclaimPackages(run));
  VL_TRY(WritePackages(run));
  VL_TRY(FinalRecheck(run));
  run.manifest.createdAt = FormatRfc3339Utc(run.storage.Now());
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
             ParentPath(workFolder),
             InWorkFolder(workFolder, kPackageFolder),
             InWorkFolder(workFolder, kOutputFolder),
             0,
             {},
             {},
             {},
             {},
             {}};
  auto result = RunJob(run);
  if (!result) return Fail(UnfinishedJobError(workFolder, result.error()));
  return result;
}

}  // namespace velloran
