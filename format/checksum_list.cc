// Parsing SHA256SUMS.txt.
#include "format/checksum_list.h"

#include <unordered_map>

#include "base/format.h"
#include "format/ids.h"
#include "format/path_rules.h"

namespace velloran {

Result<std::vector<ChecksumLine>> ParseChecksumList(std::string_view text) {
  const Error invalid("Neplatný zoznam súčtov SHA256SUMS.txt");
  std::vector<ChecksumLine> lines;
  std::unordered_map<std::string, size_t> seen;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() > kMaxChecksumLineBytes) return Fail(invalid);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 67 || !ValidDigest(line.substr(0, 64)) || line.substr(64, 2) != "  ") return Fail(invalid);
    ChecksumLine entry{std::string(line.substr(0, 64)), std::string(line.substr(66))};
    if (!ValidatePath(entry.path, false)) return Fail(invalid);
    auto known = seen.find(entry.path);
    if (known == seen.end()) {
      seen.emplace(entry.path, lines.size());
      lines.push_back(std::move(entry));
    } else if (lines[known->second].sha256 != entry.sha256) {
      return Fail(Errorf("Zoznam súčtov uvádza pre %q iný SHA-256", entry.path));
    }
  }
  return lines;
}

}  // namespace velloran
