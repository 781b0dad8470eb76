// Confined folder handles on openat2(2) and *at system calls, open files and
// temporary folders.
//
// Written on the system calls because neither the C++ library nor any
// installed library resolves paths beneath a folder handle. Every operation
// first resolves the folder that holds its last component (openat2 with
// RESOLVE_BENEATH|RESOLVE_NO_SYMLINKS, or the component-wise O_NOFOLLOW walk
// where openat2 is missing) and then acts on that single name with an *at
// call that does not follow a link there either, so nothing between two
// operations (a folder swapped for a link) can redirect one outside.
#include "base/posix/confined_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "base/destination_failure.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/posix/no_replace_rename.h"
#include "base/storage.h"
#include "base/unique_folder.h"

namespace velloran {

namespace {

std::atomic<bool> gForceFallback{false};
std::atomic<bool> gNoOpenat2{false};

// An owned descriptor, or a borrowed one (the handle's own folder).
class Fd {
 public:
  Fd() = default;
  Fd(int fd, bool owned) : fd_(fd), owned_(owned) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)), owned_(std::exchange(o.owned_, false)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = std::exchange(o.fd_, -1);
      owned_ = std::exchange(o.owned_, false);
    }
    return *this;
  }
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  int release() {
    owned_ = false;
    return std::exchange(fd_, -1);
  }
  void Reset() {
    if (owned_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
    owned_ = false;
  }

 private:
  int fd_ = -1;
  bool owned_ = false;
};

Error RefusedPath(std::string_view op, const std::string& path, std::string_view reason, int errnum) {
  return Error(std::string(op) + " " + path + ": " + std::string(reason),
               std::make_shared<PathError>(std::string(op), path, errnum));
}

// Splits a relative path into its names; refuses what could leave the
// folder or name it ambiguously.
Result<std::vector<std::string_view>> SplitRel(std::string_view rel, std::string_view op,
                                               const std::string& full) {
  std::vector<std::string_view> parts;
  if (rel.empty()) return parts;
  if (rel.front() == '/') return Fail(RefusedPath(op, full, "path escapes from parent", EXDEV));
  size_t start = 0;
  while (true) {
    size_t end = rel.find('/', start);
    std::string_view part = rel.substr(start, end == std::string_view::npos ? rel.npos : end - start);
    if (part == "..") return Fail(RefusedPath(op, full, "path escapes from parent", EXDEV));
    if (part.empty() || part == ".") return Fail(RefusedPath(op, full, "invalid path", EINVAL));
    parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

long RawOpenat2(int dirfd, const char* path, int flags) {
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long r;
  do {
    r = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
  } while (r < 0 && (errno == EINTR || errno == EAGAIN));
  return r;
}

// Opens the single name `name` in `dirfd` as a folder without following a
// link; returns the fd or -errno (ELOOP for a link, ENOTDIR for others).
int OpenChildDir(int dirfd, const std::string& name, int flags) {
  int fd = ::openat(dirfd, name.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  int e = errno;
  if (e == ENOTDIR) {
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) e = ELOOP;
  }
  return -e;
}

// Opens the folder made of `parts` below `root` for use as a directory fd;
// returns the fd or -errno.
int OpenBeneath(int root, const std::vector<std::string_view>& parts) {
  if (parts.empty()) {
    int fd = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    return fd >= 0 ? fd : -errno;
  }
  if (!gForceFallback.load() && !gNoOpenat2.load()) {
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) joined += '/';
      joined.append(parts[i]);
    }
    long r = RawOpenat2(root, joined.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (r >= 0) return static_cast<int>(r);
    if (errno != ENOSYS) return -errno;
    gNoOpenat2.store(true);
  }
  Fd cur(root, false);
  for (std::string_view part : parts) {
    std::string name(part);
    int fd = ::openat(cur.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    Fd next(fd, true);
    struct stat st;
    if (::fstat(fd, &st) != 0) return -errno;
    if (S_ISLNK(st.st_mode)) return -ELOOP;
    if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
    cur = std::move(next);
  }
  return cur.release();
}

// The folder holding the last component of a path, and that component.
struct Parent {
  Fd dir;
  std::string name;
};

// The entries of the open folder `dirfd` in byte order of names; `full()`
// gives the folder's full path, made only when an error needs it (a deep
// walk would otherwise copy its long path once per folder).
template <class FullPathFn>
Result<std::vector<DirEntry>> ListDirNamed(int dirfd, const FullPathFn& full) {
  int dupFd = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dupFd < 0) return Fail(PathErrorFromErrno("open", full()));
  DIR* d = ::fdopendir(dupFd);
  if (!d) {
    int e = errno;
    ::close(dupFd);
    return Fail(MakePathError("open", full(), e));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  ::rewinddir(d);
  std::vector<DirEntry> entries;
  while (true) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) return Fail(PathErrorFromErrno("readdirent", full()));
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry;
    entry.name = std::string(name);
    if (::fstatat(dirfd, e->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed meanwhile
      return Fail(PathErrorFromErrno("fstatat", full() + "/" + entry.name));
    }
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Result<std::vector<DirEntry>> ListDir(int dirfd, const std::string& full) {
  return ListDirNamed(dirfd, [&] { return full; });
}

std::string JoinRel(const std::string& a, const std::string& b) { return a.empty() ? b : a + "/" + b; }

// The identity of an open folder, to recognise it again on the way back up.
struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FolderId&) const = default;
};

template <class FullPathFn>
Result<FolderId> IdOfNamed(int fd, const FullPathFn& full) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail(PathErrorFromErrno("fstat", full()));
  return FolderId{st.st_dev, st.st_ino};
}

