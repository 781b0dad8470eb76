// Registration of paths with their parent folders and the conflict rules.
#include "format/path_registry.h"

#include <algorithm>
#include <memory>

#include "base/format.h"
#include "format/path_rules.h"

namespace velloran {
namespace {

Error Conflict(const std::string& registered, std::string_view added) {
  std::string text = Sprintf("Konflikt názvov %q a %q (duplicitná cesta alebo rozdiel iba vo veľkosti písmen)",
                             registered, added);
  return Error(std::move(text), std::make_shared<const NameConflictError>(registered, std::string(added)));
}

// One "/"-separated component of a path and of its key at a time. PathKey
// maps character to character and nothing but "/" maps to "/", so the
// key's components stand at the same positions as the path's.
struct Components {
  std::string_view path;
  std::string_view key;
  size_t pathPos = 0;
  size_t keyPos = 0;

  struct Step {
    std::string_view name;
    std::string_view key;
    size_t prefixEnd;  // the path up to and with this component
    bool last;
  };
  Step Next() {
    size_t pathEnd = path.find('/', pathPos);
    size_t keyEnd = key.find('/', keyPos);
    const bool last = pathEnd == std::string_view::npos;
    if (last) {
      pathEnd = path.size();
      keyEnd = key.size();
    }
    Step step{path.substr(pathPos, pathEnd - pathPos), key.substr(keyPos, keyEnd - keyPos), pathEnd, last};
    pathPos = pathEnd + 1;
    keyPos = keyEnd + 1;
    return step;
  }
};

}  // namespace

Status PathRegistry::Add(std::string_view path, bool isDir) {
  // The key of the whole path is computed once and cut into components.
  const std::string key = PathKey(path);
  Components parts{path, key};
  uint32_t parent = kNone;
  for (;;) {
    const Components::Step step = parts.Next();
    const bool prefixDir = step.last ? isDir : true;
    uint32_t index = Lookup(parent, step.key);
    if (index == kNone) {
      index = Insert(parent, step.name, step.key, prefixDir, step.last);
    } else {
      // Every folder above matched its record letter for letter, so the
      // record's full name equals the prefix exactly when its own
      // component equals this one.
      Node& record = nodes_[index];
      if (NameOf(record) != step.name || record.dir != prefixDir || (step.last && record.isExplicit)) {
        return Fail(Conflict(FullName(index), path.substr(0, step.prefixEnd)));
      }
      record.isExplicit = record.isExplicit || step.last;
    }
    if (step.last) return Ok();
    parent = index;
  }
}

std::optional<PathRecord> PathRegistry::Find(std::string_view path) const {
  const std::string key = PathKey(path);
  Components parts{path, key};
  uint32_t index = kNone;
  for (;;) {
    const Components::Step step = parts.Next();
    index = Lookup(index, step.key);
    if (index == kNone) return std::nullopt;
    if (step.last) break;
  }
  const Node& n = nodes_[index];
  return PathRecord{FullName(index), n.dir, n.isExplicit};
}

std::string PathRegistry::FullName(uint32_t index) const {
  std::vector<uint32_t> chain;
  for (uint32_t at = index; at != kNone; at = nodes_[at].parent) chain.push_back(at);
  std::string name;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (it != chain.rbegin()) name += '/';
    name.append(NameOf(nodes_[*it]));
  }
  return name;
}

size_t PathRegistry::Hash(uint32_t parent, std::string_view key) {
  const size_t h = std::hash<std::string_view>{}(key) ^ (static_cast<size_t>(parent) * 0x9E3779B97F4A7C15ull);
  return h ^ (h >> 29);
}

uint32_t PathRegistry::Lookup(uint32_t parent, std::string_view key) const {
  if (slots_.empty()) return kNone;
  const size_t mask = slots_.size() - 1;
  for (size_t i = Hash(parent, key) & mask;; i = (i + 1) & mask) {
    const uint32_t at = slots_[i];
    if (at == kNone) return kNone;
    if (nodes_[at].parent == parent && KeyOf(nodes_[at]) == key) return at;
  }
}

uint32_t PathRegistry::Insert(uint32_t parent, std::string_view name, std::string_view key, bool dir,
                              bool isExplicit) {
  if ((nodes_.size() + 1) * 2 > slots_.size()) Grow();
  Node n;
  n.text = text_.size();
  n.parent = parent;
  n.nameSize = static_cast<uint32_t>(name.size());
  n.sameKey = name == key;
  n.keySize = static_cast<uint32_t>(key.size());
  n.dir = dir;
  n.isExplicit = isExplicit;
  text_.append(name);
  if (!n.sameKey) text_.append(key);
  const uint32_t index = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back(n);
  const size_t mask = slots_.size() - 1;
  size_t i = Hash(parent, key) & mask;
  while (slots_[i] != kNone) i = (i + 1) & mask;
  slots_[i] = index;
  return index;
}

void PathRegistry::Grow() {
  std::vector<uint32_t> slots(std::max<size_t>(16, slots_.size() * 2), kNone);
  const size_t mask = slots.size() - 1;
  for (uint32_t index = 0; index < nodes_.size(); ++index) {
    size_t i = Hash(nodes_[index].parent, KeyOf(nodes_[index])) & mask;
    while (slots[i] != kNone) i = (i + 1) & mask;
    slots[i] = index;
  }
  slots_ = std::move(slots);
}

}  // namespace velloran
