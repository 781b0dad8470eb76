// A folder handle over files and folders in memory, for the tests and fuzz
// targets of code that works below a folder handle: the same code runs on
// every system without touching a disc. It keeps the contract of the real
// handles (testing/folder_handle_conformance.h), with the same errno values:
// new files and folders are exclusive, an entry needs its folder, names
// that would leave the folder are refused, renames never replace; links do
// not exist.
#pragma once

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
    if (rel.empty()) return Ok();
    const std::string full = VL_TRY(Resolve(rel, "mkdirat"));
    for (size_t end = base_.empty() ? 0 : base_.size() + 1;; ++end) {
      end = full.find('/', end);
      const std::string prefix = full.substr(0, end);
      if (store_.files.contains(prefix)) return Fail(MakePathError("mkdirat", prefix, ENOTDIR));
      store_.folders.insert(prefix);
      if (end == std::string::npos) return Ok();
    }
  }
  Result<std::unique_ptr<HandleFile>> NewFile(std::string_view rel) const override {
    const std::string path = VL_TRY(ResolveEntry(rel, "openat"));
    if (IsEntry(path)) return Fail(MakePathError("openat", path, EEXIST));
    return std::unique_ptr<HandleFile>(new MemFile(&store_.files[path], std::string::npos, store_.corruptWrites.contains(path)));
  }
  Result<std::unique_ptr<HandleFile>> ExistingFile(std::string_view rel) const override {
    auto it = VL_TRY(FindFile(rel, "open"));
    auto limit = store_.unreadableFrom.find(it->first);
    return std::unique_ptr<HandleFile>(
        new MemFile(&it->second, limit == store_.unreadableFrom.end() ? std::string::npos : limit->second));
  }
  Result<std::unique_ptr<HandleFile>> ExistingFileForWriting(std::string_view rel) const override {
    auto it = VL_TRY(FindFile(rel, "openat"));
    auto limit = store_.unreadableFrom.find(it->first);
    return std::unique_ptr<HandleFile>(
        new MemFile(&it->second, limit == store_.unreadableFrom.end() ? std::string::npos : limit->second));
  }
  Status MakeFolder(std::string_view rel) const override {
    const std::string path = VL_TRY(ResolveEntry(rel, "mkdirat"));
    if (IsEntry(path)) return Fail(MakePathError("mkdirat", path, EEXIST));
    store_.folders.insert(path);
    return Ok();
  }
  Result<std::unique_ptr<FolderHandle>> OpenFolder(std::string_view rel) const override {
    if (rel.empty()) return std::unique_ptr<FolderHandle>(new MemFolder(store_, base_));
    const std::string path = VL_TRY(ResolveEntry(rel, "open"));
    if (store_.files.contains(path)) return Fail(MakePathError("open", path, ENOTDIR));
    if (!store_.folders.contains(path)) return Fail(MakePathError("open", path, ENOENT));
    return std::unique_ptr<FolderHandle>(new MemFolder(store_, path));
  }
  Result<bool> Exists(std::string_view rel) const override {
    if (rel.empty()) return true;
    auto path = ResolveEntry(rel, "fstatat");
    if (!path) {
      const PathError* p = AsError<PathError>(path.error());
      if (p && p->errnum == ENOENT) return false;
      return Fail(path.error());
    }
    return IsEntry(*path);
  }
  Status RenameNoReplace(std::string_view from, std::string_view to) const override {
    const std::string source = VL_TRY(ResolveEntry(from, "renameat"));
    const std::string target = VL_TRY(ResolveEntry(to, "renameat"));
    if (!IsEntry(source)) return Fail(MakePathError("renameat", source, ENOENT));
    if (IsEntry(target)) return Fail(MakePathError("renameat", source, EEXIST));
    if (target.starts_with(source + "/")) return Fail(MakePathError("renameat", source, EINVAL));
    MoveKeys(store_.files, source, target);
    MoveKeys(store_.folders, source, target);
    MoveKeys(store_.unreadableFrom, source, target);
    MoveKeys(store_.corruptWrites, source, target);
    return Ok();
  }
  Status Remove(std::string_view rel) const override {
    const std::string path = VL_TRY(ResolveEntry(rel, "unlinkat"));
    if (store_.files.erase(path) == 1) return Ok();
    if (!store_.folders.contains(path)) return Fail(MakePathError("unlinkat", path, ENOENT));
    if (HasEntriesBelow(path)) return Fail(MakePathError("unlinkat", path, ENOTEMPTY));
    store_.folders.erase(path);
    return Ok();
  }
  Status RemoveAll(std::string_view rel) const override {
    auto resolved = ResolveEntry(rel, "unlinkat");
    if (!resolved) {
      const PathError* p = AsError<PathError>(resolved.error());
      if (p && p->errnum == ENOENT) return Ok();
      return Fail(resolved.error());
    }
    const std::string& path = *resolved;
    std::erase_if(store_.files, [&](const auto& f) { return f.first == path || f.first.starts_with(path + "/"); });
    std::erase_if(store_.folders, [&](const std::string& f) { return f == path || f.starts_with(path + "/"); });
    return Ok();
  }
  Status Close() override { return Ok(); }

 private:
  bool IsEntry(const std::string& path) const { return store_.files.contains(path) || store_.folders.contains(path); }
  bool HasEntriesBelow(const std::string& path) const {
    const auto below = [&](const std::string& p) { return p.starts_with(path + "/"); };
    return std::any_of(store_.files.begin(), store_.files.end(), [&](const auto& f) { return below(f.first); }) ||
           std::any_of(store_.folders.begin(), store_.folders.end(), below);
  }

  // The full path of `rel`, refusing what the real handles refuse: an
  // absolute path or ".." (EXDEV), an empty or "." component (EINVAL).
  Result<std::string> Resolve(std::string_view rel, std::string_view op) const {
    const std::string full = Join(base_, rel);
    if (rel.starts_with('/')) return Fail(MakePathError(std::string(op), full, EXDEV));
    int errnum = rel.empty() ? EINVAL : 0;
    for (size_t start = 0; start <= rel.size() && errnum != EXDEV;) {
      const size_t end = std::min(rel.find('/', start), rel.size());
      const std::string_view part = rel.substr(start, end - start);
      if (part == "..") errnum = EXDEV;
      if (part.empty() || part == ".") errnum = errnum ? errnum : EINVAL;
      start = end + 1;
    }
    if (errnum != 0) return Fail(MakePathError(std::string(op), full, errnum));
    return full;
  }
  // The full path of the entry `rel`, whose folder exists (ENOENT when it
  // does not, ENOTDIR when a file is in the way).
  Result<std::string> ResolveEntry(std::string_view rel, std::string_view op) const {
    const std::string full = VL_TRY(Resolve(rel, op));
    for (size_t end = base_.empty() ? 0 : base_.size() + 1;; ++end) {
      end = full.find('/', end);
      if (end == std::string::npos) return full;
      const std::string prefix = full.substr(0, end);
      if (store_.files.contains(prefix)) return Fail(MakePathError(std::string(op), full, ENOTDIR));
      if (!store_.folders.contains(prefix)) return Fail(MakePathError(std::string(op), full, ENOENT));
    }
  }
  Result<std::map<std::string, std::string>::iterator> FindFile(std::string_view rel, std::string_view op) const {
    const std::string path = VL_TRY(ResolveEntry(rel, op));
    if (store_.folders.contains(path)) return Fail(MakePathError(std::string(op), path, EISDIR));
    auto it = store_.files.find(path);
    if (it == store_.files.end()) return Fail(MakePathError(std::string(op), path, ENOENT));
    return it;
  }
  // Renames the key `from` and every key below it to `to`, keeping the
  // values where they are (open files keep pointing at their data).
  template <class Container>
  static void MoveKeys(Container& c, const std::string& from, const std::string& to) {
    std::vector<std::string> keys;
    for (const auto& e : c) {
      const std::string& key = KeyOf(e);
      if (key == from || key.starts_with(from + "/")) keys.push_back(key);
    }
    for (const std::string& key : keys) {
      auto node = c.extract(key);
      node_key(node) = to + key.substr(from.size());
      c.insert(std::move(node));
    }
  }
  static const std::string& KeyOf(const std::string& key) { return key; }
  template <class V>
  static const std::string& KeyOf(const std::pair<const std::string, V>& e) {
    return e.first;
  }
  template <class Node>
  static std::string& node_key(Node& node) {
    if constexpr (requires { node.key(); }) {
      return node.key();
    } else {
      return node.value();
    }
  }

  Store& store_;
  std::string base_;
};

}  // namespace velloran::testing_support
