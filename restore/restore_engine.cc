// The restore engine: one Restorer per call owns the staging folder, the
// committed state and the split files being joined until it publishes or
// removes the staging folder.
#include "restore/restore_engine.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/io.h"
#include "base/operator_text.h"
#include "base/paths.h"
#include "base/text_format.h"
#include "format/file_hash.h"
#include "package/package_reader.h"
#include "package/storage_failure.h"

namespace velloran {

const Error& PackageSkipped() {
  static const Error skipped("balík preskočený");
  return skipped;
}

namespace {

constexpr size_t kCopyBufferBytes = 1 << 20;

// The disc folder of the package file `path` of the package `name` (its
// ARCHIV folder's parent), "" when the file does not lie in an ARCHIV
// folder. The systems join paths with "/" or with a backslash.
std::string DiscRootOfPackage(const std::string& path, std::string_view name) {
  for (const char separator : {'/', '\\'}) {
    std::string tail = separator + DiscPackagePath(name);
    if (separator != '/') std::replace(tail.begin(), tail.end(), '/', separator);
    if (path.ends_with(tail)) return path.substr(0, path.size() - tail.size());
  }
  return "";
}

// One split file being joined.
struct Assembly {
  ContentEntry entry;                     // the first part seen: describes the whole file
  std::map<int64_t, ContentEntry> parts;  // the parts already copied, by part number
  std::string temp;                       // the joined file's name in the work folder
};

class Restorer {
 public:
  Restorer(const Context& ctx, RestoreSystem& system, JobManifest job, std::string firstRoot,
           std::string_view password, const RequestDiscFunc& requestDisc, const ProgressFunc& progress,
           const RepairOfferFunc& offerRepair)
      : ctx_(ctx),
        system_(system),
        job_(std::move(job)),
        roots_{std::move(firstRoot)},
        password_(password),
        requestDisc_(requestDisc),
        progress_(progress),
        offerRepair_(offerRepair),
        buffer_(kCopyBufferBytes) {}

  // Everything between the creation of the staging folder and its
  // publication. Any error ends the restore.
  Status Run(const std::string& stagingPath) {
    stagingPath_ = stagingPath;
    staging_ = VL_TRY(system_.OpenStaging(stagingPath));
    VL_TRY(staging_->MakeFolder(kRestoreWorkFolder));
    work_ = VL_TRY(staging_->OpenFolder(kRestoreWorkFolder));
    for (const PackageInfo& row : job_.packages) VL_TRY(RestorePackage(row));
    VL_TRY(JoinLargeFiles());
    VL_TRY(ctx_.Err());
    VL_TRY(work_->Close());
    VL_TRY(staging_->RemoveAll(kRestoreWorkFolder));

    result_.failed = job_.originalFileCount - result_.files;
    const bool everyPackage = restored_ == job_.packageCount;
    if (everyPackage && !TotalSizeMatches(ledger_, job_)) {
      result_.problems.push_back({0, 0, "Celková veľkosť súborov nesúhlasí s manifestom zákazky"});
    }
    result_.partial = result_.failed != 0 || !result_.problems.empty() || !everyPackage;
    return Ok();
  }

  void CloseHandles() {
    // Folder handles: closing them loses nothing written through them, and
    // the staging folder can then be renamed or removed.
    if (work_) (void)work_->Close();
    if (staging_) (void)staging_->Close();
  }

  JobRestoreResult& result() { return result_; }

 private:
  void AddProblem(const PackageInfo& row, std::string reason) {
    result_.problems.push_back({row.index, row.disc, std::move(reason)});
  }

  // A refused package's row in the operator's words: a file-system failure
  // (a package that cannot be opened or read) gets its Slovak first line,
  // the engine's own messages stay as they are.
  void AddRefusal(const PackageInfo& row, const Error& err) { AddProblem(row, OperatorText(err)); }

