// Reading the checksum list "SHA256SUMS.txt" of a disc folder: one line per
// file, "<64 lower-case hexadecimal digits>  <path relative to the disc
// root, "/" between components>", in the text form that `sha256sum -c`
// reads. Shared by the disc checks of the Linux and the Windows program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace velloran {

inline constexpr std::string_view kChecksumFileName = "SHA256SUMS.txt";
// Bounds of a list read from a disc.
inline constexpr int64_t kMaxChecksumListBytes = 67'108'864;
inline constexpr size_t kMaxChecksumLineBytes = 8192;

struct ChecksumLine {
  std::string sha256;
  std::string path;
  bool operator==(const ChecksumLine&) const = default;
};

// The lines of a list in their order, a path listed twice with the same
// digest only once. A line longer than 8192 bytes, one that is not a
// lower-case digest, two spaces and an archive path (a final CR allowed)
// gives "Neplatný zoznam súčtov SHA256SUMS.txt"; a path listed with two
// digests "Zoznam súčtov uvádza pre %q iný SHA-256". Linear in the number
// of lines; `ctx` is tested between them.
Result<std::vector<ChecksumLine>> ParseChecksumList(const Context& ctx, std::string_view text);

}  // namespace velloran
