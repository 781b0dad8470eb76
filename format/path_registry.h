// The registry that detects collisions among the paths of one set (one
// package, one manifest, one restore, one reference): two paths that differ
// only in letter case, a path registered twice, or a file that is at the
// same time the folder of another path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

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
//
// The paths are kept as a tree of components: each record holds its own
// component as registered, its key and the index of its parent, so that a
// million paths cost about their components' bytes and a few words each,
// not every full path and every full key again. A record's full name is
// made again from its parents when it is asked for.
class PathRegistry {
 public:
  // Registers `path` (already accepted by ValidatePath) and every parent
  // folder of it; `isDir` is the kind of the path itself. Fails with the
  // "Konflikt názvov %q a %q (...)" error, registered name first, when a
  // prefix is known under another spelling or as the other kind, or when
  // the path itself was registered before. Records stored for shorter
  // prefixes in a failed call stay.
  Status Add(std::string_view path, bool isDir);

  // The record of `path` compared by PathKey (any letter case), if known.
  std::optional<PathRecord> Find(std::string_view path) const;

  size_t Size() const { return nodes_.size(); }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;  // no record; the parent of a first component

  struct Node {
    uint64_t text = 0;       // offset of the component in text_, its key right after it
    uint32_t parent = kNone;
    uint32_t nameSize = 0;
    uint32_t keySize = 0;    // the key's bytes; sameKey: it is the component itself
    bool sameKey = false;
    bool dir = false;
    bool isExplicit = false;
  };

  std::string_view NameOf(const Node& n) const { return std::string_view(text_).substr(n.text, n.nameSize); }
  std::string_view KeyOf(const Node& n) const {
    return n.sameKey ? NameOf(n) : std::string_view(text_).substr(n.text + n.nameSize, n.keySize);
  }
  std::string FullName(uint32_t index) const;
  static size_t Hash(uint32_t parent, std::string_view key);
  uint32_t Lookup(uint32_t parent, std::string_view key) const;
  uint32_t Insert(uint32_t parent, std::string_view name, std::string_view key, bool dir, bool isExplicit);
  void Grow();

  std::vector<Node> nodes_;
  std::string text_;             // every component and (where it differs) its key
  std::vector<uint32_t> slots_;  // open addressing over nodes_ by parent and key
};

}  // namespace velloran
