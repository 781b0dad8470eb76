// Test-only pieces for the media preparation: a small recovery
// distribution, an output folder whose ARCHIV holds filler packages, and a
// storage that records every change a preparation makes, can fail any
// single one of them as a full disc would (ENOSPC) and tells whether every
// new entry was made durable.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/storage.h"
#include "package/creation_options.h"
#include "testing/file_test_support.h"
#include "format/job_manifest.h"
#include "package/metadata_io.h"
#include "package/package_plan_testing.h"
#include "format/package_testing.h"

namespace velloran::mediatest {

// The distribution files by name; both programs, an age tool and a licence.
inline const std::map<std::string, std::string>& DistributionFiles() {
  static const std::map<std::string, std::string> files = {
      {"PROGRAM/VELLORAN-Windows.exe", "MZ windows recovery program"},
      {"PROGRAM/VELLORAN-Linux.run", "#!/bin/sh\necho linux recovery program\n"},
      {"TOOLS/age-linux", "age tool for linux"},
      {"LICENSES/age.txt", "licence text\n"},
  };
  return files;
}

// Writes the distribution below `dir` (which must exist) and returns it.
inline std::vector<ProgramAsset> WriteDistribution(const std::string& dir) {
  std::vector<ProgramAsset> assets;
  for (const auto& [name, content] : DistributionFiles()) {
    const std::string path = dir + "/" + name;
    std::filesystem::create_directories(ParentPath(path));
    testing_support::WriteFile(path, content);
    assets.push_back(ProgramAsset{name, path});
  }
  return assets;
}

// A job manifest as the pipeline hands it over (no disc rows, every disc 0)
// for packages of filler bytes of the given sizes, with the packages
// written into `output`/ARCHIV (created here, like `output` itself when
// missing) with mode 0600, as the pipeline copies them.
inline JobManifest FillerJob(const std::string& output, const std::vector<int64_t>& sizes, bool encrypted) {
  std::filesystem::create_directories(output + "/ARCHIV");
  std::vector<PackageInfo> rows;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const int64_t index = static_cast<int64_t>(i) + 1;
    const std::string bytes = testing_support::Pattern(static_cast<size_t>(sizes[i]), static_cast<uint32_t>(index));
    rows.push_back(testing_support::RowFor(index, bytes, encrypted));
    rows.back().disc = 0;
    const std::string path = output + "/ARCHIV/" + rows.back().name;
    testing_support::WriteFile(path, bytes);
    ::chmod(path.c_str(), 0600);
  }
  JobManifest m = testing_support::JobFor(std::move(rows), encrypted);
  m.discs.clear();
  m.originalFileCount = 3 * static_cast<int64_t>(sizes.size());
  m.sourceBytes = 0;
  for (int64_t size : sizes) m.sourceBytes += size;
  return m;
}

// One change made through a TestStorage.
struct StorageOp {
  std::string op;  // "create", "mkdir", "rename", "remove", "rmdir", "rmtree", "syncdir", "write", "sync", "close"
  std::string path;
  std::string to;  // the target of a rename
};

// The real file system, with every change recorded; change number `failAt`
// (counted from 1, 0 for none) fails with ENOSPC instead of being made, and
// `before` sees every change before it is made. With `flush` false the
// flushes are recorded but not made, for tests that repeat a preparation
// many times and do not cut the power.
class TestStorage final : public Storage {
 public:
  int64_t failAt = 0;
  bool flush = true;
  std::function<void(const StorageOp&)> before;
  std::vector<StorageOp> ops;

