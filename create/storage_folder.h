// A folder handle over the storage seam, for code of the lower levels that
// writes through a FolderHandle (the PAR2 encoder) while a creation job
// writes its disc folders: every new file is created, written, synced and
// closed through the job's Storage, so that the tests that crash or fail
// each step of a job reach these files too, and a removal goes through the
// same seam. Reading back opens the file by its path; the files are below a
// disc folder that the job itself made.
//
// Each new file's bytes are hashed as they are written; the SHA-256 of a
// file closed without error is kept by its name (relative to the folder),
// so that the checksum list of the disc can confirm the file by reading it
// once more against the bytes that were written.
//
// Only the operations the encoder needs are offered: new files, existing
// files for reading, and removal of a file. The others fail (ENOTSUP).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/folder_handle.h"
#include "base/storage.h"

namespace velloran {

class StorageFolder final : public FolderHandle {
 public:
  // New files get `mode`.
  StorageFolder(Storage& storage, std::string folder, mode_t mode);

  Status MakeFolders(std::string_view rel) const override;
  Result<std::unique_ptr<HandleFile>> NewFile(std::string_view rel) const override;
  Result<std::unique_ptr<HandleFile>> ExistingFile(std::string_view rel) const override;
  Result<std::unique_ptr<HandleFile>> ExistingFileForWriting(std::string_view rel) const override;
  Status MakeFolder(std::string_view rel) const override;
  Result<std::unique_ptr<FolderHandle>> OpenFolder(std::string_view rel) const override;
  Result<bool> Exists(std::string_view rel) const override;
  Status RenameNoReplace(std::string_view from, std::string_view to) const override;
  Status Remove(std::string_view rel) const override;
  Status RemoveAll(std::string_view rel) const override;
  Status Close() override;

  // The SHA-256 of every file written and closed without error that has
  // not been removed since, by its name.
  const std::map<std::string, std::string>& WrittenDigests() const { return *written_; }

 private:
  std::string PathOf(std::string_view rel) const;

  Storage& storage_;
  std::string folder_;
  mode_t mode_;
  std::shared_ptr<std::map<std::string, std::string>> written_;
};

}  // namespace velloran
