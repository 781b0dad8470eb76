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
//     that fsync, and a file never synced is removed.
// Removals are taken as durable at once (they are never rolled back), and
// a replaced rename target is not brought back; the engine never renames
// over an existing entry.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "base/storage.h"

namespace velloran {

class FaultStorage final : public Storage {
 public:
  enum class Fault { kNone, kExit, kPowerCut, kNoSpace, kIoError };
  // The exit status of a process ended by Fault::kExit.
  static constexpr int kCrashExitCode = 77;

  explicit FaultStorage(Storage& base = SystemStorage()) : base_(base) {}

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

  // Rolls back what the power cut lost (see above) and forgets the past;
  // afterwards the storage works again, unarmed.
  Status CutPower() {
    for (size_t i = journal_.size(); i-- > 0;) {
      const Entry entry = journal_[i];
      if (entry.durable) continue;
      if (entry.kind == Entry::kRename) {
        if (Exists(entry.to) && !Exists(entry.from)) {
          // Back under the old name; when the old folder itself is gone
          // (removed after the rename), the entry is lost with it.
          if (!Exists(Parent(entry.from))) {
            VL_TRY(base_.RemoveTree(entry.to));
          } else if (::rename(entry.to.c_str(), entry.from.c_str()) != 0) {
            return Fail(PathErrorFromErrno("rename", entry.to));
          }
        }
        Remap(entry.to, entry.from, i);
      } else if (Exists(entry.path)) {
        VL_TRY(base_.RemoveTree(entry.path));
      }
    }
    for (const auto& [path, file] : files_) {
      if (!Exists(path)) continue;
      if (!file.everSynced) {
        VL_TRY(base_.RemoveTree(path));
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
    auto file = VL_TRY(base_.CreateExclusive(path, mode));
    Created(Entry::kCreate, path);
    files_[path] = FileState{};
    return std::unique_ptr<StorageFile>(new FaultFile(*this, std::move(file)));
  }
  Result<std::unique_ptr<StorageFile>> OpenOrCreate(const std::string& path, mode_t mode) override {
    VL_TRY(Change("open-or-create", path));
    const bool existed = Exists(path);
    auto file = VL_TRY(base_.OpenOrCreate(path, mode));
    if (!existed) {
      Created(Entry::kCreate, path);
      files_[path] = FileState{};
    }
    return std::unique_ptr<StorageFile>(new FaultFile(*this, std::move(file)));
  }
  Status MakeDirectory(const std::string& path, mode_t mode) override {
    VL_TRY(Change("mkdir", path));
    VL_TRY(base_.MakeDirectory(path, mode));
    Created(Entry::kMkdir, path);
    return Ok();
  }
  Status Rename(const std::string& from, const std::string& to) override {
    VL_TRY(Change("rename", from));
    VL_TRY(base_.Rename(from, to));
    Renamed(from, to);
    return Ok();
  }
  Status RenameNoReplace(const std::string& from, const std::string& to) override {
    VL_TRY(Change("rename", from));
    VL_TRY(base_.RenameNoReplace(from, to));
    Renamed(from, to);
    return Ok();
  }
  Status RemoveFile(const std::string& path) override {
    VL_TRY(Change("remove", path));
    VL_TRY(base_.RemoveFile(path));
    Forget(path);
    return Ok();
  }
  Status RemoveDirectory(const std::string& path) override {
    VL_TRY(Change("remove", path));
    VL_TRY(base_.RemoveDirectory(path));
    Forget(path);
    return Ok();
  }
  Status RemoveTree(const std::string& path) override {
    VL_TRY(Change("remove-tree", path));
    VL_TRY(base_.RemoveTree(path));
    Forget(path);
    return Ok();
  }
  // Source reads are not changes; they go to the storage below.
  Result<size_t> ReadSource(Reader& file, const std::string& path, ByteSpan buf) override {
    return base_.ReadSource(file, path, buf);
  }

  Status SyncDirectory(const std::string& path) override {
    VL_TRY(Change("sync-folder", path));
    VL_TRY(base_.SyncDirectory(path));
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
    if (dead_) return Fail(MakePathError(op, path, EIO));
    if (fault_ == Fault::kNone || count_ != at_) return Ok();
    fired_ = true;
    switch (fault_) {
      case Fault::kExit:
        ::_exit(kCrashExitCode);
      case Fault::kPowerCut:
        dead_ = true;
        return Fail(MakePathError(op, path, EIO));
      case Fault::kNoSpace:
        return Fail(MakePathError(op, path, ENOSPC));
      case Fault::kIoError:
        return Fail(MakePathError(op, path, EIO));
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

  Storage& base_;
  Fault fault_ = Fault::kNone;
  int64_t at_ = 0;
  int64_t count_ = 0;
  bool fired_ = false;
  bool dead_ = false;
  std::vector<std::string> log_;
  std::vector<Entry> journal_;
  std::map<std::string, FileState> files_;
};

}  // namespace velloran
