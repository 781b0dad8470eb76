// The SHA-256 of every file of a source plan as the source digest read it:
// the value that each packed member, each split file and every later copy
// is held against, so that no byte that reaches a package rests on a
// single read of its source.
//
// Kept compactly, 32 raw bytes per item of the plan in plan order (a
// folder's slot stays unset), since a plan may hold a million items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velloran {

class FileDigests {
 public:
  FileDigests() = default;
  // Room for `items` items, none of them set.
  explicit FileDigests(size_t items) : bytes_(items * kRawBytes), set_(items, false) {}

  size_t size() const { return set_.size(); }
  // Sets item `index` from a digest text (64 lower-case hexadecimal
  // digits); false for anything else or an index out of range.
  bool Set(size_t index, std::string_view hex);
  bool Has(size_t index) const { return index < set_.size() && set_[index]; }
  // The digest text of item `index`, or "" when it is not set.
  std::string Hex(size_t index) const;

 private:
  static constexpr size_t kRawBytes = 32;
  std::vector<uint8_t> bytes_;
  std::vector<bool> set_;
};

// The bytes of a source file read while it was packed or hashed differ from
// what the source digest read: a read fault of the source medium, its
// connection or the memory. `path` is the archived path.
class SourceContentMismatch : public ErrorDetail {
 public:
  explicit SourceContentMismatch(std::string path) : path(std::move(path)) {}
  std::string path;
};
// "Zdrojový súbor sa pri čítaní líšil od overeného obsahu: %q. …" with
// the archived path, carrying a SourceContentMismatch.
Error SourceContentMismatchError(std::string_view path);

}  // namespace velloran
