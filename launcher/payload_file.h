// Where the runtime payload lies in the launcher's own file.
//
// The distributed file is the launcher program with the gzip-compressed
// payload appended: the payload begins where the program's ELF image ends
// (the furthest of its headers, segments and sections) and runs to the end
// of the file. Appending keeps the program itself free of a 100 MB array,
// lets a build attach any payload to an already linked launcher, and needs
// no marker that could be forged inside the payload.
#pragma once

#include <cstdint>
#include <string>

#include "base/posix/confined_dir.h"
#include "base/error.h"
#include "base/io.h"

namespace velloran {

struct PayloadSpan {
  int64_t offset = 0;
  int64_t size = 0;
};

// The payload of `file` (an ELF program, opened for reading). Fails with
// "runtime payload: PATH: ..." when the file is no 64-bit little-endian ELF
// program or nothing follows its image.
Result<PayloadSpan> FindPayload(const File& file);

// Reads `span` of an open file with pread, so that nothing else moves its
// offset.
class SpanReader final : public Reader {
 public:
  SpanReader(const File& file, PayloadSpan span) : file_(file), next_(span.offset), end_(span.offset + span.size) {}
  Result<size_t> Read(ByteSpan buf) override;

 private:
  const File& file_;
  int64_t next_;
  int64_t end_;
};

// The launcher's own file, opened through /proc/self/exe so that it is the
// very file that runs, wherever and under whatever name it was started.
Result<File> OpenOwnFile();
// The absolute path of that file with every link resolved.
Result<std::string> OwnPath();

}  // namespace velloran
