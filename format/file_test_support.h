// Test-only file helpers shared by the tests of every folder: a temporary
// folder removed after the test, small file readers and writers, and a
// private tmpfs (in a mount namespace of the test process alone) to provoke
// failures of the storage that a root test cannot provoke with permissions.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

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