  // The package file of `row`, asking for discs while it is not found; ""
  // when the operator skipped it or nobody can be asked.
  Result<std::string> FindPackage(const PackageInfo& row) {
    std::string path = LocatePackage(roots_, row, job_, system_.Paths());
    if (!requestDisc_ || row.disc < 1 || row.disc > static_cast<int64_t>(job_.discs.size())) return path;
    const DiscInfo& disc = job_.discs[static_cast<size_t>(row.disc - 1)];
    const int64_t discCount = static_cast<int64_t>(job_.discs.size());
    while (path.empty()) {
      // The first request names the package; a disc that cannot be used
      // is asked for once more with the reason, then the package is named
      // again.
      std::string reason = Sprintf("Chýba balík %s", row.name);
      std::optional<std::string> accepted;
      for (int attempt = 0; attempt < 2 && !accepted; ++attempt) {
        VL_TRY(ctx_.Err());
        Result<std::string> chosen = requestDisc_(disc, discCount, reason);
        if (!chosen) {
          if (IsError(chosen.error(), PackageSkipped())) return std::string();
          return Fail(chosen.error());
        }
        Result<LoadedJob> loaded = LoadJob(*chosen, system_.Paths());
        if (!loaded) {
          reason = OperatorText(loaded.error());
        } else if (loaded->manifest.archiveId != job_.archiveId) {
          reason = "Vložený disk patrí k inému archívu";
        } else {
          accepted = loaded->folder;
        }
      }
      if (!accepted) continue;
      roots_.insert(roots_.begin(), *accepted);
      path = LocatePackage(roots_, row, job_, system_.Paths());
    }
    return path;
  }

  // A repaired copy of a package that could not be read from its disc, or
  // why there is none.
  struct RepairedCopy {
    std::string path;    // of the repaired package; empty when there is none
    std::string folder;  // its folder in the work folder
    std::string note;    // appended to the package's problem when not empty
  };

  // The package of `row` read from `path` failed with `damage`: when its
  // disc carries repair data that can mend it and the operator agrees, the
  // package is repaired into a new folder of the work folder and proven
  // against the manifest.
  Result<RepairedCopy> OfferRepair(const PackageInfo& row, const std::string& path, const Error& damage) {
    RepairedCopy copy;
    const std::string discRoot = DiscRootOfPackage(path, row.name);
    if (!offerRepair_ || discRoot.empty()) return copy;
    DiscRepairData data = system_.OpenDiscRepair(discRoot);
    if (!data.present()) return copy;
    Result<PackageRepairState> state = CheckPackageRepair(ctx_, *data.disc, data.par2Files, row.name, progress_);
    VL_TRY(ctx_.Err());
    if (!state) {
      copy.note = OperatorText(state.error());
      return copy;
    }
    if (!state->damaged) return copy;  // the damage lies outside what the repair data protects
    if (!state->repairable) {
      copy.note = Sprintf(
          "Údaje na opravu na disku nestačia: poškodených blokov je %d, opravných blokov %d. Balík sa nedá opraviť; "
          "nič sa nezapísalo. Skúste ho prečítať z inej kópie disku.",
          static_cast<int64_t>(state->damagedSlices), static_cast<int64_t>(state->recoveryBlocks));
      return copy;
    }
    const std::string folder = Sprintf("oprava-%09d", row.index);
    const std::string shown = stagingPath_ + "/" + kRestoreWorkFolder + "/" + folder;
    if (!VL_TRY(offerRepair_(row, OperatorText(damage), shown))) return copy;
    Result<std::string> repaired = RepairPackage(ctx_, *data.disc, data.par2Files, row, *work_, folder, progress_);
    VL_TRY(ctx_.Err());
    if (!repaired) {
      if (IsStorageFailure(repaired.error())) return Fail(repaired.error());
      copy.note = OperatorText(repaired.error());
      return copy;
    }
    copy.path = stagingPath_ + "/" + kRestoreWorkFolder + "/" + *repaired;
    copy.folder = folder;
    return copy;
  }

