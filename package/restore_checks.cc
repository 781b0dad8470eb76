// The entry checks of one package against the committed restore state.
#include "package/restore_checks.h"

#include <optional>

#include "base/format.h"
#include "format/path_rules.h"

namespace velloran {

// Skipped or refused packages and repaired ones are written in the same line format, so only the
// reason text and the order, problems first, tell them apart.
std::string RestoreSummaryText(const JobRestoreResult& result) {
  std::string text = Sprintf("Úspešne obnovené a overené súbory: %d\nSúbory, ktoré nebolo možné obnoviť: %d\n\n%s",
                             result.files, result.failed, result.output);
  for (const PackageProblem& p : result.problems) {
    text += Sprintf("\n\nBalík %d (disk %d): %s", p.index, p.disc, p.reason);
  }
  for (const PackageProblem& p : result.repaired) {
    text += Sprintf("\n\nBalík %d (disk %d): %s", p.index, p.disc, p.reason);
  }
  if (result.partial) {
    text += "\n\nToto nie je úplná obnova. Neúplné veľké súbory neboli ponechané medzi obnovenými údajmi.";
  }
  return text;
}

// Relies on the map iterating in ascending part number. Three parts of 100 bytes at offsets 0, 100
// and 200 complete a file of 300; a gap, an overlap or a missing number returns false.
bool SplitFileComplete(const ContentEntry& file, const std::map<int64_t, ContentEntry>& parts) {
  if (file.parts < 1 || static_cast<int64_t>(parts.size()) != file.parts) return false;
  int64_t expected = 1;
  int64_t offset = 0;
  for (const auto& [number, part] : parts) {
    if (number != expected++ || part.offset != offset) return false;
    // Comparing with the bytes still missing, not with a sum, keeps offset at or below fileSize,
    // so the addition below cannot overflow.
    if (part.sizeBytes < 0 || part.sizeBytes > file.fileSize - offset) return false;
    offset += part.sizeBytes;
  }
  return offset == file.fileSize;
}

bool TotalSizeMatches(const RestoreLedger& ledger, const JobManifest& job) {
  int64_t sum = 0;
  for (const auto& [key, e] : ledger.entries) {
    // A split file has one row however many parts it has, so its full size is counted once here.
    const int64_t size = e.kind == kKindChunk ? e.fileSize : e.sizeBytes;
    // Tests the remainder before adding: with sourceBytes 1000 and sum 900, a size of 200 is
    // refused without the sum ever passing the limit.
    if (size < 0 || size > job.sourceBytes - sum) return false;
    sum += size;
  }
  return sum == job.sourceBytes;
}

Status AddLogical(PathRegistry& registry, std::string_view path, bool isDir) {
  if (isDir) {
    // The registry is left untouched for a repeated folder. Another spelling, or a file at that
    // path, goes on to Add, whose result decides.
    const std::optional<PathRecord> known = registry.Find(path);
    if (known && known->dir && known->name == path) return Ok();
  }
  return registry.Add(path, isDir);
}

bool SameLargeFile(const ContentEntry& a, const ContentEntry& b) {
  return a.path == b.path && a.fileId == b.fileId && a.parts == b.parts && a.fileSize == b.fileSize &&
         a.fileSha256 == b.fileSha256;
}

namespace {

// The checks of one part; the last failing test's message wins.
std::optional<Error> CheckPart(RestoreLedger& ledger, KnownParts& known, const ContentEntry& e,
                               const JobManifest& job) {
  std::optional<Error> failure;
  const std::string key = PathKey(e.path);
  auto row = ledger.entries.find(key);
  // The row found may belong to an ordinary file; its split-file fields then differ from the
  // part's, and that is reported as a conflict.
  if (row != ledger.entries.end()) {
    if (!SameLargeFile(row->second, e)) failure = Errorf("Konflikt rozdelených súborov: %q", e.path);
  } else if (Status added = AddLogical(ledger.registry, e.path, false); !added) {
    failure = added.error();
  } else {
    // The first accepted part stands for the whole file, so later parts add no row and do not
    // raise the file count.
    ledger.entries.emplace(key, e);
  }
  auto file = known.files.find(e.fileId);
  // Looking up by fileId catches what the path lookup misses: with part 1 known as v.bin, a part 2
  // naming w.bin passes as a new path above but fails here.
  if (file != known.files.end() && !SameLargeFile(file->second, e)) {
    failure = Error("Nezhoda identifikácie veľkého súboru");
  }
  // These tests are not chained with else, so each later failure replaces the earlier message.
  if (known.parts.contains({e.fileId, e.part})) failure = Error("Duplicitná časť veľkého súboru");
  if (e.fileSize > job.sourceBytes) failure = Error("Veľkosť súboru prekračuje údaje zákazky");
  // try_emplace keeps the first description of the file. Recording even a failed part does no
  // harm, because the caller then drops its copies.
  known.files.try_emplace(e.fileId, e);
  known.parts.insert({e.fileId, e.part});
  return failure;
}

}  // namespace

Result<RestoreLedger> CheckPackageEntries(const RestoreLedger& committed, const KnownParts& knownBefore,
                                          const std::vector<ContentEntry>& entries, const JobManifest& job) {
  // All changes go into these copies. Only the ledger is returned, so the caller has to add the
  // accepted parts to its own KnownParts.
  RestoreLedger ledger = committed;
  KnownParts known = knownBefore;
  std::optional<Error> failure;
  for (const ContentEntry& e : entries) {
    if (e.kind == kKindDirectory) {
      if (Status s = AddLogical(ledger.registry, e.path, true); !s) failure = s.error();
    } else if (e.kind == kKindFile) {
      const std::string key = PathKey(e.path);
      // Keys come from PathKey, so "a" and "A" count as duplicates. Testing before AddLogical
      // gives this message instead of the registry's.
      if (ledger.entries.contains(key)) {
        failure = Errorf("Duplicitný súbor medzi balíkmi: %q", e.path);
      } else if (Status s = AddLogical(ledger.registry, e.path, false); !s) {
        failure = s.error();
      } else {
        ledger.entries.emplace(key, e);
      }
    } else if (e.kind == kKindChunk) {
      failure = CheckPart(ledger, known, e, job);
    } else {
      // The package reader accepts no other kind; refuse rather than guess.
      failure = Error("Neznámy druh položky");
    }
    if (failure) break;
  }
  // Also runs after a break, so too many rows replace the message of the failing entry. Folders
  // have no row and are not counted.
  if (static_cast<int64_t>(ledger.entries.size()) > job.originalFileCount) {
    failure = Error("Počet súborov prekračuje manifest zákazky");
  }
  if (failure) return Fail(*failure);
  return ledger;
}

}  // namespace velloran
