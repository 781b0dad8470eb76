// The check of an older archive against its SHA-256 side file.
#include "restore/legacy_checksum.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "base/io.h"
#include "base/paths.h"
#include "format/file_hash.h"

namespace velloran {
namespace {

// Compares an archive's SHA-256 with the one recorded in a text file beside it. The side file is
// located, read under a size cap and parsed strictly before the archive is hashed, so a malformed
// record is refused without the long read. The recorded digest is brought to lower case, because
// it is compared with the computed one as text. Hashing moves the archive's file offset, so a
// match ends by rewinding it for the caller.
constexpr size_t kDigestHexBytes = 64;

Error NotRegularSideFile() { return Error("Chybný vonkajší súčet: .sha256 musí byť bežný súbor"); }
Error InvalidSideFile() { return Error("Chybný vonkajší súčet: neplatný súbor .sha256"); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digest text in lower case, or empty when `hex` is not 64 hexadecimal
// digits.
std::string LowerDigest(std::string_view hex) {
  std::string out;
  for (char c : hex) {
    int v = HexValue(c);
    if (v < 0) return {};
    out += "0123456789abcdef"[v];
  }
  return out;
}

}  // namespace

Result<bool> VerifyExternalChecksum(const Context& ctx, File& archiveFile, const std::string& archivePath,
                                    const ProgressFunc& progress) {
  const std::string sidePath = archivePath + std::string(kSideFileSuffix);
  struct stat st;
  // lstat does not follow links, so a symbolic link, even a dangling one, is refused below and
  // does not count as an absent side file.
  if (::lstat(sidePath.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return Fail(PathErrorFromErrno("lstat", sidePath));
  }
  if (!S_ISREG(st.st_mode)) return Fail(NotRegularSideFile());

  // Never through a link swapped in after the query, and never blocking on
  // a FIFO put there.
  int fd = ::open(sidePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // The side file may vanish after the lstat; that still counts as absent.
    if (errno == ENOENT) return false;
    if (errno == ELOOP) return Fail(NotRegularSideFile());
    return Fail(PathErrorFromErrno("open", sidePath));
  }
  File side(fd, sidePath);
  struct stat opened = VL_TRY(side.Stat());
  if (!S_ISREG(opened.st_mode) || opened.st_size > kMaxSideFileBytes) return Fail(InvalidSideFile());
  // One byte beyond the limit, so a file that grew after Stat shows up as 4097 bytes and fails the
  // size test below.
  std::string data(kMaxSideFileBytes + 1, '\0');
  size_t got = VL_TRY(ReadFull(side, ByteSpan(reinterpret_cast<uint8_t*>(data.data()), data.size())));
  data.resize(got);
  (void)side.Close();  // read only and read in full: closing loses nothing

  std::string_view line = data;
  // At most one line ending is dropped, with CRLF tried first: the other way round, its CR would
  // stay attached to the name.
  if (line.ends_with("\r\n")) {
    line.remove_suffix(2);
  } else if (line.ends_with('\n')) {
    line.remove_suffix(1);
  }
  // The length test must come before the indexing: more than 66 characters means that positions 64
  // and 65 exist and the name is not empty.
  bool wellFormed = data.size() <= static_cast<size_t>(kMaxSideFileBytes) && line.size() > kDigestHexBytes + 2 &&
                    line[kDigestHexBytes] == ' ' && line[kDigestHexBytes + 1] == ' ' &&
                    line.substr(kDigestHexBytes + 2) == BaseName(archivePath) &&
                    line.find_first_of("\r\n") == std::string_view::npos;
  if (!wellFormed) {
    return Fail("Chybný záznam .sha256: očakávam jeden SHA-256, dve medzery a názov archívu");
  }
  std::string expected = LowerDigest(line.substr(0, kDigestHexBytes));
  if (expected.empty()) return Fail("Chybný záznam .sha256: neplatný SHA-256");

  struct stat archive = VL_TRY(archiveFile.Stat());
  const int64_t total = archive.st_size;
  int64_t done = 0;
  OperationReader reader(ctx, archiveFile, [&](size_t n) {
    done += static_cast<int64_t>(n);
    Report(progress, {std::string(kProgressVerifyingEncrypted), "", done, total});
  });
  Report(progress, {std::string(kProgressVerifyingEncrypted), "", 0, total});
  FileHash hash = VL_TRY(HashReader(reader));
  if (hash.digest != expected) {
    return Fail("Vonkajší SHA-256 nesúhlasí. Archív je poškodený alebo súbor .sha256 patrí inému archívu");
  }
  if (::lseek(archiveFile.fd(), 0, SEEK_SET) != 0) return Fail(PathErrorFromErrno("seek", archiveFile.path()));
  return true;
}

}  // namespace velloran