Result<FolderId> IdOf(int fd, const std::string& full) {
  return IdOfNamed(fd, [&] { return full; });
}

// Opens the folder above the open folder `fd` and proves that it is still
// the folder `expected` the walk came down from: a folder moved meanwhile
// is refused instead of leading the walk somewhere else. Returns the fd or
// -errno.
int OpenParentOf(int fd, const FolderId& expected) {
  int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (up < 0) return -errno;
  struct stat st;
  if (::fstat(up, &st) != 0) {
    int e = errno;
    ::close(up);
    return -e;
  }
  if (FolderId{st.st_dev, st.st_ino} != expected) {
    ::close(up);
    return -ESTALE;
  }
  return up;
}

// Removes `name` in `dirfd` with everything below it, never following a
// link. Keeps going after a failure and returns the first one.
//
// The tree is taken apart with an explicit stack and one open folder at a
// time, so that neither the call stack nor the descriptors grow with the
// depth of the tree; the way back up goes through ".." of the open folder,
// checked against the identity of the folder the removal came down from.
// The path for messages is one string, cut back on the way up.
Status RemoveAllAt(int dirfd, const std::string& name, const std::string& full) {
  struct Frame {
    std::vector<std::string> names;  // entries still to remove
    size_t next = 0;
    std::string name;                // the folder's own name in its parent
    size_t pathLen = 0;              // length of `path` for this folder
    FolderId id;
    int attempts = 0;
  };
  std::vector<Frame> stack;
  Fd cur(dirfd, false);
  std::string path = full;
  std::optional<Error> first;
  auto note = [&](Error e) {
    if (!first) first = std::move(e);
  };

  // Removes the entry `entry` of the current folder, or opens it and pushes
  // it when it is a folder; `path` names the entry.
  auto enter = [&](const std::string& entry, int attempt) -> Status {
    for (; attempt < 5; ++attempt) {
      if (::unlinkat(cur.get(), entry.c_str(), 0) == 0 || errno == ENOENT) return Ok();
      if (const int err = errno; err != EISDIR && err != EPERM) {
        // Some file systems (a read-only one) refuse a folder with their own
        // reason: a folder is still gone into, so that the failure reported
        // is the first entry that could not be removed.
        struct stat st;
        if (::fstatat(cur.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
          note(MakePathError("unlinkat", path, err));
          return Ok();
        }
      }
      int fd = OpenChildDir(cur.get(), entry, O_RDONLY);
      if (fd == -ENOENT) return Ok();
      if (fd == -ELOOP || fd == -ENOTDIR) continue;  // swapped for a non-folder: unlink that
      if (fd < 0) {
        note(MakePathError("open", path, -fd));
        return Ok();
      }
      Fd child(fd, true);
      Frame frame;
      frame.name = entry;
      frame.pathLen = path.size();
      frame.attempts = attempt;
      frame.id = VL_TRY(IdOf(child.get(), path));
      auto entries = ListDir(child.get(), path);
      if (!entries) {
        note(entries.error());
      } else {
        frame.names.reserve(entries->size());
        for (DirEntry& e : *entries) frame.names.push_back(std::move(e.name));
      }
      stack.push_back(std::move(frame));
      cur = std::move(child);
      return Ok();
    }
    note(PathErrorFromErrno("unlinkat", path));
    return Ok();
  };

  VL_TRY(enter(name, 0));
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.names.size()) {
      const std::string entry = top.names[top.next++];
      path.resize(top.pathLen);
      path += '/';
      path += entry;
      VL_TRY(enter(entry, 0));
      continue;
    }
    // The folder is empty now: go back to its parent and remove it there.
    Frame done = std::move(stack.back());
    stack.pop_back();
    path.resize(done.pathLen);
    if (stack.empty()) {
      cur = Fd(dirfd, false);
    } else {
      int up = OpenParentOf(cur.get(), stack.back().id);
      if (up < 0) {
        // Without the parent nothing more can be removed safely.
        note(MakePathError("open", path + "/..", -up));
        return Fail(*first);
      }
      cur = Fd(up, true);
    }
    if (::unlinkat(cur.get(), done.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) continue;
    const int err = errno;
    if (!first && (err == ENOTEMPTY || err == EEXIST) && done.attempts + 1 < 5) {
      // Something was added meanwhile: go round again.
      VL_TRY(enter(done.name, done.attempts + 1));
      continue;
    }
    note(MakePathError("unlinkat", path, err));
  }
  return first ? Status(Fail(*first)) : Ok();
}

}  // namespace

