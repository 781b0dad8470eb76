// The registry that detects collisions among the paths of one set (one
// package, one manifest, one restore, one reference): two paths that differ
// only in letter case, a path registered twice, or a file that is at the
// same time the folder of another path.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"

namespace velloran {

// One entry of a registry.
struct PathRecord {
  std::string name;         // the path exactly as first registered, byte for byte
  bool dir = false;         // a folder, registered as one or implied by a child
  bool isExplicit = false;  // the path itself was registered, not only implied
};

// Typed detail of the "Konflikt názvov" error: the name already registered
// and the new path (or parent of it) that collided with it.
class NameConflictError : public ErrorDetail {
 public:
  NameConflictError(std::string registered, std::string added)
      : registered(std::move(registered)), added(std::move(added)) {}
  std::string registered;
  std::string added;
};

// A set of archive paths keyed by PathKey. A plain value: copying it gives
// an independent registry, which lets a caller check a batch of paths
// against a copy and keep the copy only when the whole batch passes.
class PathRegistry {
 public:
  // Registers `path` (already accepted by ValidatePath) and every parent
  // folder of it; `isDir` is the kind of the path itself. Fails with the
  // "Konflikt názvov %q a %q (...)" error, registered name first, when a
  // prefix is known under another spelling or as the other kind, or when
  // the path itself was registered before. Records stored for shorter
  // prefixes in a failed call stay.
  Status Add(std::string_view path, bool isDir);

  // The record of `path` compared by PathKey (any letter case), or nullptr.
  const PathRecord* Find(std::string_view path) const;

  size_t Size() const { return records_.size(); }

 private:
  // Keys are looked up as string views, so that registering a path whose
  // parent folders are known already allocates nothing for them.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  std::unordered_map<std::string, PathRecord, KeyHash, std::equal_to<>> records_;
};

}  // namespace velloran
