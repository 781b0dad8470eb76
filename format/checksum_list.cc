// Parsing SHA256SUMS.txt.
#include "format/checksum_list.h"

#include <algorithm>
#include <unordered_map>

#include "base/format.h"
#include "format/ids.h"
#include "format/path_rules.h"

namespace velloran {

Result<std::vector<ChecksumLine>> ParseChecksumList(const Context& ctx, std::string_view text) {
  const Error invalid("Neplatný zoznam súčtov SHA256SUMS.txt");
  // Room for every line first, so that the paths already read stay in
  // place. Lines in strictly ascending order, as the creation writes them,
  // cannot repeat one another and need no index; the first line out of
  // order puts every path before it into an index of views, so that a list
  // of a million lines costs no more than reading it in any order.
  const size_t count = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  std::vector<ChecksumLine> lines;
  lines.reserve(count);
  std::unordered_map<std::string_view, size_t> seen;
  bool ascending = true;
  size_t pos = 0;
  while (pos < text.size()) {
    VL_TRY(ctx.Err());
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() > kMaxChecksumLineBytes) return Fail(invalid);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 67 || !ValidDigest(line.substr(0, 64)) || line.substr(64, 2) != "  ") return Fail(invalid);
    const std::string_view digest = line.substr(0, 64);
    const std::string_view path = line.substr(66);
    if (!ValidatePath(path, false)) return Fail(invalid);
    if (ascending && !lines.empty() && !(lines.back().path < path)) {
      ascending = false;
      seen.reserve(count);
      for (size_t i = 0; i < lines.size(); ++i) seen.emplace(lines[i].path, i);
    }
    if (!ascending) {
      auto [known, added] = seen.try_emplace(path, lines.size());
      if (!added) {
        if (lines[known->second].sha256 != digest) return Fail(Errorf("Zoznam súčtov uvádza pre %q iný SHA-256", path));
        continue;
      }
    }
    lines.push_back(ChecksumLine{std::string(digest), std::string(path)});
  }
  return lines;
}

}  // namespace velloran
