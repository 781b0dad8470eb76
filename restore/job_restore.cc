// The job restore engine: one Restorer per call owns the staging folder,
// the committed state and the split files being joined until it publishes
// or removes the staging folder.
//
// The joined files are reopened for writing with openat(O_NOFOLLOW) on the
// work folder's own handle: the confined folder handle only creates files
// exclusively or opens them for reading, and the joined file's name is a
// single component this engine forms from a validated file_id, so the
// plain call cannot leave the work folder.
#include "restore/job_restore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <utility>

#include "base/confined_dir.h"
#include "base/format.h"
#include "base/io.h"
#include "base/paths.h"
#include "format/directories.h"
#include "format/file_hash.h"
#include "format/job_manifest.h"
#include "format/package_reader.h"
#include "format/restore_checks.h"
#include "format/storage_failure.h"

namespace velloran {
namespace {

constexpr size_t kCopyBufferBytes = 1 << 20;

// One split file being joined.
struct Assembly {
  ContentEntry entry;                    // the first part seen: describes the whole file
  std::map<int64_t, ContentEntry> parts; // the parts already copied, by part number
  std::string temp;                      // the joined file's name in the work folder
};

bool IsNotExist(const Error& err) {
  const PathError* p = AsError<PathError>(err);
  return p && p->errnum == ENOENT;
}

class Restorer {
 public:
  Restorer(const Context& ctx, JobManifest job, std::string firstRoot, std::string_view password,
           const RequestDiscFunc& requestDisc, const ProgressFunc& progress)
      : ctx_(ctx),
        job_(std::move(job)),
        roots_{std::move(firstRoot)},
        password_(password),
        requestDisc_(requestDisc),
        progress_(progress),
        buffer_(kCopyBufferBytes) {}

  // Everything between the creation of the staging folder and its
  // publication. Any error ends the restore.
  Status Run(const std::string& stagingPath) {
    staging_ = VL_TRY(ConfinedDir::Open(stagingPath));
    VL_TRY(staging_.Mkdir(kRestoreWorkFolder, 0700));
    work_ = VL_TRY(staging_.OpenDir(kRestoreWorkFolder));
    for (const PackageInfo& row : job_.packages) VL_TRY(RestorePackage(row));
    VL_TRY(JoinLargeFiles());
    VL_TRY(ctx_.Err());
    VL_TRY(work_.Close());
    VL_TRY(staging_.RemoveAll(kRestoreWorkFolder));

    result_.failed = job_.originalFileCount - result_.files;
    const bool everyPackage = restored_ == job_.packageCount;
    if (everyPackage && !TotalSizeMatches(ledger_, job_)) {
      result_.problems.push_back({0, 0, "Celková veľkosť súborov nesúhlasí s manifestom zákazky"});
    }
    result_.partial = result_.failed != 0 || !result_.problems.empty() || !everyPackage;
    return Ok();
  }

  void CloseHandles() {
    // Folder handles: closing them loses nothing written through them.
    (void)work_.Close();
    (void)staging_.Close();
  }

  JobRestoreResult& result() { return result_; }

 private:
  void AddProblem(const PackageInfo& row, std::string reason) {
    result_.problems.push_back({row.index, row.disc, std::move(reason)});
  }

  // The package file of `row`, asking for discs while it is not found; ""
  // when the operator skipped it or nobody can be asked.
  Result<std::string> FindPackage(const PackageInfo& row) {
    std::string path = LocatePackage(roots_, row, job_);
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
        Result<LoadedJob> loaded = LoadJob(*chosen);
        if (!loaded) {
          reason = loaded.error().text();
        } else if (loaded->manifest.archiveId != job_.archiveId) {
          reason = "Vložený disk patrí k inému archívu";
        } else {
          accepted = loaded->folder;
        }
      }
      if (!accepted) continue;
      roots_.insert(roots_.begin(), *accepted);
      path = LocatePackage(roots_, row, job_);
    }
    return path;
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
    VL_TRY(work_.Mkdir(extractName, 0700));
    Result<PackageManifest> inner = [&]() -> Result<PackageManifest> {
      ConfinedDir extract = VL_TRY(work_.OpenDir(extractName));
      return ReadPackageFile(ctx_, path, password_, job_, row, &extract, progress_);
    }();
    if (!inner) {
      VL_TRY(work_.RemoveAll(extractName));
      VL_TRY(ctx_.Err());
      const Error& err = inner.error();
      if ((IsError(err, WrongPasswordError()) && restored_ == 0) || IsStorageFailure(err)) return Fail(err);
      AddProblem(row, err.text());
      return Ok();
    }

    Result<RestoreLedger> checked = CheckPackageEntries(ledger_, KnownSoFar(), inner->entries, job_);
    if (!checked) {
      VL_TRY(work_.RemoveAll(extractName));
      AddProblem(row, checked.error().text());
      return Ok();
    }
    const std::string extractRel = std::string(kRestoreWorkFolder) + "/" + extractName;
    for (const ContentEntry& e : inner->entries) VL_TRY(ApplyEntry(e, extractRel));
    VL_TRY(work_.RemoveAll(extractName));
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
    Result<struct stat> st = staging_.Lstat(rel);
    return !st && IsNotExist(st.error());
  }

