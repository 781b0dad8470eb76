// Copies with proof and checksum lists of disc folders.
//
// Everything that goes onto a disc is copied so that the copy is read back
// and its SHA-256 compared with what was read from the source, and every
// disc folder carries "SHA256SUMS.txt", the list of the SHA-256 of all its
// files in the text form that `sha256sum -c` reads from the folder's root.
// Every change goes through the Storage given; when an operation returns,
// what it created is on the device, names included (the folders that hold
// new entries are flushed).
#pragma once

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
// read-back gave.
Status CopyVerified(const Context& ctx, Storage& storage, const std::string& source, const std::string& target,
                    mode_t mode, std::string* digest = nullptr);
Status CopyVerified(const Context& ctx, const std::string& source, const std::string& target, mode_t mode);

// Writes SHA256SUMS.txt of the disc folder `folder` (which must not hold
// one yet) and returns the folder's total size in bytes, the new list
// included. Links and special files in the folder are refused.
Result<int64_t> ChecksumDirectory(const Context& ctx, Storage& storage, const std::string& folder);
Result<int64_t> ChecksumDirectory(const Context& ctx, const std::string& folder);

// The SHA-256 texts that a disc folder's files must have, by path relative
// to the folder, each known from something other than the list's own read
// of the file: the job manifest for a package, the verified copy for a
// distribution file, the bytes written for a file made from memory.
using KnownDigests = std::map<std::string, std::string>;

// A file of a prepared disc folder that has no known digest, or whose
// digest as read for its checksum list differs from the known one. `path`
// is relative to the disc folder.
class DiscFileMismatch : public ErrorDetail {
 public:
  explicit DiscFileMismatch(std::string path) : path(std::move(path)) {}
  std::string path;
};

// ChecksumDirectory whose every line must equal the file's digest in
// `known`: a file not in `known` or read with another digest stops it with
// an error carrying DiscFileMismatch, and no list is written. So no line of
// the list rests on a single read.
Result<int64_t> ChecksumDirectory(const Context& ctx, Storage& storage, const std::string& folder,
                                  const KnownDigests& known);

// Copies the disc folder `source` of the first set to `target` for a
// further set, leaving out its medium.json and SHA256SUMS.txt. `target` and
// any missing parent folders are created with mode 0700.
Status CopyDisc(const Context& ctx, Storage& storage, const std::string& source, const std::string& target);
Status CopyDisc(const Context& ctx, const std::string& source, const std::string& target);

}  // namespace velloran
