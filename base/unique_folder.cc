// MakeUniqueFolder: a random name tried until one is free, so that two
// processes never share a folder and an old folder is never reused.
#include "base/unique_folder.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include "base/destination_failure.h"
#include "base/hex.h"
#include "base/paths.h"

namespace velloran {

namespace {

Result<std::string> RandomSuffix(Storage& storage, UniqueSuffix style) {
  uint8_t random[8];
  VL_TRY(storage.Random(random));
  if (style == UniqueSuffix::kHex) return HexLower(random);
  uint64_t number = 0;
  for (uint8_t b : random) number = number << 8 | b;
  return std::to_string(number);
}

}  // namespace

Result<std::string> MakeUniqueFolder(Storage& storage, const std::string& parent, std::string_view prefix,
                                     UniqueSuffix suffix) {
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = std::string(prefix) + VL_TRY(RandomSuffix(storage, suffix));
    Status made = storage.MakeDirectory(JoinPath(parent, name), 0700);
    if (made) return name;
    const PathError* pe = AsError<PathError>(made.error());
    if (!pe || pe->errnum != EEXIST) return Fail(made.error());
  }
  return Fail(DestinationFailure(MakePathError("mkdir", JoinPath(parent, std::string(prefix) + "*"), EEXIST)));
}

}  // namespace velloran
