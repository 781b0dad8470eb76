// Creating, locking and cleaning the work folder of a creation job.
#include "create/work_folder.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "base/confined_dir.h"
#include "base/format.h"
#include "create/creation_checkpoint.h"

namespace velloran {
namespace {

// lstat of `path`: the status, or nullopt when nothing is there, or the
// query's own failure.
Result<std::optional<struct stat>> Query(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return std::optional<struct stat>(st);
  if (errno == ENOENT) return std::optional<struct stat>();
  return Fail(PathErrorFromErrno("lstat", path));
}

Result<uint64_t> RandomNumber() {
  uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  size_t got = 0;
  while (got < sizeof value) {
    ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("getrandom: %s", ErrnoText(errno)));
    }
    got += static_cast<size_t>(n);
  }
  return value;
}

}  // namespace

std::string InWorkFolder(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

Result<std::string> CreateWorkFolder(Storage& storage, const std::string& destination) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const uint64_t number = VL_TRY(RandomNumber());
    const std::string path = InWorkFolder(destination, kWorkFolderPrefix + Sprintf("%d", number));
    auto made = storage.MakeDirectory(path, 0700);
    if (!made) {
      auto* pe = AsError<PathError>(made.error());
      if (pe && pe->errnum == EEXIST) continue;
      return Fail(made.error());
    }
    if (auto synced = storage.SyncDirectory(destination); !synced) {
      (void)storage.RemoveDirectory(path);
      return Fail(synced.error());
    }
    return path;
  }
  return Fail(MakePathError("mkdir", InWorkFolder(destination, kWorkFolderPrefix), EEXIST));
}

Status LockWorkFile(StorageFile& file) {
  auto locked = file.LockExclusive();
  if (locked) return Ok();
  (void)file.Close();
  if (IsError(locked.error(), FileLocked())) return Fail(Error(kWorkLockedMessage));
  return locked;
}

Result<std::unique_ptr<StorageFile>> AcquireWorkLock(Storage& storage, const std::string& workFolder) {
  const std::string path = InWorkFolder(workFolder, kLockFile);
  auto st = VL_TRY(Query(path));
  if (st && !S_ISREG(st->st_mode)) return Fail(Error("Neplatný zámok pracovnej úlohy"));
  std::unique_ptr<StorageFile> file = VL_TRY(storage.OpenOrCreate(path, 0600));
  VL_TRY(LockWorkFile(*file));
  return file;
}

Status SafeWorkDirectory(Storage& storage, const std::string& path) {
  auto made = storage.MakeDirectory(path, 0700);
  if (made) return Ok();
  auto* pe = AsError<PathError>(made.error());
  if (!pe || pe->errnum != EEXIST) return made;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(Error("Neplatný pracovný adresár"));
  return Ok();
}

Status RemoveWorkOutput(Storage& storage, const std::string& path) {
  auto st = VL_TRY(Query(path));
  if (!st) return Ok();
  if (!S_ISDIR(st->st_mode)) return Fail(Error("Neplatný pracovný výstup"));
  return storage.RemoveTree(path);
}

Status RemoveOwnedFile(Storage& storage, const std::string& path) {
  auto st = VL_TRY(Query(path));
  if (!st) return Ok();
  if (!S_ISREG(st->st_mode)) return Fail(Error("Neplatná položka pracovného priečinka"));
  return storage.RemoveFile(path);
}

Status RemoveWorkFolder(Storage& storage, const std::string& workFolder) {
  VL_TRY(RemoveWorkOutput(storage, InWorkFolder(workFolder, kOutputFolder)));
  VL_TRY(RemoveWorkOutput(storage, InWorkFolder(workFolder, kPackageFolder)));
  VL_TRY(RemoveOwnedFile(storage, InWorkFolder(workFolder, kNewCheckpointFile)));
  VL_TRY(RemoveOwnedFile(storage, InWorkFolder(workFolder, kPreviousCheckpointFile)));
  // The current checkpoint, the lock and the folder go last, together.
  VL_TRY(storage.RemoveTree(workFolder));
  return storage.SyncDirectory(ParentFolder(workFolder));
}

}  // namespace velloran
