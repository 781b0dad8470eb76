// The SHA-256 and size of a regular file, read in 1 MiB steps with the
// operation's cancellation tested before every read, and of whatever a
// reader yields: every engine that proves data against a recorded digest
// reads it through HashReader.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace velloran {

struct FileHash {
  std::string digest;  // 64 lower-case hexadecimal digits
  int64_t size = 0;    // bytes read
};

Result<FileHash> HashFileContext(const Context& ctx, const std::string& path);

// Reads `reader` to its end through `buffer` (a 1 MiB buffer of its own when
// `buffer` is empty) and returns the digest and count of all it yielded. The
// first failed read ends it with that error. Cancellation and progress are
// the reader's business (wrap it in an OperationReader).
Result<FileHash> HashReader(Reader& reader, ByteSpan buffer = {});

}  // namespace velloran
