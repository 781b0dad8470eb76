// Verified copies, disc checksum lists and the copy of a disc folder to a
// further set.
#include "format/verified_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "base/confined_dir.h"
#include "base/io.h"
#include "base/paths.h"
#include "format/file_hash.h"
#include "format/metadata_io.h"
#include "format/sha256_stream.h"

namespace velloran {
namespace {

constexpr size_t kCopyBuffer = 1 << 20;

// The length test comes first because the sizes are unsigned: with a suffix longer than `s` the
// subtraction would wrap around.
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Creates `path` and every missing folder above it with mode 0700; folders
// that already exist are kept.
Status MakeFolders(const std::string& path) {
  std::string prefix;
  size_t pos = 0;
  // For "/a/b" the prefixes are "" (skipped), "/a" and "/a/b". The bound is `<=` so that the last
  // component, which no slash ends, is reached; pos then becomes size + 1 and the loop stops. A
  // doubled or trailing slash gives a prefix ending in "/", which is skipped as already handled.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    prefix = path.substr(0, slash);
    pos = slash + 1;
    if (prefix.empty() || prefix.back() == '/') continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return Fail(PathErrorFromErrno("mkdir", prefix));
    struct stat st;
    // EEXIST is also given for a file of that name. stat follows links, so a link to a folder
    // passes as a folder.
    if (::stat(prefix.c_str(), &st) != 0) return Fail(PathErrorFromErrno("stat", prefix));
    if (!S_ISDIR(st.st_mode)) return Fail(MakePathError("mkdir", prefix, ENOTDIR));
  }
  return Ok();
}

}  // namespace

mode_t DiscFileMode(std::string_view rel) {
  // The suffix is tested on the whole path, "age-linux" on the last component only, so both match
  // in subfolders too.
  return EndsWith(rel, ".run") || BaseName(rel) == "age-linux" ? 0700 : 0600;
}

Status CopyVerified(const Context& ctx, const std::string& source, const std::string& target, mode_t mode) {
  // O_NONBLOCK keeps a named pipe from blocking the open before its kind is
  // known; it changes nothing for a regular file.
  int sfd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (sfd < 0) return Fail(PathErrorFromErrno("open", source));
  File src(sfd, source);  // closed on every way out
  // Kind and size are taken from the open descriptor, so they describe the very file that is read
  // below.
  struct stat st = VL_TRY(src.Stat());
  if (!S_ISREG(st.st_mode)) return Fail("Zdroj distribúcie nie je bežný súbor");

  // O_EXCL turns an existing target into an error, so nothing is overwritten.
  int tfd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (tfd < 0) return Fail(PathErrorFromErrno("open", target));
  File dst(tfd, target);

  // The first failure is kept instead of returned, so that the sync and close below still run and
  // their errors are reported with it.
  std::optional<Error> copyErr;
  // The umask may have narrowed the mode the file was created with.
  if (::fchmod(tfd, mode) != 0) copyErr = PathErrorFromErrno("chmod", target);

  Sha256Stream sha;
  int64_t copied = 0;
  if (!copyErr) {
    OperationReader reader(ctx, src);
    std::vector<uint8_t> buf(kCopyBuffer);
    while (true) {
      Result<size_t> n = reader.Read(buf);
      if (!n) {
        copyErr = n.error();
        break;
      }
      if (*n == 0) break;
      ConstByteSpan chunk(buf.data(), *n);
      if (Status w = dst.Write(chunk); !w) {
        copyErr = w.error();
        break;
      }
      // Hashes the same memory that was just written, so the digest stands for the bytes read from
      // the source.
      sha.Update(chunk);
      copied += static_cast<int64_t>(*n);
    }
  }
  std::optional<Error> syncErr = ErrorOf(dst.Sync());
  std::optional<Error> closeErr = ErrorOf(dst.Close());
  VL_TRY(JoinStatus({copyErr, syncErr, closeErr}));

  // st_size dates from before the first read; a source that grew or shrank during the copy is
  // caught here.
  if (copied != st.st_size) return Fail("Distribučný súbor sa počas kopírovania zmenil");
  const std::string digest = sha.Finish();
  FileHash back = VL_TRY(HashFileContext(ctx, target));
  if (back.size != copied || back.digest != digest) return Fail("Kontrola skopírovaného programu zlyhala");
  return Ok();
}

Result<int64_t> ChecksumDirectory(const Context& ctx, const std::string& folder) {
  ConfinedDir dir = VL_TRY(ConfinedDir::Open(folder));
  std::vector<std::string> files;
  VL_TRY(dir.Walk("", [&](const std::string& rel, const struct stat& st) -> Status {
    if (S_ISDIR(st.st_mode)) return Ok();
    if (!S_ISREG(st.st_mode)) return Fail("Neplatná položka v pripravenom disku");
    // `rel` is the whole relative path, so only a list in the folder's root is left out; one in a
    // subfolder is hashed like other files.
    if (rel != kChecksumFileName) files.push_back(rel);
    return Ok();
  }));
  // std::string compares its characters as unsigned bytes.
  std::sort(files.begin(), files.end());

  std::string list;
  int64_t total = 0;
  for (const std::string& rel : files) {
    FileHash h = VL_TRY(HashFileContext(ctx, JoinPath(folder, rel)));
    // Counts the bytes actually hashed. A single 10-byte "a.txt" gives a list line of 64 + 2 + 5 +
    // 1 = 72 bytes, so 82 is returned.
    total += h.size;
    list += h.digest;
    list += "  ";
    list += rel;
    list += '\n';
  }
  // Written only after every file has been hashed, so an earlier failure leaves no partial list.
  VL_TRY(WriteSynced(JoinPath(folder, kChecksumFileName), list, 0600));
  return total + static_cast<int64_t>(list.size());
}

Status CopyDisc(const Context& ctx, const std::string& source, const std::string& target) {
  // Opened before any folder is made, so a source that cannot be opened leaves no target behind.
  ConfinedDir src = VL_TRY(ConfinedDir::Open(source));
  VL_TRY(ctx.Err());
  VL_TRY(MakeFolders(target));
  ConfinedDir dst = VL_TRY(ConfinedDir::Open(target));
  return src.Walk("", [&](const std::string& rel, const struct stat& st) -> Status {
    VL_TRY(ctx.Err());
    const bool left = rel == kMediumFileName || rel == kChecksumFileName;
    if (S_ISDIR(st.st_mode)) {
      if (left) return Fail(SkipDir());
      // The empty path is the disc folder itself, which MakeFolders has already created.
      return rel.empty() ? Ok() : dst.Mkdir(rel, 0700);
    }
    // Tested before the kind, so an entry with one of these names is left out even if it is a
    // link.
    if (left) return Ok();
    if (!S_ISREG(st.st_mode)) return Fail("Neplatná položka pri príprave ďalšej sady");
    return CopyVerified(ctx, JoinPath(source, rel), JoinPath(target, rel), DiscFileMode(rel));
  });
}

}  // namespace velloran
