// The digests of the parts of split files, taken during the same read that
// takes each split file's whole-file SHA-256: the parts of every split file
// are gathered from the planned packages in part order, and the bytes of
// the file, read from its start, are handed to the digest of the part they
// belong to. Part boundaries are the planned offsets and sizes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "format/package_format.h"
#include "package/package_planner.h"
#include "format/sha256_stream.h"

namespace velloran {

// The chunk entries of a plan by source item, each file's in part order.
// The entries are those of the packages given, which must outlive this.
class SplitParts {
 public:
  SplitParts() = default;
  // Gathers the chunk entries of `packages`; a source index outside the
  // `items` items of the source plan fails.
  static Result<SplitParts> Gather(std::vector<PlannedPackage>& packages, size_t items);

  // The parts of item `source`, or nullptr when it is not split.
  std::vector<ContentEntry*>* Of(size_t source);

 private:
  std::map<size_t, std::vector<ContentEntry*>> parts_;
};

// Takes the digest of each part of one split file from the file's bytes,
// handed over in order from its first byte on.
class PartDigests {
 public:
  // `parts` in part order; `path` is the archived path, for errors.
  PartDigests(std::vector<ContentEntry*>& parts, std::string_view path) : parts_(parts), path_(path) {}

  // The next bytes of the file. Bytes beyond the last part, or parts that
  // do not follow one another from offset 0, fail.
  Status Update(ConstByteSpan data);
  // After the whole file was read: every part must be complete; each gets
  // its digest and `fileDigest`, the whole file's.
  Status Finish(const std::string& fileDigest);

 private:
  Status StartPart();

  std::vector<ContentEntry*>& parts_;
  std::string path_;
  size_t current_ = 0;      // the part being hashed
  int64_t position_ = 0;    // bytes of the file handed over
  int64_t partLeft_ = -1;   // bytes still due to the current part; -1 before it starts
  Sha256Stream digest_;
  std::vector<std::string> done_;  // the digests of the parts completed so far
};

}  // namespace velloran
