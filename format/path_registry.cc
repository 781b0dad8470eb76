// Registration of paths with their parent folders and the conflict rules.
#include "format/path_registry.h"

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

}  // namespace

Status PathRegistry::Add(std::string_view path, bool isDir) {
  // The key of the whole path is computed once: PathKey maps character to
  // character and nothing but "/" maps to "/", so the key of each prefix is
  // the key of the whole path cut at the corresponding slash.
  const std::string key = PathKey(path);
  size_t pathPos = 0;
  size_t keyPos = 0;
  for (;;) {
    size_t pathEnd = path.find('/', pathPos);
    size_t keyEnd = key.find('/', keyPos);
    const bool last = pathEnd == std::string_view::npos;
    if (last) {
      pathEnd = path.size();
      keyEnd = key.size();
    }
    std::string_view prefix = path.substr(0, pathEnd);
    const bool prefixDir = last ? isDir : true;

    const std::string_view keyPrefix = std::string_view(key).substr(0, keyEnd);
    auto it = records_.find(keyPrefix);
    if (it == records_.end()) {
      records_.emplace(std::string(keyPrefix), PathRecord{std::string(prefix), prefixDir, last});
    } else {
      PathRecord& record = it->second;
      if (record.name != prefix || record.dir != prefixDir || (last && record.isExplicit)) {
        return Fail(Conflict(record.name, prefix));
      }
      record.isExplicit = record.isExplicit || last;
    }

    if (last) return Ok();
    pathPos = pathEnd + 1;
    keyPos = keyEnd + 1;
  }
}

const PathRecord* PathRegistry::Find(std::string_view path) const {
  auto it = records_.find(std::string_view(PathKey(path)));
  return it == records_.end() ? nullptr : &it->second;
}

}  // namespace velloran
