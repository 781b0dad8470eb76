// A Storage for tests that counts every change of the file system, and can
// end the process, cut the power or fail one change with ENOSPC or EIO at a
// chosen change k (LevelDB's FaultInjectionTestEnv is the model).
//
// Changes counted, one each: creating a file (exclusively or for a lock), a
// write, an fsync of a file or a folder, mkdir, rename, removing a file or
// an empty folder, and a recursive removal. Closing and locking are not
// changes.
//
// The power cut is modelled as a disk that loses what was not made
// durable: from change k on, nothing reaches the disk (every change fails
// with EIO); CutPower() then rolls the file system back the way a crash of
// the machine can:
//   - every created folder, created file and rename whose folder entry was
//     not made durable by an fsync of the folder that holds the new entry
//     afterwards is undone, newest first (a folder that vanishes takes
//     everything below it along; a renamed entry whose old folder was
//     removed meanwhile is lost);
//   - every file written since its last fsync is cut back to its size at
//     that fsync, and a file never synced is removed;
//   - or, with torn writes (SQLite's crash simulation is the model), the
//     sectors written since the last fsync reach the disk as garbage: the
//     file keeps its length but everything after its size at that fsync is
//     replaced by pseudo-random bytes, and a file never synced whose folder
//     entry survived stays, wholly garbage (or empty).
// Removals are taken as durable at once (they are never rolled back), and
// a replaced rename target is not brought back; the engine never renames
// over an existing entry.
//
// Source reads, the clock and random bytes are not changes; they go to the
// storage below, except that Now() answers a fixed time once FixClock()
// was called. Every failure the storage makes up is marked as one of the
// destination storage, as the real file system's are.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/destination_failure.h"
#include "base/error.h"
#include "base/paths.h"
#include "base/storage.h"

namespace velloran {

class FaultStorage final : public StorageWrapper {
 public:
  enum class Fault { kNone, kExit, kPowerCut, kNoSpace, kIoError };
  // What a power cut does to data written since a file's last fsync.
  enum class Loss { kCut, kTorn };
  // The exit status of a process ended by Fault::kExit.
  static constexpr int kCrashExitCode = 77;

  explicit FaultStorage(Storage& base = SystemStorage()) : StorageWrapper(base) {}

  // Arms `fault` at change number `at` (from 1); kNone disarms.
  void Arm(Fault fault, int64_t at) {
    fault_ = fault;
    at_ = at;
  }
  // Changes attempted so far (the failed one included).
  int64_t changes() const { return count_; }
  // Whether the armed fault happened.
  bool fired() const { return fired_; }
  // "<operation> <path>" of every change attempted, in order.
  const std::vector<std::string>& log() const { return log_; }

  // The files whose unsynced data the last CutPower(Loss::kTorn) turned
  // into garbage (or left as an empty file never synced).
  int64_t torn() const { return torn_; }

  // Now() answers `seconds` from here on.
  void FixClock(int64_t seconds) { clock_ = seconds; }
  int64_t Now() override { return clock_ ? *clock_ : base().Now(); }

  // Rolls back what the power cut lost (see above) and forgets the past;
  // afterwards the storage works again, unarmed. With Loss::kTorn the
  // garbage is drawn from `seed`, so that a failing point can be replayed.
  Status CutPower(Loss loss = Loss::kCut, uint64_t seed = 0) {
    for (size_t i = journal_.size(); i-- > 0;) {
      const Entry entry = journal_[i];
      if (entry.durable) continue;
      if (entry.kind == Entry::kRename) {
        if (Exists(entry.to) && !Exists(entry.from)) {
          // Back under the old name; when the old folder itself is gone
          // (removed after the rename), the entry is lost with it.
          if (!Exists(Parent(entry.from))) {
            VL_TRY(base().RemoveTree(entry.to));
          } else if (::rename(entry.to.c_str(), entry.from.c_str()) != 0) {
            return Fail(PathErrorFromErrno("rename", entry.to));
          }
        }
        Remap(entry.to, entry.from, i);
      } else if (Exists(entry.path)) {
        VL_TRY(base().RemoveTree(entry.path));
      }
    }
    torn_ = 0;
    std::mt19937_64 garbage(seed);
    for (const auto& [path, file] : files_) {
      if (!Exists(path)) continue;
      if (loss == Loss::kTorn) {
        VL_TRY(Tear(path, file, garbage));
      } else if (!file.everSynced) {
        VL_TRY(base().RemoveTree(path));
      } else if (::truncate(path.c_str(), file.syncedSize) != 0) {
        return Fail(PathErrorFromErrno("truncate", path));
      }
    }
    journal_.clear();
    files_.clear();
    dead_ = false;
    fault_ = Fault::kNone;
    return Ok();
  }