const Error& FileLocked() {
  static const Error e("file is locked by another process");
  return e;
}

const Error& SkipDir() {
  static const Error e("skip this folder");
  return e;
}

// ---- File ----

File::File(File&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> File::Read(ByteSpan buf) {
  if (fd_ < 0) return Fail(MakePathError("read", path_, EBADF));
  ssize_t n;
  do {
    n = ::read(fd_, buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(PathErrorFromErrno("read", path_));
  return static_cast<size_t>(n);
}

Status File::Write(ConstByteSpan data) {
  if (fd_ < 0) return Fail(DestinationFailure(MakePathError("write", path_, EBADF)));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(DestinationFailure(PathErrorFromErrno("write", path_)));
    }
    if (n == 0) return Fail(DestinationFailure(MakePathError("write", path_, EIO)));
    done += static_cast<size_t>(n);
  }
  return Ok();
}

Status File::Seek(int64_t offset) {
  if (fd_ < 0) return Fail(MakePathError("seek", path_, EBADF));
  if (::lseek(fd_, offset, SEEK_SET) != offset) return Fail(PathErrorFromErrno("seek", path_));
  return Ok();
}

Status File::Sync() {
  if (fd_ < 0) return Fail(DestinationFailure(MakePathError("sync", path_, EBADF)));
  if (::fsync(fd_) != 0) return Fail(DestinationFailure(PathErrorFromErrno("sync", path_)));
  return Ok();
}

Result<struct stat> File::Stat() const {
  struct stat st;
  if (fd_ < 0) return Fail(MakePathError("stat", path_, EBADF));
  if (::fstat(fd_, &st) != 0) return Fail(PathErrorFromErrno("stat", path_));
  return st;
}

Status File::LockExclusive() {
  if (fd_ < 0) return Fail(MakePathError("flock", path_, EBADF));
  int r;
  do {
    r = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return Ok();
  if (errno == EWOULDBLOCK) {
    int e = errno;
    return Fail(Error("flock " + path_ + ": " + ErrnoText(e), std::make_shared<PathError>("flock", path_, e),
                      {FileLocked()}));
  }
  return Fail(PathErrorFromErrno("flock", path_));
}

Status File::Close() {
  if (fd_ < 0) return Fail(MakePathError("close", path_, EBADF));
  int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close fails; never retry.
  if (::close(fd) != 0 && errno != EINTR) return Fail(PathErrorFromErrno("close", path_));
  return Ok();
}

// ---- ConfinedDir ----

ConfinedDir::ConfinedDir(ConfinedDir&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

ConfinedDir& ConfinedDir::operator=(ConfinedDir&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

ConfinedDir::~ConfinedDir() {
  if (fd_ >= 0) ::close(fd_);
}

void ConfinedDir::ForceFallbackForTesting(bool on) { gForceFallback.store(on); }

Result<ConfinedDir> ConfinedDir::Open(const std::string& path) {
  std::string clean = path;
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  int fd = ::open(clean.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(PathErrorFromErrno("open", clean));
  return ConfinedDir(fd, std::move(clean));
}

Status ConfinedDir::Close() {
  if (fd_ < 0) return Ok();
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return Fail(PathErrorFromErrno("close", path_));
  return Ok();
}

std::string ConfinedDir::FullPath(std::string_view rel) const {
  if (rel.empty()) return path_;
  if (rel.front() == '/') return std::string(rel);
  if (path_ == "/") return "/" + std::string(rel);
  return path_ + "/" + std::string(rel);
}

namespace {

// Resolves the folder of the last component of `rel` below `root`.
Result<Parent> ResolveParent(int root, std::string_view rel, std::string_view op,
                             const std::string& full) {
  auto parts = VL_TRY(SplitRel(rel, op, full));
  if (parts.empty()) return Fail(RefusedPath(op, full, "invalid path", EINVAL));
  Parent p;
  p.name = std::string(parts.back());
  parts.pop_back();
  if (parts.empty()) {
    p.dir = Fd(root, false);
    return p;
  }
  int fd = OpenBeneath(root, parts);
  if (fd < 0) return Fail(MakePathError(std::string(op), full, -fd));
  p.dir = Fd(fd, true);
  return p;
}

}  // namespace

Result<File> ConfinedDir::OpenRead(std::string_view rel) const {
  std::string full = FullPath(rel);
  Parent p = VL_TRY(ResolveParent(fd_, rel, "open", full));
  // O_NONBLOCK keeps the open itself from waiting: a named pipe planted in
  // place of a file would otherwise block it until some writer appears.
  // Reads block as usual again afterwards.
  int fd = ::openat(p.dir.get(), p.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(PathErrorFromErrno("open", full));
  File file(fd, full);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Fail(PathErrorFromErrno("fcntl", full));
  return file;
}

Result<File> ConfinedDir::CreateExclusive(std::string_view rel, mode_t mode) const {
  std::string full = FullPath(rel);
  Parent p = VL_TRY(OnDestination(ResolveParent(fd_, rel, "openat", full)));
  int fd = ::openat(p.dir.get(), p.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode);
  if (fd < 0) return Fail(DestinationFailure(PathErrorFromErrno("openat", full)));
  return File(fd, full);
}

Status ConfinedDir::MakeFolders(std::string_view rel) const { return MkdirAll(rel, 0700); }

Result<std::unique_ptr<HandleFile>> ConfinedDir::NewFile(std::string_view rel) const {
  File f = VL_TRY(CreateExclusive(rel, 0600));
  return std::make_unique<File>(std::move(f));
}

Result<std::unique_ptr<HandleFile>> ConfinedDir::ExistingFile(std::string_view rel) const {
  File f = VL_TRY(OpenRead(rel));
  return std::make_unique<File>(std::move(f));
}

Result<std::unique_ptr<HandleFile>> ConfinedDir::ExistingFileForWriting(std::string_view rel) const {
  std::string full = FullPath(rel);
  Parent p = VL_TRY(OnDestination(ResolveParent(fd_, rel, "openat", full)));
  int fd = ::openat(p.dir.get(), p.name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(DestinationFailure(PathErrorFromErrno("openat", full)));
  return std::make_unique<File>(fd, full);
}

Status ConfinedDir::MakeFolder(std::string_view rel) const { return Mkdir(rel, 0700); }

Result<std::unique_ptr<FolderHandle>> ConfinedDir::OpenFolder(std::string_view rel) const {
  ConfinedDir dir = VL_TRY(OpenDir(rel));
  return std::make_unique<ConfinedDir>(std::move(dir));
}

Result<bool> ConfinedDir::Exists(std::string_view rel) const {
  Result<struct stat> st = Lstat(rel);
  if (st) return true;
  const PathError* p = AsError<PathError>(st.error());
  if (p && p->errnum == ENOENT) return false;
  return Fail(st.error());
}

Status ConfinedDir::RenameNoReplace(std::string_view from, std::string_view to) const { return Rename(from, to, true); }

Result<OpenedFile> OpenForReading(const std::string& path) {
  // O_NONBLOCK keeps a named pipe from blocking the open before its kind is
  // known; it changes nothing for a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(PathErrorFromErrno("open", path));
  auto file = std::make_unique<File>(fd, path);
  struct stat st = VL_TRY(file->Stat());
  return OpenedFile{std::move(file), S_ISREG(st.st_mode), static_cast<int64_t>(st.st_size)};
}

Status ConfinedDir::Mkdir(std::string_view rel, mode_t mode) const {
  std::string full = FullPath(rel);
  Parent p = VL_TRY(OnDestination(ResolveParent(fd_, rel, "mkdirat", full)));
  if (::mkdirat(p.dir.get(), p.name.c_str(), mode) != 0) {
    return Fail(DestinationFailure(PathErrorFromErrno("mkdirat", full)));
  }
  return Ok();
}

Status ConfinedDir::MkdirAll(std::string_view rel, mode_t mode) const {
  std::string full = FullPath(rel);
  auto parts = VL_TRY(OnDestination(SplitRel(rel, "mkdirat", full)));
  Fd cur(fd_, false);
  std::string done;
  for (std::string_view part : parts) {
    std::string name(part);
    done = JoinRel(done, name);
    if (::mkdirat(cur.get(), name.c_str(), mode) != 0 && errno != EEXIST) {
      return Fail(DestinationFailure(PathErrorFromErrno("mkdirat", FullPath(done))));
    }
    int fd = OpenChildDir(cur.get(), name, O_PATH);
    if (fd < 0) return Fail(DestinationFailure(MakePathError("mkdirat", FullPath(done), -fd)));
    cur = Fd(fd, true);
  }
  return Ok();
}

Result<struct stat> ConfinedDir::Lstat(std::string_view rel) const {
  struct stat st;
  if (rel.empty()) {
    if (::fstat(fd_, &st) != 0) return Fail(PathErrorFromErrno("fstatat", path_));
    return st;
  }
  std::string full = FullPath(rel);
  Parent p = VL_TRY(ResolveParent(fd_, rel, "fstatat", full));
  if (::fstatat(p.dir.get(), p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(PathErrorFromErrno("fstatat", full));
  }
  return st;
}

Result<ConfinedDir> ConfinedDir::OpenDir(std::string_view rel) const {
  std::string full = FullPath(rel);
  if (rel.empty()) {
    int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(PathErrorFromErrno("open", full));
    return ConfinedDir(fd, full);
  }
  Parent p = VL_TRY(ResolveParent(fd_, rel, "open", full));
  int fd = OpenChildDir(p.dir.get(), p.name, O_RDONLY);
  if (fd < 0) return Fail(MakePathError("open", full, -fd));
  return ConfinedDir(fd, full);
}

Result<std::vector<DirEntry>> ConfinedDir::ReadDir(std::string_view rel) const {
  if (rel.empty()) return ListDir(fd_, path_);
  ConfinedDir sub = VL_TRY(OpenDir(rel));
  return ListDir(sub.fd_, sub.path_);
}

namespace {

// Visits everything below the open folder `start` (whose walked path is
// `rel`) depth first. The walk keeps an explicit stack of the folders on
// the way down, each with its entries, and one open folder at a time: the
// way back up goes through ".." of the open folder, checked against the
// identity of the folder the walk came down from. The walked path is one
// string, extended on the way down and cut back on the way up, so memory
// grows with the depth, never with its square.
Status WalkBelow(const ConfinedDir& top, Fd start, const std::string& rel, const ConfinedDir::Visitor& visitor) {
  struct Frame {
    std::vector<DirEntry> entries;
    size_t next = 0;
    size_t pathLen = 0;  // length of the walked path of this folder
    FolderId id;
  };
  std::string path = rel;
  std::vector<Frame> stack;
  Fd cur = std::move(start);
  auto push = [&]() -> Status {
    Frame frame;
    frame.pathLen = path.size();
    const auto full = [&] { return top.FullPath(path); };
    frame.id = VL_TRY(IdOfNamed(cur.get(), full));
    frame.entries = VL_TRY(ListDirNamed(cur.get(), full));
    stack.push_back(std::move(frame));
    return Ok();
  };
  VL_TRY(push());
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      if (stack.empty()) break;
      path.resize(stack.back().pathLen);
      int up = OpenParentOf(cur.get(), stack.back().id);
      if (up < 0) return Fail(MakePathError("open", top.FullPath(path), -up));
      cur = Fd(up, true);
      continue;
    }
    const DirEntry& entry = frame.entries[frame.next++];
    path.resize(frame.pathLen);
    if (!path.empty()) path += '/';
    path += entry.name;
    Status s = visitor(path, entry.st);
    if (!s) {
      if (IsError(s.error(), SkipDir())) continue;
      return s;
    }
    if (!entry.IsDir()) continue;
    int fd = OpenChildDir(cur.get(), entry.name, O_RDONLY);
    if (fd < 0) return Fail(MakePathError("open", top.FullPath(path), -fd));
    cur = Fd(fd, true);
    VL_TRY(push());
  }
  return Ok();
}

}  // namespace

Status ConfinedDir::Walk(std::string_view rel, const Visitor& visitor) const {
  struct stat st = VL_TRY(Lstat(rel));
  std::string start(rel);
  Status s = visitor(start, st);
  if (!s) return IsError(s.error(), SkipDir()) ? Ok() : s;
  if (!S_ISDIR(st.st_mode)) return Ok();
  ConfinedDir sub = VL_TRY(OpenDir(rel));
  return WalkBelow(*this, Fd(std::exchange(sub.fd_, -1), true), start, visitor);
}

Status ConfinedDir::Rename(std::string_view from, std::string_view to, bool noReplace) const {
  std::string fullFrom = FullPath(from), fullTo = FullPath(to);
  Parent pf = VL_TRY(OnDestination(ResolveParent(fd_, from, "renameat", fullFrom)));
  Parent pt = VL_TRY(OnDestination(ResolveParent(fd_, to, "renameat", fullTo)));
  int e = noReplace ? RenameNoReplaceAt(pf.dir.get(), pf.name.c_str(), pt.dir.get(), pt.name.c_str())
                    : (::renameat(pf.dir.get(), pf.name.c_str(), pt.dir.get(), pt.name.c_str()) == 0 ? 0 : errno);
  if (e != 0) {
    // Go-like "rename a b: file exists", naming the source as the path.
    return Fail(DestinationFailure(Error("renameat " + fullFrom + " " + fullTo + ": " + ErrnoText(e),
                                         std::make_shared<PathError>("renameat", fullFrom, e))));
  }
  return Ok();
}

Status ConfinedDir::Remove(std::string_view rel) const {
  std::string full = FullPath(rel);
  Parent p = VL_TRY(ResolveParent(fd_, rel, "unlinkat", full));
  if (::unlinkat(p.dir.get(), p.name.c_str(), 0) == 0) return Ok();
  if (errno != EISDIR && errno != EPERM) return Fail(PathErrorFromErrno("unlinkat", full));
  if (::unlinkat(p.dir.get(), p.name.c_str(), AT_REMOVEDIR) != 0) {
    return Fail(PathErrorFromErrno("unlinkat", full));
  }
  return Ok();
}

Status ConfinedDir::RemoveAll(std::string_view rel) const {
  std::string full = FullPath(rel);
  auto p = ResolveParent(fd_, rel, "unlinkat", full);
  if (!p) {
    auto* pe = AsError<PathError>(p.error());
    if (pe && pe->errnum == ENOENT) return Ok();
    return Fail(p.error());
  }
  return RemoveAllAt(p->dir.get(), p->name, full);
}

Status ConfinedDir::SyncDir(std::string_view rel) const {
  if (rel.empty()) {
    if (::fsync(fd_) != 0) return Fail(DestinationFailure(PathErrorFromErrno("sync", path_)));
    return Ok();
  }
  ConfinedDir sub = VL_TRY(OpenDir(rel));
  if (::fsync(sub.fd_) != 0) return Fail(DestinationFailure(PathErrorFromErrno("sync", sub.path_)));
  return Ok();
}

// ---- temporary folders ----

std::string SystemTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

Result<std::string> MakeTempDir(std::string_view parent, std::string_view prefix) {
  std::string dir(parent);
  if (dir.empty()) dir = SystemTempDir();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::string name = VL_TRY(MakeUniqueFolder(SystemStorage(), dir, prefix));
  return JoinPath(dir, name);
}

}  // namespace velloran