  Status RestorePackage(const PackageInfo& row) {
    VL_TRY(ctx_.Err());
    const std::string path = VL_TRY(FindPackage(row));
    if (path.empty()) {
      AddProblem(row, "Balík nie je dostupný");
      return Ok();
    }
    Report(progress_, ProgressEvent{Sprintf(kProgressRestoringPackage, row.index, job_.packageCount), row.name, 0, 0});

    const std::string extractName = Sprintf("package-%09d", row.index);
    auto read = [&](const std::string& from) -> Result<PackageManifest> {
      VL_TRY(work_->MakeFolder(extractName));
      Result<PackageManifest> inner = [&]() -> Result<PackageManifest> {
        std::unique_ptr<FolderHandle> extract = VL_TRY(work_->OpenFolder(extractName));
        return ReadPackageFile(ctx_, from, password_, job_, row, extract.get(), progress_);
      }();
      if (!inner) VL_TRY(work_->RemoveAll(extractName));
      return inner;
    };
    auto fatal = [&](const Error& err) {
      return (IsError(err, WrongPasswordError()) && restored_ == 0) || IsStorageFailure(err);
    };
    Result<PackageManifest> inner = read(path);
    RepairedCopy copy;
    if (!inner) {
      VL_TRY(ctx_.Err());
      const Error err = inner.error();
      if (fatal(err)) return Fail(err);
      if (!IsError(err, WrongPasswordError())) copy = VL_TRY(OfferRepair(row, path, err));
      if (copy.path.empty()) {
        AddProblem(row, copy.note.empty() ? OperatorText(err) : OperatorText(err) + "\n" + copy.note);
        return Ok();
      }
      inner = read(copy.path);
      if (!inner) {
        VL_TRY(ctx_.Err());
        VL_TRY(work_->RemoveAll(copy.folder));
        if (fatal(inner.error())) return Fail(inner.error());
        AddProblem(row, OperatorText(err) + "\nOpravený balík sa nedal použiť: " + OperatorText(inner.error()));
        return Ok();
      }
    }

    Result<RestoreLedger> checked = CheckPackageEntries(ledger_, KnownSoFar(), inner->entries, job_);
    if (!checked) {
      VL_TRY(work_->RemoveAll(extractName));
      if (!copy.folder.empty()) VL_TRY(work_->RemoveAll(copy.folder));
      AddRefusal(row, checked.error());
      return Ok();
    }
    const std::string extractRel = std::string(kRestoreWorkFolder) + "/" + extractName;
    for (const ContentEntry& e : inner->entries) VL_TRY(ApplyEntry(e, extractRel));
    VL_TRY(work_->RemoveAll(extractName));
    if (!copy.folder.empty()) {
      VL_TRY(work_->RemoveAll(copy.folder));
      result_.repaired.push_back(
          {row.index, row.disc, "balík bol na disku poškodený; obnovil sa z kópie opravenej údajmi na opravu disku "
                                "a overenej podľa manifestu"});
    }
    ledger_ = std::move(*checked);
    ++restored_;
    return Ok();
  }

  KnownParts KnownSoFar() const {
    KnownParts known;
    for (const auto& [id, a] : assemblies_) {
      known.files.emplace(id, a.entry);
      for (const auto& [number, part] : a.parts) known.parts.insert({id, number});
    }
    return known;
  }

  // Nothing at `rel`; an undeterminable presence counts as something.
  bool Absent(const std::string& rel) const {
    Result<bool> exists = staging_->Exists(rel);
    return exists && !*exists;
  }

  Status ApplyEntry(const ContentEntry& e, const std::string& extractRel) {
    if (e.kind == kKindDirectory) return staging_->MakeFolders(e.path);
    if (std::string_view parent = RelativeParent(e.path); !parent.empty()) VL_TRY(staging_->MakeFolders(parent));
    const std::string from = extractRel + "/" + e.storedPath;
    if (e.kind == kKindFile) {
      if (!Absent(e.path)) return Fail(Error("Cieľový súbor už existuje"));
      VL_TRY(staging_->RenameNoReplace(from, e.path));
      ++result_.files;
      return Ok();
    }
    return JoinPart(e, from);
  }

  Status JoinPart(const ContentEntry& e, const std::string& from) {
    auto it = assemblies_.find(e.fileId);
    if (it == assemblies_.end()) {
      std::string temp = "assembled-" + e.fileId;
      std::unique_ptr<HandleFile> created = VL_TRY(work_->NewFile(temp));
      VL_TRY(created->Close());
      it = assemblies_.emplace(e.fileId, Assembly{e, {}, std::move(temp)}).first;
    }
    Assembly& a = it->second;
    const int64_t copied = VL_TRY(CopyPartAt(from, a.temp, e.offset));
    if (copied != e.sizeBytes) return Fail(Error("Neúplná časť pri spájaní"));
    a.parts[e.part] = e;
    return staging_->Remove(from);
  }

  // Copies the extracted part `from` into the joined file `temp` at
  // `offset` and flushes it; returns the number of bytes copied.
  Result<int64_t> CopyPartAt(const std::string& from, const std::string& temp, int64_t offset) {
    std::unique_ptr<HandleFile> in = VL_TRY(staging_->ExistingFile(from));
    std::unique_ptr<HandleFile> out = VL_TRY(work_->ExistingFileForWriting(temp));
    int64_t copied = 0;
    std::optional<Error> copyErr = ErrorOf(out->Seek(offset));
    if (!copyErr) {
      Result<int64_t> n = CopyStream(ctx_, *in, *out, buffer_);
      if (n) {
        copied = *n;
      } else {
        copyErr = n.error();
      }
    }
    std::optional<Error> inClose = ErrorOf(in->Close());
    std::optional<Error> sync = ErrorOf(out->Sync());
    std::optional<Error> outClose = ErrorOf(out->Close());
    VL_TRY(JoinStatus({std::move(copyErr), std::move(inClose), std::move(sync), std::move(outClose)}));
    return copied;
  }

