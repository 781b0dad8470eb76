// Copies with proof and checksum lists of disc folders.
//
// Everything that goes onto a disc is copied so that the copy is read back
// and its SHA-256 compared with what was read from the source, and every
// disc folder carries "SHA256SUMS.txt", the list of the SHA-256 of all its
// files in the text form that `sha256sum -c` reads from the folder's root.
// No line of a list rests on a single read: a digest already proven by two
// independent reads of the very file (a package written and read back, a
// copy and its read-back) is taken as it is once the file still has the
// proven size; any other file is read for the list and must equal the digest
// known from elsewhere (the bytes written from memory).
// Every change goes through the Storage given; when an operation returns,
// what it created is on the device, names included (the folders that hold
// new entries are flushed).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <map>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/storage.h"
#include "format/checksum_list.h"

namespace velloran {

inline constexpr std::string_view kMediumFileName = "medium.json";

// The mode of a file copied onto a disc: the Linux programs ("….run" and
// the age tool "age-linux") are executable by the owner, the rest is not.
// `rel` is the file's path relative to the disc folder.
mode_t DiscFileMode(std::string_view rel);

// Copies the regular file `source` to the new file `target` (created
// exclusively with exactly `mode`), flushes it to the device and proves the
// copy by reading it back. A failed copy leaves the target as far as it got.
// `digest`, when given, receives the SHA-256 text that both the copy and its
// read-back gave, and `size` the number of bytes copied.
Status CopyVerified(const Context& ctx, Storage& storage, const std::string& source, const std::string& target,
                    mode_t mode, std::string* digest = nullptr, int64_t* size = nullptr);
Status CopyVerified(const Context& ctx, const std::string& source, const std::string& target, mode_t mode);

// Writes SHA256SUMS.txt of the disc folder `folder` (which must not hold
// one yet) and returns the folder's total size in bytes, the new list
// included. Links and special files in the folder are refused.
Result<int64_t> ChecksumDirectory(const Context& ctx, Storage& storage, const std::string& folder);
Result<int64_t> ChecksumDirectory(const Context& ctx, const std::string& folder);

// The SHA-256 that a file of a disc folder must have, known from something
// other than the list's own read of the file: the job manifest for a
// package, the verified copy for a distribution file, the bytes written for
// a file made from memory.
struct KnownDigest {
  std::string sha256;
  // The file's size when `sha256` is already proven by two independent
  // reads of this very file (a package written and read back, a copy whose
  // source and read-back agreed): the file is then not read again, only its
  // size is checked. -1 for a digest known from memory only (README.txt,
  // manifest.json, medium.json, SHA256SUMS.txt), whose file is read once
  // more and must give it.
  int64_t provenSize = -1;

  bool proven() const { return provenSize >= 0; }
  bool operator==(const KnownDigest&) const = default;
};

// Known digests by path relative to the disc folder.
using KnownDigests = std::map<std::string, KnownDigest>;

// A file of a prepared disc folder that has no known digest, whose digest
// as read differs from the known one, or whose size differs from the proven
// one. `path` is relative to the disc folder.
class DiscFileMismatch : public ErrorDetail {
 public:
  explicit DiscFileMismatch(std::string path) : path(std::move(path)) {}
  std::string path;
};

// The SHA-256 and size of the regular file `rel` of `folder`, whose lstat
// is `st`, confirmed against `known`: a proven digest is taken when the file
// has its proven size, any other file is read (testing cancellation) and
// must give its known digest. A file without a known digest, or one that
// does not match, fails with an error carrying DiscFileMismatch.
struct ConfirmedFile {
  std::string sha256;
  int64_t size = 0;
};
Result<ConfirmedFile> ConfirmKnownFile(const Context& ctx, const std::string& folder, const std::string& rel,
                                       const struct stat& st, const KnownDigests& known);

// ChecksumDirectory whose every line is confirmed by ConfirmKnownFile: a
// file not in `known` or not matching it stops it with an error carrying
// DiscFileMismatch, and no list is written. So no line of the list rests on
// a single read. `listDigest`, when given, receives the SHA-256 of the list
// as written.
Result<int64_t> ChecksumDirectory(const Context& ctx, Storage& storage, const std::string& folder,
                                  const KnownDigests& known, std::string* listDigest = nullptr);

// Copies the disc folder `source` of the first set to `target` for a
// further set, leaving out its medium.json and SHA256SUMS.txt, every file
// with CopyVerified. `target` and any missing parent folders are created
// with mode 0700. `copied`, when given, receives the proven digest and size
// of every copied file by its relative path.
Status CopyDisc(const Context& ctx, Storage& storage, const std::string& source, const std::string& target,
                KnownDigests* copied = nullptr);
Status CopyDisc(const Context& ctx, const std::string& source, const std::string& target);

}  // namespace velloran
