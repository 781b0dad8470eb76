// Creating, locking and cleaning the work folder of a creation job.
#include "create/work_folder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/posix/confined_dir.h"
#include "base/format.h"

namespace velloran {
namespace {

// lstat of `path`: the status, or nullopt when nothing is there, or the
// query's own failure.
Result<std::optional<struct stat>> Query(const std::string& path) {
  struct stat st;
  // lstat reports a symbolic link as the link itself, so the S_ISREG and S_ISDIR tests of the
  // callers turn it down even when its target has the right type.
  if (::lstat(path.c_str(), &st) == 0) return std::optional<struct stat>(st);
  // Only ENOENT means absent. Another failure, such as a folder that may not be searched, must not
  // pass for "nothing there", because the removals below treat that as success.
  if (errno == ENOENT) return std::optional<struct stat>();
  return Fail(PathErrorFromErrno("lstat", path));
}

// The names in `folder`, sorted; empty when it cannot be listed.
std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  // readdir promises no order; sorting gives the same order of removal and the same error text
  // each time.
  std::sort(names.begin(), names.end());
  return names;
}

// The package files of "baliky", then the folder when nothing else is in
// it; a foreign entry (or a "baliky" that is no real folder) is left alone
// and shows up when the work folder itself is removed.
Status RemoveOwnedPackages(Storage& storage, const std::string& packageFolder) {
  auto st = VL_TRY(Query(packageFolder));
  if (!st || !S_ISDIR(st->st_mode)) return Ok();
  bool foreign = false;
  for (const std::string& name : EntriesOf(packageFolder)) {
    const std::string path = InWorkFolder(packageFolder, name);
    auto entry = VL_TRY(Query(path));
    // Name and type must both fit: a folder called "archive-000000001.tar" is foreign as well. The
    // loop goes on after one, so that the remaining packages of the job are still removed.
    if (!IsPackageFileName(name) || !entry || !S_ISREG(entry->st_mode)) {
      foreign = true;
      continue;
    }
    VL_TRY(storage.RemoveFile(path));
  }
  // Trying the removal here would fail on the foreign entry and end RemoveWorkFolder before the
  // checkpoints and the lock are gone. Success is returned instead, and the final removal of the
  // work folder reports what stayed.
  if (foreign) return Ok();
  return storage.RemoveDirectory(packageFolder);
}

// What is left in a work folder whose removal found it not empty, one
// level into "baliky", as a list of quoted names.
std::string LeftEntries(const std::string& workFolder) {
  std::vector<std::string> left;
  for (const std::string& name : EntriesOf(workFolder)) {
    if (name == kPackageFolder) {
      const std::vector<std::string> inner = EntriesOf(InWorkFolder(workFolder, name));
      for (const std::string& sub : inner) left.push_back(Sprintf("%q", std::string(kPackageFolder) + "/" + sub));
      // A "baliky" with content is represented by its entries alone; an empty one, or one that
      // could not be listed, falls through and is named itself.
      if (!inner.empty()) continue;
    }
    left.push_back(Sprintf("%q", name));
  }
  constexpr size_t kShown = 10;
  std::string text;
  for (size_t i = 0; i < left.size() && i < kShown; ++i) {
    if (i > 0) text += ", ";
    text += left[i];
  }
  // With 12 entries left, ten are named and " a ďalšie (2)" follows.
  if (left.size() > kShown) text += Sprintf(" a ďalšie (%d)", left.size() - kShown);
  return text;
}

}  // namespace

std::string InWorkFolder(const std::string& folder, std::string_view name) {
  std::string out = folder;
  // A separator is added only when needed: "/data" and "/data/" both give "/data/x" for "x". An
  // empty folder gives "/x", a path from the root and not a relative one.
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

Result<std::string> CreateWorkFolder(Storage& storage, const std::string& destination) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    uint64_t number = 0;
    // The random bytes fill the whole 64-bit number, so a name that is already taken is rare and
    // the limit of attempts is hardly ever reached.
    VL_TRY(storage.Random(ByteSpan(reinterpret_cast<uint8_t*>(&number), sizeof number)));
    const std::string path = InWorkFolder(destination, kWorkFolderPrefix + Sprintf("%d", number));
    auto made = storage.MakeDirectory(path, 0700);
    if (!made) {
      auto* pe = AsError<PathError>(made.error());
      // Only a taken name is worth another number; a full disk or a missing permission would fail
      // the same way each time and is returned at once.
      if (pe && pe->errnum == EEXIST) continue;
      return Fail(made.error());
    }
    // Without a durable entry in `destination` the folder is not handed out. It is still empty
    // here, so a plain removal takes it back; the result of that is ignored, because the failed
    // sync is the error to report.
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
  // The file is closed after either kind of failure, but only a lock held elsewhere gets the
  // message for the operator; other errors pass unchanged.
  if (IsError(locked.error(), FileLocked())) return Fail(Error(kWorkLockedMessage));
  return locked;
}

