// The real file system behind the storage seam.
#include "base/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "base/posix/confined_dir.h"
#include "base/posix/no_replace_rename.h"
#include "base/destination_failure.h"
#include "base/paths.h"

namespace velloran {
namespace {

// Implements the storage interface with system calls, and adds a helper that writes a whole file
// durably. Files are opened through OpenWith, which hands out a SystemFile owning the descriptor.
// Failures to open, create or rename pass through DestinationFailure, while those of removing and
// of syncing a directory are returned without it. The storage object has no fields of its own, so
// one shared instance serves the program.
class SystemFile final : public StorageFile {
 public:
  explicit SystemFile(File file) : file_(std::move(file)) {}
  Status Write(ConstByteSpan data) override { return file_.Write(data); }
  Status Sync() override { return file_.Sync(); }
  Status Close() override { return file_.Close(); }
  Status LockExclusive() override { return file_.LockExclusive(); }
  const std::string& path() const override { return file_.path(); }
  int fd() const { return file_.fd(); }

 private:
  File file_;
};

// O_NOFOLLOW refuses a link only as the last part of the path; links in the folders above it are
// still followed. O_CLOEXEC keeps the descriptor out of programs started later.
Result<std::unique_ptr<StorageFile>> OpenWith(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(DestinationFailure(PathErrorFromErrno("open", path)));
  // CreateExclusive casts the result back to SystemFile to reach fd(), so this must remain the
  // concrete type made here.
  return std::unique_ptr<StorageFile>(new SystemFile(File(fd, path)));
}

class SystemStorageImpl final : public Storage {
 public:
  Result<std::unique_ptr<StorageFile>> CreateExclusive(const std::string& path, mode_t mode) override {
    auto file = VL_TRY(OpenWith(path, O_WRONLY | O_CREAT | O_EXCL, mode));
    // The umask may have narrowed the mode the file was created with; a new
    // file gets exactly the mode asked for. A failure leaves the empty file
    // for the caller's cleanup, as a failed write would.
    if (::fchmod(static_cast<SystemFile&>(*file).fd(), mode) != 0) {
      return Fail(DestinationFailure(PathErrorFromErrno("chmod", path)));
    }
    return file;
  }
  // Without O_TRUNC an existing file keeps its content, and it keeps its mode too. For a new file
  // the umask still applies, unlike in CreateExclusive.
  Result<std::unique_ptr<StorageFile>> OpenOrCreate(const std::string& path, mode_t mode) override {
    return OpenWith(path, O_RDWR | O_CREAT, mode);
  }
  Status MakeDirectory(const std::string& path, mode_t mode) override {
    // An existing directory is a failure (EEXIST), and the umask may narrow the mode.
    while (::mkdir(path.c_str(), mode) != 0) {
      if (errno != EINTR) return Fail(DestinationFailure(PathErrorFromErrno("mkdir", path)));
    }
    return Ok();
  }
  Status Rename(const std::string& from, const std::string& to) override {
    // An existing file at the target is replaced in one step; RenameNoReplace is the variant for
    // targets that must not be overwritten.
    if (::rename(from.c_str(), to.c_str()) != 0) return Fail(DestinationFailure(PathErrorFromErrno("rename", from)));
    return Ok();
  }
  Status RenameNoReplace(const std::string& from, const std::string& to) override {
    // The error number is the return value, 0 meaning success, so it goes to MakePathError
    // directly.
    if (int err = RenameNoReplaceAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str())) {
      return Fail(DestinationFailure(MakePathError("rename", from, err)));
    }
    return Ok();
  }
  Status RemoveFile(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return Fail(PathErrorFromErrno("remove", path));
    return Ok();
  }
  Status RemoveDirectory(const std::string& path) override {
    if (::rmdir(path.c_str()) != 0) return Fail(PathErrorFromErrno("remove", path));
    return Ok();
  }
  Status RemoveTree(const std::string& path) override {
    // The parent is opened as a confined handle so that nothing below `path`
    // is ever reached through a link, also one planted during the removal.
    auto parent = ConfinedDir::Open(ParentPath(path));
    if (!parent) {
      auto* pe = AsError<PathError>(parent.error());
      // With no parent folder there is nothing left to remove, which counts as success.
      if (pe && pe->errnum == ENOENT) return Ok();
      return Fail(parent.error());
    }
    return parent->RemoveAll(BaseName(path));
  }
  Status SyncDirectory(const std::string& path) override {
    // Syncing a file does not by itself make its directory entry durable; after a create or rename
    // the folder needs its own sync, for which a read-only descriptor is enough.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(PathErrorFromErrno("open", path));
    File dir(fd, path);
    if (auto s = dir.Sync(); !s) return s;
    return dir.Close();
  }
};

}  // namespace

Storage& SystemStorage() {
  static SystemStorageImpl storage;
  return storage;
}

Status WriteFileSynced(Storage& storage, const std::string& path, std::string_view data, mode_t mode) {
  // A failure here returns before the cleanup below, so a file that already existed under this
  // name is not deleted.
  auto file = VL_TRY(storage.CreateExclusive(path, mode));
  Status written = file->Write(AsBytes(data));
  // After a failed write the sync is skipped, and Ok() stands in so that it adds no error of its
  // own.
  Status synced = written ? file->Sync() : Ok();
  // Closing happens even after a failure and comes before the removal; its own error also makes
  // the whole write fail.
  Status closed = file->Close();
  if (written && synced && closed) return Ok();
  Status removed = storage.RemoveFile(path);
  return JoinStatus({ErrorOf(written), ErrorOf(synced), ErrorOf(closed), ErrorOf(removed)});
}

}  // namespace velloran
