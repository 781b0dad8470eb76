// The SHA-256 of a regular file, read in 1 MiB steps with the operation's
// cancellation tested before every read.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace velloran {

struct FileHash {
  std::string digest;  // 64 lower-case hexadecimal digits
  int64_t size = 0;    // bytes read
};

Result<FileHash> HashFileContext(const Context& ctx, const std::string& path);

}  // namespace velloran
