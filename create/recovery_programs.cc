// Finding, unpacking, checking and exporting the recovery distribution.
#include "create/recovery_programs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <set>

#include "assets/recovery_archive.h"
#include "base/posix/confined_dir.h"
#include "base/format.h"
#include "base/posix/no_replace_rename.h"
#include "base/paths.h"
#include "base/posix/process.h"
#include "base/stale_folders.h"
#include "create/zip_reader.h"
#include "package/directories.h"
#include "format/path_clean.h"
#include "format/path_rules.h"
#include "package/verified_copy.h"

namespace velloran {
namespace {

constexpr std::string_view kTopFolders[] = {"PROGRAM", "LICENSES", "TOOLS"};

constexpr char kTooLarge[] = "Distribúcia prekračuje limit";
constexpr char kIncomplete[] =
    "Chýba úplná distribúcia s programami pre Windows aj Linux. Na tvorbu použite distribuované zostavenie "
    "VELLORAN; obnova funguje aj bez tejto súčasti";
constexpr char kDuplicate[] = "Duplicitný súbor distribúcie";
constexpr char kOutside[] = "Neplatná cesta distribúcie";
constexpr char kMissingOrEmpty[] = "Chýbajúci alebo prázdny program v distribúcii";
constexpr char kBothPrograms[] =
    "Na prípravu archívu sú potrebné obe prenosné zostavy. Použite úplnú distribúciu VELLORAN";

// The folder that holds `path` (absolute and clean); "/" stays "/".
std::string FolderOf(const std::string& path) { return CleanPath(path + "/.."); }

bool InTopFolder(std::string_view name) {
  for (std::string_view top : kTopFolders) {
    if (name.size() > top.size() && name.starts_with(top) && name[top.size()] == '/') return true;
  }
  return false;
}

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// ---------------------------------------------------------------------------
// The built-in archive.

// Creates the entry's parent folders below the temporary folder and copies
// its content into a new file; failures of the copy and of closing the file
// are joined.
Status ExtractEntry(const Context& ctx, ZipReader& zip, const ZipEntry& entry, const ConfinedDir& temp) {
  if (std::string_view parent = RelativeParent(entry.name); !parent.empty()) VL_TRY(temp.MkdirAll(parent, 0700));
  File file = VL_TRY(temp.CreateExclusive(entry.name, 0600));
  std::optional<Error> copyErr = ErrorOf(zip.Copy(ctx, entry, file));
  std::optional<Error> closeErr = ErrorOf(file.Close());
  return JoinStatus({copyErr, closeErr});
}

// Steps after the temporary folder exists: every file entry checked and
// unpacked, the declared sizes held to the limit, the list checked.
Result<std::vector<ProgramAsset>> UnpackEntries(const Context& ctx, ZipReader& zip, const std::string& tempDir) {
  ConfinedDir temp = VL_TRY(ConfinedDir::Open(tempDir));
  std::vector<ProgramAsset> assets;
  uint64_t declared = 0;
  for (const ZipEntry& entry : zip.entries()) {
    if (entry.IsFolder()) continue;
    VL_TRY(ValidatePath(entry.name, false));
    if (entry.size > kRecoveryArchiveLimit - declared) return Fail(kTooLarge);
    declared += entry.size;
    VL_TRY(ExtractEntry(ctx, zip, entry, temp));
    assets.push_back(ProgramAsset{entry.name, JoinPath(tempDir, entry.name)});
  }
  VL_TRY(ValidatePrograms(assets));
  return assets;
}

// ---------------------------------------------------------------------------
// The folders beside the program.

// An entry of a distribution folder that is neither a folder nor a regular
// file (a link, a named pipe, a device): the candidate holding it is
// refused as a whole, so that no file after it goes missing unnoticed.
Error InvalidEntry(const std::string& path) {
  return Errorf("Neplatná položka distribúcie: %q. Distribúcia smie obsahovať iba bežné súbory a priečinky", path);
}

// A folder of a distribution that cannot be read: the candidate holding it
// is refused, as the files below it would otherwise go missing unnoticed.
Error UnreadableFolder(const std::string& path, const Error& cause) {
  return Errorf(
      "Priečinok distribúcie %q nemožno prečítať, súbory v ňom by chýbali. Skontrolujte jeho oprávnenia alebo "
      "použite inú, úplnú kópiu distribúcie: %w",
      path, cause);
}

// The regular files below `top` of the candidate folder, depth first in
// byte order of names. A missing `top` contributes nothing; a folder that
// cannot be read, and an entry that is neither a folder nor a regular
// file, refuse the candidate.
Status CollectFolder(const ConfinedDir& candidate, std::string_view top, std::vector<ProgramAsset>& assets) {
  std::optional<Error> invalid;
  Status walked = candidate.Walk(top, [&](const std::string& rel, const struct stat& st) -> Status {
    if (S_ISDIR(st.st_mode)) return Ok();
    if (!S_ISREG(st.st_mode)) {
      invalid = InvalidEntry(candidate.FullPath(rel));
      return Fail(*invalid);
    }
    assets.push_back(ProgramAsset{rel, JoinPath(candidate.path(), rel)});
    return Ok();
  });
  if (invalid) return Fail(*invalid);
  if (walked) return Ok();
  const std::string topPath = candidate.FullPath(top);
  const PathError* pe = AsError<PathError>(walked.error());
  if (pe != nullptr && pe->errnum == ENOENT && pe->path == topPath) return Ok();
  return Fail(UnreadableFolder(pe != nullptr ? pe->path : topPath, walked.error()));
}

// The assets of one candidate folder, or the refusal of an invalid entry.
Result<std::vector<ProgramAsset>> CollectCandidate(const std::string& folder) {
  std::vector<ProgramAsset> assets;
  Result<ConfinedDir> candidate = ConfinedDir::Open(folder);
  if (!candidate) return assets;
  for (std::string_view top : kTopFolders) VL_TRY(CollectFolder(*candidate, top, assets));
  return assets;
}

// The folders to look in, in order: VELLORAN_PROGRAM_DIR, the folder of the
// origin, the folder above it. The origin is made absolute first, so that a
// relative origin still has a folder above its own.
Result<std::vector<std::string>> CandidateFolders() {
  std::string exe = VL_TRY(ExecutablePath());
  std::string origin = Getenv("VELLORAN_ORIGIN");
  if (origin.empty()) origin = exe;
  std::vector<std::string> folders;
  if (std::string dir = Getenv("VELLORAN_PROGRAM_DIR"); !dir.empty()) folders.push_back(AbsoluteCleanPath(dir));
  const std::string beside = FolderOf(AbsoluteCleanPath(origin));
  folders.push_back(beside);
  folders.push_back(FolderOf(beside));
  return folders;
}

// ---------------------------------------------------------------------------
// Export.

// The folder the export is built in, beside `folder`, locked while the
// export runs. `folder` must not exist yet; failures name it, as the
// operator asked for it.
Result<std::string> MakeExportTemp(const std::string& folder, const std::string& parent, FolderLock& lock) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0) return Fail(MakePathError("mkdir", folder, EEXIST));
  if (errno != ENOENT) return Fail(PathErrorFromErrno("mkdir", folder));
  Result<std::string> temp = MakeTempDir(parent, kExportTempPrefix);
  if (!temp) {
    if (const PathError* pe = AsError<PathError>(temp.error())) return Fail(MakePathError("mkdir", folder, pe->errnum));
    return Fail(temp.error());
  }
  if (Result<FolderLock> taken = FolderLock::Acquire(*temp)) lock = std::move(*taken);
  return *temp;
}