  Result<std::unique_ptr<StorageFile>> CreateExclusive(const std::string& path, mode_t mode) override {
    VL_TRY(Change("create", path));
    auto file = VL_TRY(base().CreateExclusive(path, mode));
    Created(Entry::kCreate, path);
    files_[path] = FileState{};
    return std::unique_ptr<StorageFile>(new FaultFile(*this, std::move(file)));
  }
  Result<std::unique_ptr<StorageFile>> OpenOrCreate(const std::string& path, mode_t mode) override {
    VL_TRY(Change("open-or-create", path));
    const bool existed = Exists(path);
    auto file = VL_TRY(base().OpenOrCreate(path, mode));
    if (!existed) {
      Created(Entry::kCreate, path);
      files_[path] = FileState{};
    }
    return std::unique_ptr<StorageFile>(new FaultFile(*this, std::move(file)));
  }
  Status MakeDirectory(const std::string& path, mode_t mode) override {
    VL_TRY(Change("mkdir", path));
    VL_TRY(base().MakeDirectory(path, mode));
    Created(Entry::kMkdir, path);
    return Ok();
  }
  Status Rename(const std::string& from, const std::string& to) override {
    VL_TRY(Change("rename", from));
    VL_TRY(base().Rename(from, to));
    Renamed(from, to);
    return Ok();
  }
  Status RenameNoReplace(const std::string& from, const std::string& to) override {
    VL_TRY(Change("rename", from));
    VL_TRY(base().RenameNoReplace(from, to));
    Renamed(from, to);
    return Ok();
  }
  Status RemoveFile(const std::string& path) override {
    VL_TRY(Change("remove", path));
    VL_TRY(base().RemoveFile(path));
    Forget(path);
    return Ok();
  }
  Status RemoveDirectory(const std::string& path) override {
    VL_TRY(Change("remove", path));
    VL_TRY(base().RemoveDirectory(path));
    Forget(path);
    return Ok();
  }
  Status RemoveTree(const std::string& path) override {
    VL_TRY(Change("remove-tree", path));
    VL_TRY(base().RemoveTree(path));
    Forget(path);
    return Ok();
  }
  Status SyncDirectory(const std::string& path) override {
    VL_TRY(Change("sync-folder", path));
    VL_TRY(base().SyncDirectory(path));
    const std::string folder = Clean(path);
    for (Entry& entry : journal_) {
      if (Parent(entry.kind == Entry::kRename ? entry.to : entry.path) == folder) entry.durable = true;
    }
    return Ok();
  }

 private:
  struct FileState {
    int64_t size = 0;
    int64_t syncedSize = 0;
    bool everSynced = false;
  };
  // A change of a folder's entries that a power cut can undo.
  struct Entry {
    enum Kind { kCreate, kMkdir, kRename } kind;
    std::string path;  // kCreate, kMkdir
    std::string from, to;  // kRename
    bool durable = false;
  };