  Status ApplyEntry(const ContentEntry& e, const std::string& extractRel) {
    if (e.kind == kKindDirectory) return staging_.MkdirAll(e.path, 0700);
    if (std::string_view parent = RelativeParent(e.path); !parent.empty()) VL_TRY(staging_.MkdirAll(parent, 0700));
    const std::string from = extractRel + "/" + e.storedPath;
    if (e.kind == kKindFile) {
      if (!Absent(e.path)) return Fail(Error("Cieľový súbor už existuje"));
      VL_TRY(staging_.Rename(from, e.path, true));
      ++result_.files;
      return Ok();
    }
    return JoinPart(e, from);
  }

  Status JoinPart(const ContentEntry& e, const std::string& from) {
    auto it = assemblies_.find(e.fileId);
    if (it == assemblies_.end()) {
      std::string temp = "assembled-" + e.fileId;
      File created = VL_TRY(work_.CreateExclusive(temp, 0600));
      VL_TRY(created.Close());
      it = assemblies_.emplace(e.fileId, Assembly{e, {}, std::move(temp)}).first;
    }
    Assembly& a = it->second;
    const int64_t copied = VL_TRY(CopyPartAt(from, a.temp, e.offset));
    if (copied != e.sizeBytes) return Fail(Error("Neúplná časť pri spájaní"));
    a.parts[e.part] = e;
    return staging_.Remove(from);
  }

  // Copies the extracted part `from` into the joined file `temp` at
  // `offset` and flushes it; returns the number of bytes copied.
  Result<int64_t> CopyPartAt(const std::string& from, const std::string& temp, int64_t offset) {
    File in = VL_TRY(staging_.OpenRead(from));
    const std::string outPath = work_.FullPath(temp);
    int fd = ::openat(work_.fd(), temp.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Fail(PathErrorFromErrno("openat", outPath));
    File out(fd, outPath);

    int64_t copied = 0;
    std::optional<Error> copyErr;
    if (::lseek(fd, offset, SEEK_SET) < 0) {
      copyErr = PathErrorFromErrno("seek", outPath);
    } else {
      OperationReader reader(ctx_, in);
      for (;;) {
        Result<size_t> n = reader.Read(buffer_);
        if (!n) {
          copyErr = n.error();
          break;
        }
        if (*n == 0) break;
        if (Status w = out.Write(ConstByteSpan(buffer_.data(), *n)); !w) {
          copyErr = w.error();
          break;
        }
        copied += static_cast<int64_t>(*n);
      }
    }
    std::optional<Error> inClose = ErrorOf(in.Close());
    std::optional<Error> sync = ErrorOf(out.Sync());
    std::optional<Error> outClose = ErrorOf(out.Close());
    VL_TRY(JoinStatus({std::move(copyErr), std::move(inClose), std::move(sync), std::move(outClose)}));
    return copied;
  }

  // Verifies every complete joined file and moves the good ones to their
  // paths; a mismatching one stays in the work folder and is dropped.
  Status JoinLargeFiles() {
    for (const auto& [id, a] : assemblies_) {  // ascending byte order of file_id
      if (!SplitFileComplete(a.entry, a.parts)) continue;
      const std::string rel = std::string(kRestoreWorkFolder) + "/" + a.temp;
      File f = VL_TRY(staging_.OpenRead(rel));
      int64_t done = 0;
      OperationReader reader(ctx_, f, [&](size_t n) {
        done += static_cast<int64_t>(n);
        Report(progress_, ProgressEvent{std::string(kProgressVerifyingJoined), a.entry.path, done, a.entry.fileSize});
      });
      FileHash joined = VL_TRY(HashReader(reader, buffer_));
      VL_TRY(f.Close());
      if (joined.size != a.entry.fileSize || joined.digest != a.entry.fileSha256) continue;
      if (!Absent(a.entry.path)) return Fail(Error("Konflikt obnoveného veľkého súboru"));
      VL_TRY(staging_.Rename(rel, a.entry.path, true));
      ++result_.files;
    }
    return Ok();
  }

  const Context& ctx_;
  const JobManifest job_;
  std::vector<std::string> roots_;  // the most recently supplied disc first
  std::string_view password_;
  const RequestDiscFunc& requestDisc_;
  const ProgressFunc& progress_;
  std::vector<uint8_t> buffer_;

  ConfinedDir staging_;
  ConfinedDir work_;
  RestoreLedger ledger_;
  std::map<std::string, Assembly> assemblies_;
  int64_t restored_ = 0;
  JobRestoreResult result_;
};

}  // namespace

Result<JobRestoreResult> RestoreJob(const Context& ctx, const std::string& location, const std::string& destination,
                                    std::string_view password, const RequestDiscFunc& requestDisc,
                                    const ProgressFunc& progress) {
  LoadedJob loaded = VL_TRY(LoadJob(location));
  const std::string target = VL_TRY(CanonicalDirectory(destination));
  const std::string staging = VL_TRY(MakeTempDir(target, kStagingPrefix));

  Restorer restorer(ctx, std::move(loaded.manifest), std::move(loaded.folder), password, requestDisc, progress);
  Status run = restorer.Run(staging);
  restorer.CloseHandles();
  if (!run) return Fail(RemovePartial(staging, run.error()));

  JobRestoreResult result = std::move(restorer.result());
  Result<std::string> output =
      PublishDirectory(staging, result.partial ? kPartialRestorePrefix : kCompleteRestorePrefix);
  if (!output) return Fail(RemovePartial(staging, output.error()));
  result.output = std::move(*output);
  return result;
}

}  // namespace velloran