// The complete copy reaches the storage device, then gets the final name,
// never replacing anything.
Status PublishExport(const std::string& temp, const std::string& folder) {
  {
    ConfinedDir built = VL_TRY(ConfinedDir::Open(temp));
    if (::syncfs(built.fd()) != 0) return Fail(PathErrorFromErrno("syncfs", temp));
  }
  if (int e = RenameNoReplaceAt(AT_FDCWD, temp.c_str(), AT_FDCWD, folder.c_str()); e != 0) {
    return Fail(MakePathError("rename", folder, e));
  }
  return Ok();
}

Status CopyAssets(const Context& ctx, const std::vector<ProgramAsset>& assets, const std::string& folder) {
  ConfinedDir target = VL_TRY(ConfinedDir::Open(folder));
  for (const ProgramAsset& asset : assets) {
    if (std::string_view parent = RelativeParent(asset.name); !parent.empty()) VL_TRY(target.MkdirAll(parent, 0700));
    VL_TRY(CopyVerified(ctx, asset.source, JoinPath(folder, asset.name), DiscFileMode(asset.name)));
  }
  return Ok();
}

}  // namespace

RecoveryDistribution::RecoveryDistribution(RecoveryDistribution&& o) noexcept
    : assets_(std::move(o.assets_)), tempDir_(std::exchange(o.tempDir_, {})), lock_(std::move(o.lock_)) {}

