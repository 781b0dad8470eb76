// Hashing one file with cancellation.
#include "format/file_hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "format/ids.h"

namespace velloran {
namespace {

constexpr size_t kReadSize = 1 << 20;

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

Result<FileHash> HashFileContext(const Context& ctx, const std::string& path) {
  // O_NONBLOCK keeps a named pipe from blocking the open before its kind is
  // known; it changes nothing for the regular file that is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(PathErrorFromErrno("open", path));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail(PathErrorFromErrno("stat", path));
  if (!S_ISREG(st.st_mode)) return Fail("Očakáva sa bežný súbor");

  std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return Fail("sha256: initialization failed");
  std::vector<unsigned char> buf(kReadSize);
  FileHash result;
  while (true) {
    VL_TRY(ctx.Err());
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathErrorFromErrno("read", path));
    }
    if (n == 0) break;
    EVP_DigestUpdate(md.get(), buf.data(), static_cast<size_t>(n));
    result.size += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  result.digest = HexLower(ConstByteSpan(digest, len));
  return result;
}

}  // namespace velloran