  class FaultFile final : public StorageFile {
   public:
    FaultFile(FaultStorage& owner, std::unique_ptr<StorageFile> file) : owner_(owner), file_(std::move(file)) {}
    Status Write(ConstByteSpan data) override {
      VL_TRY(owner_.Change("write", file_->path()));
      VL_TRY(file_->Write(data));
      if (auto it = owner_.files_.find(file_->path()); it != owner_.files_.end()) {
        it->second.size += static_cast<int64_t>(data.size());
      }
      return Ok();
    }
    Status Sync() override {
      VL_TRY(owner_.Change("sync", file_->path()));
      VL_TRY(file_->Sync());
      if (auto it = owner_.files_.find(file_->path()); it != owner_.files_.end()) {
        it->second.syncedSize = it->second.size;
        it->second.everSynced = true;
      }
      return Ok();
    }
    Status Close() override { return file_->Close(); }
    Status LockExclusive() override { return file_->LockExclusive(); }
    const std::string& path() const override { return file_->path(); }

   private:
    FaultStorage& owner_;
    std::unique_ptr<StorageFile> file_;
  };

  // Overwrites what `path` holds beyond its last synced size with bytes
  // from `garbage`.
  Status Tear(const std::string& path, const FileState& file, std::mt19937_64& garbage) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Fail(PathErrorFromErrno("stat", path));
    const int64_t from = file.everSynced ? file.syncedSize : 0;
    if (!S_ISREG(st.st_mode) || (st.st_size <= from && file.everSynced)) return Ok();
    ++torn_;
    std::string bytes(static_cast<size_t>(st.st_size > from ? st.st_size - from : 0), '\0');
    for (char& c : bytes) c = static_cast<char>(garbage());
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Fail(PathErrorFromErrno("open", path));
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), from);
    const int err = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(bytes.size())) return Fail(MakePathError("pwrite", path, n < 0 ? err : EIO));
    return Ok();
  }

  static std::string Clean(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  }
  static std::string Parent(const std::string& path) { return ParentPath(path); }
  static bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }
  static bool Below(const std::string& path, const std::string& top) {
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
  }
  static std::string Moved(const std::string& path, const std::string& from, const std::string& to) {
    return Below(path, from) ? to + path.substr(from.size()) : path;
  }

  Status Change(const char* op, const std::string& path) {
    ++count_;
    log_.push_back(std::string(op) + " " + path);
    if (dead_) return Fail(DestinationFailure(MakePathError(op, path, EIO)));
    if (fault_ == Fault::kNone || count_ != at_) return Ok();
    fired_ = true;
    switch (fault_) {
      case Fault::kExit:
        ::_exit(kCrashExitCode);
      case Fault::kPowerCut:
        dead_ = true;
        return Fail(DestinationFailure(MakePathError(op, path, EIO)));
      case Fault::kNoSpace:
        return Fail(DestinationFailure(MakePathError(op, path, ENOSPC)));
      case Fault::kIoError:
        return Fail(DestinationFailure(MakePathError(op, path, EIO)));
      case Fault::kNone:
        break;
    }
    return Ok();
  }

  void Created(Entry::Kind kind, const std::string& path) { journal_.push_back(Entry{kind, Clean(path), "", "", false}); }

  void Renamed(const std::string& from, const std::string& to) {
    Remap(Clean(from), Clean(to), journal_.size());
    journal_.push_back(Entry{Entry::kRename, "", Clean(from), Clean(to), false});
  }

  // Paths below `from` in the first `count` journal entries and in the
  // file table now lie below `to`.
  void Remap(const std::string& from, const std::string& to, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      Entry& e = journal_[i];
      e.path = Moved(e.path, from, to);
      e.from = Moved(e.from, from, to);
      e.to = Moved(e.to, from, to);
    }
    std::map<std::string, FileState> moved;
    for (auto& [path, state] : files_) moved[Moved(path, from, to)] = state;
    files_ = std::move(moved);
  }

  void Forget(const std::string& path) {
    const std::string top = Clean(path);
    std::erase_if(files_, [&](const auto& item) { return Below(item.first, top); });
  }

  Fault fault_ = Fault::kNone;
  int64_t at_ = 0;
  int64_t count_ = 0;
  bool fired_ = false;
  bool dead_ = false;
  int64_t torn_ = 0;
  std::optional<int64_t> clock_;
  std::vector<std::string> log_;
  std::vector<Entry> journal_;
  std::map<std::string, FileState> files_;
};

}  // namespace velloran