  Result<std::unique_ptr<StorageFile>> CreateExclusive(const std::string& path, mode_t mode) override {
    VL_TRY(Change({"create", path, ""}));
    auto file = VL_TRY(SystemStorage().CreateExclusive(path, mode));
    return std::unique_ptr<StorageFile>(new File(*this, std::move(file)));
  }
  Result<std::unique_ptr<StorageFile>> OpenOrCreate(const std::string& path, mode_t mode) override {
    VL_TRY(Change({"create", path, ""}));
    auto file = VL_TRY(SystemStorage().OpenOrCreate(path, mode));
    return std::unique_ptr<StorageFile>(new File(*this, std::move(file)));
  }
  Status MakeDirectory(const std::string& path, mode_t mode) override {
    VL_TRY(Change({"mkdir", path, ""}));
    return SystemStorage().MakeDirectory(path, mode);
  }
  Status Rename(const std::string& from, const std::string& to) override {
    VL_TRY(Change({"rename", from, to}));
    return SystemStorage().Rename(from, to);
  }
  Status RenameNoReplace(const std::string& from, const std::string& to) override {
    VL_TRY(Change({"rename", from, to}));
    return SystemStorage().RenameNoReplace(from, to);
  }
  Status RemoveFile(const std::string& path) override {
    VL_TRY(Change({"remove", path, ""}));
    return SystemStorage().RemoveFile(path);
  }
  Status RemoveDirectory(const std::string& path) override {
    VL_TRY(Change({"rmdir", path, ""}));
    return SystemStorage().RemoveDirectory(path);
  }
  Status RemoveTree(const std::string& path) override {
    VL_TRY(Change({"rmtree", path, ""}));
    return SystemStorage().RemoveTree(path);
  }
  Status SyncDirectory(const std::string& path) override {
    VL_TRY(Change({"syncdir", path, ""}));
    return flush ? SystemStorage().SyncDirectory(path) : Ok();
  }

  // The first entry made or changed by a recorded change (a new file or
  // folder, either end of a rename, a removal) whose folder was not flushed
  // afterwards, or a file closed without a flush since its last write;
  // empty when everything is durable.
  std::string FirstNotDurable() const {
    std::map<std::string, bool> fileSynced;  // path -> synced since last write
    for (size_t i = 0; i < ops.size(); ++i) {
      const StorageOp& o = ops[i];
      if (o.op == "write") fileSynced[o.path] = false;
      if (o.op == "sync") fileSynced[o.path] = true;
      if (o.op == "close" && !fileSynced[o.path]) return "closed unsynced: " + o.path;
      std::vector<std::string> folders;
      if (o.op == "create" || o.op == "mkdir" || o.op == "remove" || o.op == "rmdir" || o.op == "rmtree") {
        folders.push_back(ParentPath(o.path));
      }
      if (o.op == "create") fileSynced[o.path] = false;
      if (o.op == "rename") folders = {ParentPath(o.path), ParentPath(o.to)};
      for (const std::string& folder : folders) {
        bool synced = false;
        for (size_t j = i + 1; j < ops.size() && !synced; ++j) synced = ops[j].op == "syncdir" && ops[j].path == folder;
        if (!synced) return o.op + " " + o.path + " without a flush of " + folder;
      }
    }
    return "";
  }

 private:
  class File final : public StorageFile {
   public:
    File(TestStorage& owner, std::unique_ptr<StorageFile> file) : owner_(owner), file_(std::move(file)) {}
    Status Write(ConstByteSpan data) override {
      VL_TRY(owner_.Change({"write", file_->path(), ""}));
      return file_->Write(data);
    }
    Status Sync() override {
      VL_TRY(owner_.Change({"sync", file_->path(), ""}));
      return owner_.flush ? file_->Sync() : Ok();
    }
    Status Close() override {
      VL_TRY(owner_.Change({"close", file_->path(), ""}));
      return file_->Close();
    }
    const std::string& path() const override { return file_->path(); }

   private:
    TestStorage& owner_;
    std::unique_ptr<StorageFile> file_;
  };

  Status Change(StorageOp op) {
    if (before) before(op);
    ops.push_back(op);
    if (failAt > 0 && static_cast<int64_t>(ops.size()) == failAt) {
      return Fail(MakePathError(op.op == "write" ? "write" : op.op, op.path, ENOSPC));
    }
    return Ok();
  }
};

}  // namespace velloran::mediatest