  // Verifies every complete joined file and moves the good ones to their
  // paths; a mismatching one stays in the work folder and is dropped.
  Status JoinLargeFiles() {
    for (const auto& [id, a] : assemblies_) {  // ascending byte order of file_id
      if (!SplitFileComplete(a.entry, a.parts)) continue;
      const std::string rel = std::string(kRestoreWorkFolder) + "/" + a.temp;
      std::unique_ptr<HandleFile> f = VL_TRY(staging_->ExistingFile(rel));
      int64_t done = 0;
      OperationReader reader(ctx_, *f, [&](size_t n) {
        done += static_cast<int64_t>(n);
        Report(progress_, ProgressEvent{std::string(kProgressVerifyingJoined), a.entry.path, done, a.entry.fileSize});
      });
      FileHash joined = VL_TRY(HashReader(reader, buffer_));
      VL_TRY(f->Close());
      if (joined.size != a.entry.fileSize || joined.digest != a.entry.fileSha256) continue;
      if (!Absent(a.entry.path)) return Fail(Error("Konflikt obnoveného veľkého súboru"));
      VL_TRY(staging_->RenameNoReplace(rel, a.entry.path));
      ++result_.files;
    }
    return Ok();
  }

  const Context& ctx_;
  RestoreSystem& system_;
  const JobManifest job_;
  std::vector<std::string> roots_;  // the most recently supplied disc first
  std::string_view password_;
  const RequestDiscFunc& requestDisc_;
  const ProgressFunc& progress_;
  const RepairOfferFunc& offerRepair_;
  std::vector<uint8_t> buffer_;
  std::string stagingPath_;

  std::unique_ptr<FolderHandle> staging_;
  std::unique_ptr<FolderHandle> work_;
  RestoreLedger ledger_;
  std::map<std::string, Assembly> assemblies_;
  int64_t restored_ = 0;
  JobRestoreResult result_;
};

}  // namespace

Status CheckRestoreDestination(const std::string& destination, int64_t bytes,
                               const std::function<Status()>& probeWrite,
                               const std::function<Result<std::optional<int64_t>>()>& freeBytes) {
  if (Status written = probeWrite(); !written) {
    return Fail(Errorf("Do priečinka %q nemožno zapisovať; zvoľte iný priečinok alebo upravte jeho oprávnenia: %w",
                       destination, written.error()));
  }
  Result<std::optional<int64_t>> free = freeBytes();
  if (free && free->has_value() && **free < bytes) {
    return Fail(Errorf("V priečinku %q nie je dosť miesta: obnova potrebuje %s, voľných je %s. Uvoľnite miesto "
                       "alebo zvoľte iný priečinok.",
                       destination, FormatBytes(bytes), FormatBytes(**free)));
  }
  return Ok();
}

Result<JobRestoreResult> RestoreArchive(const Context& ctx, const std::string& location,
                                        const std::string& destination, std::string_view password,
                                        const RequestDiscFunc& requestDisc, const ProgressFunc& progress,
                                        RestoreSystem& system, const RepairOfferFunc& offerRepair) {
  LoadedJob loaded = VL_TRY(LoadJob(location, system.Paths()));
  VL_TRY(system.CheckDestination(destination, loaded.manifest.sourceBytes));
  const std::string staging = VL_TRY(system.MakeStaging(destination));

  Restorer restorer(ctx, system, std::move(loaded.manifest), std::move(loaded.folder), password, requestDisc,
                    progress, offerRepair);
  Status run = restorer.Run(staging);
  restorer.CloseHandles();
  if (!run) return Fail(system.RemoveStaging(staging, run.error()));

  JobRestoreResult result = std::move(restorer.result());
  Result<std::string> output =
      system.Publish(staging, result.partial ? kPartialRestorePrefix : kCompleteRestorePrefix);
  if (!output) return Fail(system.RemoveStaging(staging, output.error()));
  result.output = std::move(*output);
  return result;
}

}  // namespace velloran