RecoveryDistribution& RecoveryDistribution::operator=(RecoveryDistribution&& o) noexcept {
  if (this != &o) {
    Cleanup();
    assets_ = std::move(o.assets_);
    tempDir_ = std::exchange(o.tempDir_, {});
    lock_ = std::move(o.lock_);
  }
  return *this;
}

void RecoveryDistribution::Cleanup() {
  if (tempDir_.empty()) return;
  // Nobody is left to tell of a folder that could not be removed.
  (void)RemovePartial(tempDir_, std::nullopt);
  tempDir_.clear();
  lock_.Release();
}

void RemoveStaleProgramFolders() {
  for (const StaleFolder& stale : FindStaleFolders(SystemTempDir(), kProgramsTempPrefix)) {
    (void)RemoveStaleFolder(stale.path);
  }
}

Result<RecoveryDistribution> UnpackRecoveryArchive(const Context& ctx, std::string_view archive) {
  ZipReader zip = VL_TRY(ZipReader::Open(archive));
  RemoveStaleProgramFolders();
  std::string tempDir = VL_TRY(MakeTempDir("", kProgramsTempPrefix));
  FolderLock lock;
  if (Result<FolderLock> taken = FolderLock::Acquire(tempDir)) lock = std::move(*taken);
  Result<std::vector<ProgramAsset>> assets = UnpackEntries(ctx, zip, tempDir);
  if (!assets) return Fail(RemovePartial(tempDir, assets.error()));
  return RecoveryDistribution(std::move(*assets), std::move(tempDir), std::move(lock));
}

Result<RecoveryDistribution> FindRecoveryPrograms() {
  std::vector<std::string> folders = VL_TRY(CandidateFolders());
  // A refused candidate is named when no other one is complete, so that
  // the operator learns which entry to remove.
  std::optional<Error> refused;
  for (const std::string& folder : folders) {
    Result<std::vector<ProgramAsset>> assets = CollectCandidate(folder);
    if (!assets) {
      if (!refused) refused = assets.error();
      continue;
    }
    if (ValidatePrograms(*assets)) return RecoveryDistribution(std::move(*assets), "");
  }
  if (refused) return Fail(*refused);
  return Fail(kIncomplete);
}

Result<RecoveryDistribution> RecoveryPrograms(const Context& ctx) {
  if (std::optional<std::string_view> archive = BuiltInRecoveryArchive()) return UnpackRecoveryArchive(ctx, *archive);
  return FindRecoveryPrograms();
}

Status ValidatePrograms(const std::vector<ProgramAsset>& assets) {
  std::set<std::string> seen;
  for (const ProgramAsset& asset : assets) {
    VL_TRY(ValidatePath(asset.name, false));
    if (!seen.insert(PathKey(asset.name)).second) return Fail(kDuplicate);
    if (!InTopFolder(asset.name)) return Fail(kOutside);
    struct stat st;
    if (::lstat(asset.source.c_str(), &st) != 0) {
      // A file that is not there is a missing program; other failures of
      // the query are the system's.
      const int errnum = errno;
      Error err = MakePathError("lstat", asset.source, errnum);
      if (errnum == ENOENT || errnum == ENOTDIR) return Fail(Error::Wrapping(kMissingOrEmpty, {err}));
      return Fail(err);
    }
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return Fail(kMissingOrEmpty);
  }
  if (!seen.contains(PathKey(kWindowsProgram)) || !seen.contains(PathKey(kLinuxProgram))) return Fail(kBothPrograms);
  return Ok();
}

Status ExportRecoveryPrograms(const Context& ctx, const std::string& folder) {
  RecoveryDistribution distribution = VL_TRY(RecoveryPrograms(ctx));
  const std::string target = CleanPath(folder);
  const std::string parent = FolderOf(target);
  FolderLock lock;
  const std::string temp = VL_TRY(MakeExportTemp(folder, parent, lock));
  Status done = CopyAssets(ctx, distribution.assets(), temp);
  if (done) done = PublishExport(temp, target);
  if (!done) return Fail(RemovePartial(temp, done.error()));
  // The new name reaches the device too; the export is complete by now, so
  // a failure here is told but removes nothing.
  ConfinedDir above = VL_TRY(ConfinedDir::Open(parent));
  return above.SyncDir();
}

std::vector<LeftExport> RemoveStaleExports(const std::string& folder) {
  std::vector<LeftExport> left;
  for (StaleFolder& stale : FindStaleFolders(FolderOf(CleanPath(folder)), kExportTempPrefix)) {
    Status removed = RemoveStaleFolder(stale.path);
    left.push_back(LeftExport{std::move(stale), ErrorOf(removed)});
  }
  return left;
}

}  // namespace velloran
