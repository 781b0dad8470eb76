// Test support for the dialog layer and the flows above it: stand-in
// programs placed first on PATH and the files they leave behind.
//
// A stand-in is a shell script that takes the place of an outside program
// (zenity, xdg-open) so that tests see exactly which arguments and input
// the program receives and can choose what it answers.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "format/file_test_support.h"

namespace velloran::testing_support {

// Waits until `path` exists and is not empty (for children that run
// detached); returns whether it appeared.
inline bool WaitForFile(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  struct stat st;
  while (std::chrono::steady_clock::now() < end) {
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The NUL-terminated fields of a file written by `printf '%s\0' "$@"`.
inline std::vector<std::string> SplitNul(const std::string& data) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\0') {
      fields.push_back(data.substr(start, i - start));
      start = i + 1;
    }
  }
  return fields;
}

// Writes the stand-in `name` into `folder`: a /bin/sh script in which $D is
// that folder, followed by `body`.
inline std::string InstallStandIn(const std::string& folder, const std::string& name,
                                  const std::string& body) {
  std::string path = folder + "/" + name;
  WriteFile(path, "#!/bin/sh\nD='" + folder + "'\n" + body, 0755);
  return path;
}

// Sets PATH (or prepends to it) for the lifetime of the object.
class PathOverride {
 public:
  PathOverride(const std::string& folder, bool keepRest) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    std::string value = folder;
    if (keepRest && had_) value += ":" + saved_;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathOverride() {
    if (had_) {
      ::setenv("PATH", saved_.c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  PathOverride(const PathOverride&) = delete;
  PathOverride& operator=(const PathOverride&) = delete;

 private:
  bool had_ = false;
  std::string saved_;
};

}  // namespace velloran::testing_support
