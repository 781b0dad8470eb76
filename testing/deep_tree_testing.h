// Test-only deep folder trees: far deeper than one system call can name,
// built one level at a time through descriptors, on a tmpfs where there is
// one. Shared by the tests of the folder walk and of the source scan.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace velloran::testing_support {

// Creates `levels` folders "d", each in the one before, below parent/top,
// one level at a time through descriptors: the whole path is far longer
// than the system lets a single call take.
inline void MakeDeepTree(const std::string& parent, const std::string& top, int levels) {
  ASSERT_EQ(::mkdir((parent + "/" + top).c_str(), 0700), 0);
  int fd = ::open((parent + "/" + top).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0700), 0) << i;
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0) << i;
    fd = next;
  }
  ::close(fd);
}

// Where deep trees are built: a tmpfs when there is one, because a disk
// mounted with online discard spends milliseconds on freeing each folder
// ("" is the system's temporary folder).
inline std::string DeepTreeParent() { return ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : ""; }

}  // namespace velloran::testing_support