Result<std::unique_ptr<StorageFile>> AcquireWorkLock(Storage& storage, const std::string& workFolder) {
  const std::string path = InWorkFolder(workFolder, kLockFile);
  auto st = VL_TRY(Query(path));
  // A missing lock file is fine, since OpenOrCreate makes it; an existing entry has to be a
  // regular file, so a link or a folder is refused before the open.
  if (st && !S_ISREG(st->st_mode)) return Fail(Error("Neplatný zámok pracovnej úlohy"));
  std::unique_ptr<StorageFile> file = VL_TRY(storage.OpenOrCreate(path, 0600));
  VL_TRY(LockWorkFile(*file));
  return file;
}

Status SafeWorkDirectory(Storage& storage, const std::string& path) {
  auto made = storage.MakeDirectory(path, 0700);
  if (made) return Ok();
  auto* pe = AsError<PathError>(made.error());
  // The folder is created first and looked at only on EEXIST, so the usual case needs no query.
  // Errors other than EEXIST are returned as they came.
  if (!pe || pe->errnum != EEXIST) return made;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(Error("Neplatný pracovný adresár"));
  return Ok();
}

Status RemoveWorkOutput(Storage& storage, const std::string& path) {
  auto st = VL_TRY(Query(path));
  if (!st) return Ok();
  // A link to a folder is refused here too, since Query does not follow it; RemoveTree is called
  // only for a path seen as a real folder.
  if (!S_ISDIR(st->st_mode)) return Fail(Error("Neplatný pracovný výstup"));
  return storage.RemoveTree(path);
}

Status RemoveOwnedFile(Storage& storage, const std::string& path) {
  auto st = VL_TRY(Query(path));
  if (!st) return Ok();
  if (!S_ISREG(st->st_mode)) {
    return Fail(Error(Sprintf("Neplatná položka pracovného priečinka: %q. Na jej mieste príprava očakáva svoj vlastný "
                              "súbor; presuňte ju inam a pokračujte v príprave znova.",
                              path),
                      std::make_shared<ForeignWorkEntries>()));
  }
  return storage.RemoveFile(path);
}

bool IsPackageFileName(std::string_view name) {
  constexpr std::string_view prefix = "archive-";
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  // The length is tested first because remove_prefix(9) on a shorter view is undefined.
  // "archive-000000001.tar" leaves ".tar" and is accepted; with ten digits, as in
  // "archive-0000000012.tar", "2.tar" is left and the name is refused.
  if (name.size() < 9 || name.substr(0, 9).find_first_not_of("0123456789") != std::string_view::npos) return false;
  name.remove_prefix(9);
  return name == ".tar" || name == ".tar.age";
}

Status RemoveWorkFolder(Storage& storage, const std::string& workFolder) {
  // The first failing step ends the removal. As each step accepts that its entry is already gone,
  // a later call passes over the finished steps and carries on from there.
  VL_TRY(RemoveWorkOutput(storage, InWorkFolder(workFolder, kOutputFolder)));
  VL_TRY(RemoveOwnedPackages(storage, InWorkFolder(workFolder, kPackageFolder)));
  VL_TRY(RemoveOwnedFile(storage, InWorkFolder(workFolder, kNewCheckpointFile)));
  VL_TRY(RemoveOwnedFile(storage, InWorkFolder(workFolder, kPreviousCheckpointFile)));
  // The current checkpoint goes after everything it describes.
  VL_TRY(RemoveOwnedFile(storage, InWorkFolder(workFolder, kCheckpointFile)));
  VL_TRY(RemoveOwnedFile(storage, InWorkFolder(workFolder, kPasswordCheckFile)));
  VL_TRY(RemoveOwnedFile(storage, InWorkFolder(workFolder, kLockFile)));
  // A plain folder removal: whatever the job did not make keeps the folder.
  if (auto removed = storage.RemoveDirectory(workFolder); !removed) {
    auto* pe = AsError<PathError>(removed.error());
    // POSIX lets rmdir report a folder that is not empty with either of these codes.
    if (pe && (pe->errnum == ENOTEMPTY || pe->errnum == EEXIST)) {
      return Fail(
          Error(Sprintf("V pracovnom priečinku %q ostali položky, ktoré príprava nevytvorila, a preto ich "
                        "neodstránila: %s. Presuňte ich inam a prázdny priečinok odstráňte",
                        workFolder, LeftEntries(workFolder)),
                std::make_shared<ForeignWorkEntries>(), {removed.error()}));
    }
    return removed;
  }
  // Syncing the parent makes the disappearance of the folder itself last through a power cut.
  return storage.SyncDirectory(ParentFolder(workFolder));
}

}  // namespace velloran
