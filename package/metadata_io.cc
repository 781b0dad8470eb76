// Bounded reading and durable exclusive writing of metadata files.
#include "package/metadata_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/destination_failure.h"
#include "base/format.h"
#include "base/io.h"
#include "base/paths.h"
#include "base/posix/confined_dir.h"

namespace velloran {
namespace {

// Reads metadata files within a size limit and creates files and folders so that they outlast a
// power cut. Reading checks the path first and the opened descriptor again. SaveEncoded ends in
// WriteSynced, and MakeFolders calls MakeFolder for each missing level; changes go through the
// Storage, while the queries ask the kernel directly.
const char kBadMetadataFile[] = "Neplatný typ alebo veľkosť súboru metadát";

}  // namespace

Result<std::string> ReadBoundedFile(const std::string& path, int64_t limit) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Fail(PathErrorFromErrno("lstat", path));
  // lstat reports a link as a link, so it fails the regular-file test here.
  if (!S_ISREG(st.st_mode) || st.st_size > limit) return Fail(kBadMetadataFile);
  // O_NOFOLLOW and O_NONBLOCK keep a path swapped for a link or a pipe after
  // the query from being followed or from blocking; fstat re-checks the kind.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // O_NOFOLLOW turns a link swapped in after lstat into ELOOP, which gets the same answer as a
    // link seen earlier.
    if (errno == ELOOP) return Fail(kBadMetadataFile);
    return Fail(PathErrorFromErrno("open", path));
  }
  File file(fd, path);  // closed on every way out
  st = VL_TRY(file.Stat());
  if (!S_ISREG(st.st_mode)) return Fail(kBadMetadataFile);
  // The limit holds during the read too, since the file may have grown after the size was queried.
  Result<std::string> data = ReadAtMost(file, limit, st.st_size);
  if (!data && IsError(data.error(), ReadLimitExceeded())) return Fail("Metadáta prekračujú limit");
  return data;
}

Status MakeFolder(Storage& storage, const std::string& path) {
  VL_TRY(storage.MakeDirectory(path, 0700));
  return storage.SyncDirectory(ParentPath(path));
}

Status MakeFolders(Storage& storage, const std::string& path) {
  size_t pos = 0;
  // Walks the prefixes from the top down, so each parent exists before its child. "/a//b" yields
  // "", "/a", "/a/" and "/a//b"; the first and third are skipped, as is the one a trailing slash
  // leaves.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    const std::string prefix = path.substr(0, slash);
    pos = slash + 1;
    if (prefix.empty() || prefix.back() == '/') continue;
    struct stat st;
    if (::stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Fail(DestinationFailure(MakePathError("mkdir", prefix, ENOTDIR)));
      continue;
    }
    // Only a missing entry may be created; another failure, such as a denied search, ends the
    // walk.
    if (errno != ENOENT) return Fail(PathErrorFromErrno("stat", prefix));
    VL_TRY(MakeFolder(storage, prefix));
  }
  return Ok();
}

Status WriteSynced(Storage& storage, const std::string& path, std::string_view data, mode_t mode) {
  // The content is flushed before the folder entry that names it.
  VL_TRY(WriteFileSynced(storage, path, data, mode));
  return storage.SyncDirectory(ParentPath(path));
}

Status WriteSynced(const std::string& path, std::string_view data, mode_t mode) {
  return WriteSynced(SystemStorage(), path, data, mode);
}

namespace json_detail {

Status SaveEncoded(Storage& storage, const std::string& path, Result<std::string> encoded, int64_t limit) {
  if (!encoded) return Fail(encoded.error());
  std::string data = std::move(*encoded);
  data += '\n';
  // A negative limit means none. The line feed counts: with a limit of 10, ten bytes of JSON make
  // 11 and are refused before a file is created.
  if (limit >= 0 && static_cast<int64_t>(data.size()) > limit) {
    return Fail(Errorf(
        "Protokol má %d bajtov a prekračuje webový limit %d bajtov. Údaje sa nesmú orezať; kontaktujte KAVERO s.r.o.",
        data.size(), limit));
  }
  return WriteSynced(storage, path, data, 0600);
}

}  // namespace json_detail
}  // namespace velloran
