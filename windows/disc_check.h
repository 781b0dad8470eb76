// The disc check of the Windows program, without a password: every file of
// a disc (or a folder copy of one) read directly and compared with the
// disc's own checksum list SHA256SUMS.txt, every file on the disc that the
// list does not name reported, nothing written anywhere. It shows whether a
// disc still reads as it was prepared; it proves nothing about who made it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/progress.h"
#include "format/checksum_list.h"

namespace velloran::win {

inline constexpr std::string_view kProgressCheckingDisc = "Kontrolujem súbory disku";

struct DiscFileProblem {
  std::string path;    // relative to the disc root, "/" between components
  std::string reason;  // Slovak
};

struct DiscCheckResult {
  std::string root;    // the disc root checked
  int64_t listed = 0;  // files named by SHA256SUMS.txt
  int64_t good = 0;    // of them, read with the listed SHA-256
  int64_t bytes = 0;   // bytes read
  std::vector<DiscFileProblem> problems;
  std::vector<ChecksumLine> lines;  // the list as read
  bool Passed() const { return problems.empty(); }
};

// The disc root for `location`: the folder (a file's folder) holding
// SHA256SUMS.txt, or its parent when that holds it (the PROGRAM folder of a
// disc); "V tomto umiestnení chýba SHA256SUMS.txt" otherwise.
Result<std::string> DiscRootFor(const std::string& location);

// Checks the disc at `root`. A failure to read the list ends the check with
// an error; a file that is missing, unreadable, a link, or reads with
// another SHA-256, and a file the list does not name, become problems.
Result<DiscCheckResult> CheckDisc(const Context& ctx, const std::string& root, const ProgressFunc& progress);

// The summary the operator reads.
std::string DiscCheckSummary(const DiscCheckResult& result);

}  // namespace velloran::win
