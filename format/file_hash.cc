// Hashing one file with cancellation, and hashing a reader's data.
#include "format/file_hash.h"

#include <memory>

#include "base/folder_handle.h"
#include "format/sha256_stream.h"

namespace velloran {
namespace {

constexpr size_t kReadSize = 1 << 20;

}  // namespace

Result<FileHash> HashReader(Reader& reader, ByteSpan buffer) {
  // Not zero-filled: every byte is read before it is used, and filling a
  // buffer of 1 MiB for every small file costs more than hashing it.
  std::unique_ptr<uint8_t[]> own;
  if (buffer.empty()) {
    own = std::make_unique_for_overwrite<uint8_t[]>(kReadSize);
    buffer = ByteSpan(own.get(), kReadSize);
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
