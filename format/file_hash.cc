// Hashing one file with cancellation, and hashing a reader's data.
#include "format/file_hash.h"

#include <vector>

#include "base/folder_handle.h"
#include "format/sha256_stream.h"

namespace velloran {
namespace {

constexpr size_t kReadSize = 1 << 20;

}  // namespace

Result<FileHash> HashReader(Reader& reader, ByteSpan buffer) {
  std::vector<uint8_t> own;
  if (buffer.empty()) {
    own.resize(kReadSize);
    buffer = own;
  }
  Sha256Stream sha;
  FileHash result;
  for (;;) {
    size_t n = VL_TRY(reader.Read(buffer));
    if (n == 0) break;
    sha.Update(ConstByteSpan(buffer.data(), n));
    result.size += static_cast<int64_t>(n);
  }
  result.digest = sha.Finish();
  return result;
}

Result<FileHash> HashFileContext(const Context& ctx, const std::string& path) {
  OpenedFile opened = VL_TRY(OpenForReading(path));
  if (!opened.regular) return Fail("Očakáva sa bežný súbor");
  OperationReader reader(ctx, *opened.file);
  return HashReader(reader);
}

}  // namespace velloran
