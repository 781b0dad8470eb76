// A folder handle over files and folders in memory, for the tests and fuzz
// targets of code that works below a folder handle: the same code runs on
// every system without touching a disc. New files are exclusive, missing
// ones fail with ENOENT, as the real handles do; links do not exist.
#pragma once

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/folder_handle.h"

namespace velloran::testing_support {

// Files and folders in memory, keyed by their full path ("" is the root).
struct Store {
  std::map<std::string, std::string> files;
  std::set<std::string> folders = {""};
  // Files that cannot be read from this offset on (EIO), like a damaged
  // stretch of a disc.
  std::map<std::string, size_t> unreadableFrom;
  // Files whose every write stores its first byte flipped, like a faulty
  // medium.
  std::set<std::string> corruptWrites;
};

inline std::string Join(const std::string& base, std::string_view rel) {
  return base.empty() ? std::string(rel) : base + "/" + std::string(rel);
}

class MemFile : public HandleFile {
 public:
  explicit MemFile(std::string* data, size_t unreadableFrom = std::string::npos, bool corruptWrites = false)
      : data_(data), unreadableFrom_(unreadableFrom), corruptWrites_(corruptWrites) {}
  Result<size_t> Read(ByteSpan buf) override {
    if (pos_ >= unreadableFrom_) return Fail(MakePathError("read", "memory", EIO));
    if (pos_ >= data_->size()) return size_t{0};
    const size_t n = std::min({buf.size(), data_->size() - pos_, unreadableFrom_ - pos_});
    std::copy_n(data_->data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }
  Status Write(ConstByteSpan data) override {
    if (data_->size() < pos_ + data.size()) data_->resize(pos_ + data.size());
    std::copy(data.begin(), data.end(), data_->begin() + static_cast<ptrdiff_t>(pos_));
    if (corruptWrites_ && !data.empty()) (*data_)[pos_] ^= 1;
    pos_ += data.size();
    return Ok();
  }
  Status Seek(int64_t offset) override {
    pos_ = static_cast<size_t>(offset);
    return Ok();
  }
  Status Sync() override { return Ok(); }
  Status Close() override { return Ok(); }

 private:
  std::string* data_;
  size_t unreadableFrom_;
  bool corruptWrites_;
  size_t pos_ = 0;
};

class MemFolder : public FolderHandle {
 public:
  MemFolder(Store& store, std::string base) : store_(store), base_(std::move(base)) {}
  Status MakeFolders(std::string_view rel) const override {
    std::string path = base_;
    size_t start = 0;
    for (;;) {
      const size_t end = rel.find('/', start);
      path = Join(path, rel.substr(start, end == rel.npos ? rel.npos : end - start));
      store_.folders.insert(path);
      if (end == rel.npos) return Ok();
      start = end + 1;
    }
  }
  Result<std::unique_ptr<HandleFile>> NewFile(std::string_view rel) const override {
    const std::string path = Join(base_, rel);
    if (store_.files.contains(path)) return Fail(MakePathError("openat", path, EEXIST));
    return std::unique_ptr<HandleFile>(new MemFile(&store_.files[path], std::string::npos, store_.corruptWrites.contains(path)));
  }
  Result<std::unique_ptr<HandleFile>> ExistingFile(std::string_view rel) const override {
    auto it = store_.files.find(Join(base_, rel));
    if (it == store_.files.end()) return Fail(MakePathError("open", Join(base_, rel), ENOENT));
    auto limit = store_.unreadableFrom.find(it->first);
    return std::unique_ptr<HandleFile>(
        new MemFile(&it->second, limit == store_.unreadableFrom.end() ? std::string::npos : limit->second));
  }
  Result<std::unique_ptr<HandleFile>> ExistingFileForWriting(std::string_view rel) const override {
    return ExistingFile(rel);
  }
  Status MakeFolder(std::string_view rel) const override {
    if (!store_.folders.insert(Join(base_, rel)).second) return Fail(MakePathError("mkdirat", Join(base_, rel), EEXIST));
    return Ok();
  }
  Result<std::unique_ptr<FolderHandle>> OpenFolder(std::string_view rel) const override {
    return std::unique_ptr<FolderHandle>(new MemFolder(store_, Join(base_, rel)));
  }
  Result<bool> Exists(std::string_view rel) const override {
    return store_.files.contains(Join(base_, rel)) || store_.folders.contains(Join(base_, rel));
  }
  Status RenameNoReplace(std::string_view, std::string_view) const override { return Fail("not used"); }
  Status Remove(std::string_view rel) const override {
    if (store_.files.erase(Join(base_, rel)) == 0) return Fail(MakePathError("unlinkat", Join(base_, rel), ENOENT));
    return Ok();
  }
  Status RemoveAll(std::string_view rel) const override {
    const std::string path = Join(base_, rel);
    std::erase_if(store_.files, [&](const auto& f) { return f.first.starts_with(path + "/"); });
    std::erase_if(store_.folders, [&](const std::string& f) { return f == path || f.starts_with(path + "/"); });
    return Ok();
  }
  Status Close() override { return Ok(); }

 private:
  Store& store_;
  std::string base_;
};

}  // namespace velloran::testing_support
