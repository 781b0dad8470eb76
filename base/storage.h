// The storage seam: the one interface through which a creation job meets
// the world outside the process. Every create, write, fsync, rename, unlink,
// mkdir, rmdir and recursive removal of a job goes through a Storage that
// the engine receives from its caller, never through the system calls
// directly, so that tests can crash the job, cut its power or fail any
// single step by handing it another implementation. Of the reads, only
// those of the source files' contents go through the seam (ReadSource), so
// that tests can make any one of them fail or deliver a wrong bit. The wall
// clock whose times the job's records carry (Now) and the random bytes of
// its unique names (Random) come from the same place, so that a test can
// fix them.
//
// Paths are absolute (or relative to the process's working folder) and are
// never followed through a symbolic link in their last component. Errors are
// file-path errors (PathError) with the operation's name, so that callers can
// tell "does not exist" and "already exists" apart by errno, never by text.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/io.h"
#include "base/random_bytes.h"

namespace velloran {

// A file being written through a Storage. Writes are durable only after
// Sync(); Close() without Sync() may lose them in a power cut.
class StorageFile : public Writer {
 public:
  // Closes the file if it is still open, dropping any close error.
  ~StorageFile() override = default;
  // fsync: the data written so far reaches the storage device.
  virtual Status Sync() = 0;
  // Closes and reports a failed close.
  virtual Status Close() = 0;
  // Takes an exclusive advisory lock on the whole file without waiting
  // (flock LOCK_EX|LOCK_NB); a lock held through another open file fails
  // with an error wrapping FileLocked(). Closing the file releases it. Not
  // a change of the file system. Files that cannot be locked refuse it
  // (ENOTSUP).
  virtual Status LockExclusive() { return Fail(MakePathError("flock", path(), ENOTSUP)); }
  // The path the file was created at, for messages.
  virtual const std::string& path() const = 0;
};

class Storage {
 public:
  virtual ~Storage() = default;

  // Creates a new regular file exclusively (never an existing one, never
  // through a link) with exactly `mode` whatever the umask, open for
  // writing.
  virtual Result<std::unique_ptr<StorageFile>> CreateExclusive(const std::string& path, mode_t mode) = 0;
  // Opens the file at `path` for reading and writing, creating it with
  // `mode` when missing (an existing file is neither truncated nor replaced;
  // a link is never followed). Used for lock files.
  virtual Result<std::unique_ptr<StorageFile>> OpenOrCreate(const std::string& path, mode_t mode) = 0;
  // Creates one folder. An existing entry is an error with errno EEXIST.
  virtual Status MakeDirectory(const std::string& path, mode_t mode) = 0;
  // Renames within one file system, replacing an existing file at `to`.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  // Renames only when nothing exists at `to` (RENAME_NOREPLACE, or its
  // fallback of base/posix/no_replace_rename.h where the file system refuses the
  // flag); otherwise an error with errno EEXIST and nothing changed.
  virtual Status RenameNoReplace(const std::string& from, const std::string& to) = 0;
  // Removes a file or a link (never what it points to).
  virtual Status RemoveFile(const std::string& path) = 0;
  // Removes an empty folder.
  virtual Status RemoveDirectory(const std::string& path) = 0;
  // Removes `path` with everything below it without following links; a
  // missing `path` is no error.
  virtual Status RemoveTree(const std::string& path) = 0;
  // fsync of a folder, so that entries created, renamed or removed in it
  // persist.
  virtual Status SyncDirectory(const std::string& path) = 0;
  // Reads up to buf.size() bytes of the contents of a source file that the
  // job archives from `file`, which was opened at `path` (for messages and
  // tests). Not a change. The real file system reads the file as it is.
  virtual Result<size_t> ReadSource(Reader& file, const std::string& path, ByteSpan buf) {
    (void)path;
    return file.Read(buf);
  }
  // The wall clock, in whole seconds since 1970-01-01 00:00:00 UTC: the
  // time a record says it was made at. Not a change.
  virtual int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }
  // Fills `out` completely with random bytes from the system's generator,
  // for unique names; never fewer bytes. Not a change. Keys, nonces and
  // salts never come from here: they are drawn by the cryptography itself.
  virtual Status Random(ByteSpan out) { return RandomBytes(out); }
};

// A Storage that hands every call to another one. Test doubles derive from
// it and override only what they observe or change.
class StorageWrapper : public Storage {
 public:
  explicit StorageWrapper(Storage& base) : base_(base) {}

  Result<std::unique_ptr<StorageFile>> CreateExclusive(const std::string& path, mode_t mode) override {
    return base_.CreateExclusive(path, mode);
  }
  Result<std::unique_ptr<StorageFile>> OpenOrCreate(const std::string& path, mode_t mode) override {
    return base_.OpenOrCreate(path, mode);
  }
  Status MakeDirectory(const std::string& path, mode_t mode) override { return base_.MakeDirectory(path, mode); }
  Status Rename(const std::string& from, const std::string& to) override { return base_.Rename(from, to); }
  Status RenameNoReplace(const std::string& from, const std::string& to) override {
    return base_.RenameNoReplace(from, to);
  }
  Status RemoveFile(const std::string& path) override { return base_.RemoveFile(path); }
  Status RemoveDirectory(const std::string& path) override { return base_.RemoveDirectory(path); }
  Status RemoveTree(const std::string& path) override { return base_.RemoveTree(path); }
  Status SyncDirectory(const std::string& path) override { return base_.SyncDirectory(path); }
  Result<size_t> ReadSource(Reader& file, const std::string& path, ByteSpan buf) override {
    return base_.ReadSource(file, path, buf);
  }
  int64_t Now() override { return base_.Now(); }
  Status Random(ByteSpan out) override { return base_.Random(out); }

 protected:
  Storage& base() const { return base_; }

 private:
  Storage& base_;
};

// A source file read through a Storage's ReadSource.
class SourceReader final : public Reader {
 public:
  SourceReader(Storage& storage, Reader& file, std::string path)
      : storage_(storage), file_(file), path_(std::move(path)) {}
  Result<size_t> Read(ByteSpan buf) override { return storage_.ReadSource(file_, path_, buf); }

 private:
  Storage& storage_;
  Reader& file_;
  std::string path_;
};

// The real file system.
Storage& SystemStorage();

// Writes `data` to a new file at `path` through `storage` (created
// exclusively with `mode`, synced, closed); on any failure the partial file
// is removed again and the errors are joined.
Status WriteFileSynced(Storage& storage, const std::string& path, std::string_view data, mode_t mode);

}  // namespace velloran
