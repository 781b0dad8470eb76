// The folder handle over the storage seam and its hashing new files.
#include "create/storage_folder.h"

#include <cerrno>

#include "format/sha256_stream.h"

namespace velloran {
namespace {

// A new file written through the seam; it offers no reading.
class StorageHandleFile final : public HandleFile {
 public:
  // The digest map is shared with the folder, so a file can still record its result after the
  // folder handle is gone.
  StorageHandleFile(std::unique_ptr<StorageFile> file, std::string name,
                    std::shared_ptr<std::map<std::string, std::string>> written)
      : file_(std::move(file)), name_(std::move(name)), written_(std::move(written)) {}

  Result<size_t> Read(ByteSpan) override { return Fail(MakePathError("read", file_->path(), ENOTSUP)); }
  Status Seek(int64_t) override { return Fail(MakePathError("lseek", file_->path(), ENOTSUP)); }
  Status Write(ConstByteSpan data) override {
    // Hashing follows a successful write, so data of a failed write doesn't enter the digest.
    VL_TRY(file_->Write(data));
    hash_.Update(data);
    return Ok();
  }
  Status Sync() override { return file_->Sync(); }
  Status Close() override {
    // The digest is recorded under the file's name once closing has succeeded; a file that fails
    // to close, or is dropped unclosed, leaves no entry.
    VL_TRY(file_->Close());
    (*written_)[name_] = hash_.Finish();
    return Ok();
  }

 private:
  std::unique_ptr<StorageFile> file_;
  std::string name_;
  std::shared_ptr<std::map<std::string, std::string>> written_;
  Sha256Stream hash_;
};

}  // namespace

StorageFolder::StorageFolder(Storage& storage, std::string folder, mode_t mode)
    : storage_(storage),
      folder_(std::move(folder)),
      mode_(mode),
      written_(std::make_shared<std::map<std::string, std::string>>()) {}

std::string StorageFolder::PathOf(std::string_view rel) const { return folder_ + "/" + std::string(rel); }

// This operation and the others failing with ENOTSUP are refused outright, with the path in the
// error, so a caller relying on them gets a failure and not a silent success.
Status StorageFolder::MakeFolders(std::string_view rel) const {
  return Fail(MakePathError("mkdirat", PathOf(rel), ENOTSUP));
}

Result<std::unique_ptr<HandleFile>> StorageFolder::NewFile(std::string_view rel) const {
  // Forgets a digest recorded earlier under this name, so that it can't be taken for the new
  // file's while that is being written.
  written_->erase(std::string(rel));
  auto file = VL_TRY(storage_.CreateExclusive(PathOf(rel), mode_));
  return std::unique_ptr<HandleFile>(std::make_unique<StorageHandleFile>(std::move(file), std::string(rel), written_));
}

Result<std::unique_ptr<HandleFile>> StorageFolder::ExistingFile(std::string_view rel) const {
  OpenedFile opened = VL_TRY(OpenForReading(PathOf(rel)));
  // A folder or special file can be opened too, but is refused with EINVAL.
  if (!opened.regular) return Fail(MakePathError("open", PathOf(rel), EINVAL));
  return std::move(opened.file);
}

Result<std::unique_ptr<HandleFile>> StorageFolder::ExistingFileForWriting(std::string_view rel) const {
  return Fail(MakePathError("open", PathOf(rel), ENOTSUP));
}

Status StorageFolder::MakeFolder(std::string_view rel) const {
  return Fail(MakePathError("mkdirat", PathOf(rel), ENOTSUP));
}

Result<std::unique_ptr<FolderHandle>> StorageFolder::OpenFolder(std::string_view rel) const {
  return Fail(MakePathError("openat", PathOf(rel), ENOTSUP));
}

// Gives an error, which must not be read as "does not exist".
Result<bool> StorageFolder::Exists(std::string_view rel) const {
  return Fail(MakePathError("openat", PathOf(rel), ENOTSUP));
}

Status StorageFolder::RenameNoReplace(std::string_view from, std::string_view to) const {
  (void)to;
  return Fail(MakePathError("renameat", PathOf(from), ENOTSUP));
}

Status StorageFolder::Remove(std::string_view rel) const {
  // The digest goes first, so it is gone even if the removal then fails.
  written_->erase(std::string(rel));
  return storage_.RemoveFile(PathOf(rel));
}

Status StorageFolder::RemoveAll(std::string_view rel) const {
  return Fail(MakePathError("unlinkat", PathOf(rel), ENOTSUP));
}

// Nothing to release: each operation builds its full path from folder_ and no folder descriptor is
// held.
Status StorageFolder::Close() { return Ok(); }

}  // namespace velloran
