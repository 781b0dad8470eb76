// Test-only helpers of the creation screens: a small but complete recovery
// distribution, sparse files that make large selections cheap, and the
// count of open file descriptors that shows whether every plan was closed.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "format/program_asset.h"

namespace velloran::screenstest {

// Writes PROGRAM/, LICENSES/ and TOOLS/ with the files a distribution needs
// into `folder` and returns them as the assets the distribution lists.
inline std::vector<ProgramAsset> MakeDistribution(const std::string& folder) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"PROGRAM/VELLORAN-Linux.run", "#!/bin/sh\necho VELLORAN-Linux\n"},
      {"PROGRAM/VELLORAN-Windows.exe", "MZ VELLORAN-Windows"},
      {"LICENSES/LICENSE.txt", "licencia\n"},
      {"TOOLS/age-linux", "#!/bin/sh\necho age\n"},
  };
  std::vector<ProgramAsset> assets;
  for (const auto& [name, data] : files) {
    const std::string path = folder + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
    assets.push_back({name, path});
  }
  return assets;
}

// A file of `size` bytes that occupies no space on the disk.
inline void SparseFile(const std::string& path, int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, size) != 0) std::abort();
  ::close(fd);
}

// The number of file descriptors this process holds open.
inline int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

}  // namespace velloran::screenstest
