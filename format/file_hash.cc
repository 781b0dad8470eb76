// Hashing one file with cancellation, and hashing a reader's data.
#include "format/file_hash.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "base/confined_dir.h"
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
  // O_NONBLOCK keeps a named pipe from blocking the open before its kind is
  // known; it changes nothing for the regular file that is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(PathErrorFromErrno("open", path));
  File file(fd, path);
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail(PathErrorFromErrno("stat", path));
  if (!S_ISREG(st.st_mode)) return Fail("Očakáva sa bežný súbor");
  OperationReader reader(ctx, file);
  return HashReader(reader);
}

}  // namespace velloran
