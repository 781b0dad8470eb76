// Fuzz target for archive path validation and the path registry.
//
// The input is split at line feeds into several paths; the first byte of
// the input chooses whether the reserved format folder is allowed and
// which paths are registered as folders. Every path is validated, the
// accepted ones are registered in one registry, and the invariants that
// callers rely on are checked:
//  - cleaning is idempotent, and an accepted path equals its clean form;
//  - the key has as many characters as the text, with "/" at the same
//    character positions, and keys of accepted paths carry no U+FFFD from
//    invalid bytes (accepted paths are valid UTF-8);
//  - an accepted path names no Windows device in any component;
//  - after a successful registration the path is found under its exact
//    spelling, explicit and of its kind, and registering it again always
//    conflicts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unicode.h"
#include "format/path_clean.h"
#include "format/path_registry.h"
#include "format/path_rules.h"

namespace {

using namespace velloran;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Characters of a text with every invalid byte counted as one, and the
// character index of every "/".
std::u32string Characters(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unicode::DecodedRune r = unicode::DecodeRune(s, i);
    out += r.rune;
    i += r.size;
  }
  return out;
}

void CheckKey(std::string_view text) {
  std::u32string chars = Characters(text);
  std::u32string key = Characters(PathKey(text));
  Check(key.size() == chars.size());
  for (size_t i = 0; i < chars.size(); ++i) Check((chars[i] == U'/') == (key[i] == U'/'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool allowReserved = flags & 1;

  PathRegistry registry;
  size_t index = 0;
  for (size_t start = 0; start <= input.size(); ++index) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view path = input.substr(start, end - start);
    start = end + 1;

    const std::string clean = CleanPath(path);
    Check(CleanPath(clean) == clean);
    CheckKey(path);

    Status valid = ValidatePath(path, allowReserved);
    if (!valid) {
      Check(AsError<UnsupportedNameError>(valid.error()) != nullptr);
      continue;
    }
    Check(clean == path);
    Check(unicode::ValidUtf8(path));
    for (size_t c = 0; c <= path.size();) {
      size_t e = path.find('/', c);
      if (e == std::string_view::npos) e = path.size();
      Check(!ReservedComponent(path.substr(c, e - c)));
      c = e + 1;
    }

    const bool isDir = (flags >> (1 + index % 7)) & 1;
    Status added = registry.Add(path, isDir);
    if (added) {
      const std::optional<PathRecord> record = registry.Find(path);
      Check(record.has_value());
      Check(record->name == path);
      Check(record->dir == isDir);
      Check(record->isExplicit);
    } else {
      Check(AsError<NameConflictError>(added.error()) != nullptr);
    }
    Status again = registry.Add(path, isDir);
    Check(!again);
    Check(AsError<NameConflictError>(again.error()) != nullptr);
  }
  return 0;
}
