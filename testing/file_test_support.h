// Test-only file helpers shared by the tests of every folder: a temporary
// folder removed after the test, small file readers and writers, listings
// of a folder and of a whole tree to compare with what a test expects,
// sparse files, the count of open descriptors, and a
// private tmpfs (in a mount namespace of the test process alone) to provoke
// failures of the storage that a root test cannot provoke with permissions.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velloran::testing_support {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velloran-test-XXXXXX";
    char* made = ::mkdtemp(tmpl.data());
    if (made == nullptr) std::abort();
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes `data` to `path`, replacing what was there; with `mode`, the file
// then gets that mode.
inline void WriteFile(const std::string& path, const std::string& data, std::optional<mode_t> mode = std::nullopt) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
  }
  if (mode) ::chmod(path.c_str(), *mode);
}

// The bytes of `path`; "" for what cannot be read (a missing file, a
// folder).
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The names of the entries in `dir`, sorted; none when it cannot be listed.
inline std::vector<std::string> EntryNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every entry below `root` by its path relative to `root`: "link" for a
// symbolic link, `folderMark` for a folder, else the file's bytes.
inline std::map<std::string, std::string> ListTree(const std::string& root, const std::string& folderMark = "dir") {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    out[std::filesystem::relative(e.path(), root).string()] =
        e.is_symlink() ? "link" : e.is_directory() ? folderMark : ReadFile(e.path());
  }
  return out;
}

// A file of `size` bytes that occupies no space on the disk, so that a
// selection of hundreds of gigabytes costs nothing to make.
inline void SparseFile(const std::string& path, int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, size) != 0) std::abort();
  ::close(fd);
}

// The number of file descriptors this process holds open: the same before
// and after an operation when it released every handle it opened.
inline int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Whether this process may mount file systems of its own: it then moves into
// a private mount namespace once, so that nothing it mounts is seen outside.
inline bool PrivateMountsAvailable() {
  static const bool available = [] {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  return available;
}

// Mounts a tmpfs of `bytes` at the existing folder `dir`.
inline bool MountSmallTmpfs(const std::string& dir, size_t bytes) {
  if (!PrivateMountsAvailable()) return false;
  std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

inline bool RemountReadOnly(const std::string& dir) {
  return ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

inline void Unmount(const std::string& dir) { ::umount2(dir.c_str(), MNT_DETACH); }

}  // namespace velloran::testing_support
