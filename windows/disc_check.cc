// Checking a disc against its SHA256SUMS.txt.
#include "windows/disc_check.h"

#include <cerrno>
#include <set>

#include "base/format.h"
#include "base/io.h"
#include "format/checksum_list.h"
#include "format/file_hash.h"
#include "windows/archive_location.h"
#include "base/windows/wide.h"
#include "base/windows/win_folder.h"

namespace velloran::win {
namespace {

// Verifies a disc in two passes over one open root folder. CheckDisc reads and parses the checksum
// list, hashes each listed file through CheckFile, then lets FindUnlisted walk the tree for
// entries the list does not name. Both passes add to the same DiscCheckResult, and the set of
// listed paths built in the first is what the second compares against. A bad file becomes a
// problem in the result, while cancellation or an unreadable list or folder fails the whole check.
// DiscRootFor finds the root to check and DiscCheckSummary turns the result into text.
constexpr size_t kReadBlock = 1 << 20;

Result<std::string> ReadList(const WinFolder& root) {
  auto file = root.ExistingFile(kChecksumFileName);
  if (!file) {
    const PathError* pe = AsError<PathError>(file.error());
    if (pe && (pe->errnum == ELOOP || pe->errnum == EISDIR)) return Fail("Neplatný typ alebo veľkosť súboru metadát");
    return Fail(file.error());
  }
  Result<std::string> data = ReadAtMost(**file, kMaxChecksumListBytes);
  if (!data) {
    if (IsError(data.error(), ReadLimitExceeded())) return Fail("Neplatný typ alebo veľkosť súboru metadát");
    return Fail(data.error());
  }
  VL_TRY((*file)->Close());
  return data;
}

// The reason a listed file does not pass, or "" when it does.
std::string CheckFile(const Context& ctx, const WinFolder& root, const ChecksumLine& line, std::vector<uint8_t>& buffer,
                      DiscCheckResult& result, const ProgressFunc& progress, bool& canceled) {
  auto file = root.ExistingFile(line.path);
  if (!file) {
    const PathError* pe = AsError<PathError>(file.error());
    // A missing file and a link get wording of their own; any other failure to open is reported
    // with the error's text and the check goes on.
    if (pe && pe->errnum == ENOENT) return "súbor chýba";
    if (pe && pe->errnum == ELOOP) return "neplatná položka (odkaz)";
    return file.error().text();
  }
  int64_t done = 0;
  OperationReader reader(ctx, **file, [&](size_t n) {
    done += static_cast<int64_t>(n);
    // Counts bytes over the whole disc, including those of files that fail later, while `done`
    // starts again at 0 for each file.
    result.bytes += static_cast<int64_t>(n);
    // The total of 0 makes ProgressLine leave out the percentage.
    Report(progress, ProgressEvent{std::string(kProgressCheckingDisc), line.path, done, 0});
  });
  Result<FileHash> read = HashReader(reader, buffer);
  if (!read) {
    // The returned text alone would look like a problem with the file, so cancellation is flagged
    // separately and CheckDisc stops on it.
    if (IsError(read.error(), OperationCanceled())) canceled = true;
    return read.error().text();
  }
  if (read->digest != line.sha256) return "SHA-256 nesúhlasí";
  return "";
}

// Every file below `rel` that the list does not name, and every entry that
// is neither a file nor a folder.
Status FindUnlisted(const Context& ctx, const WinFolder& root, const std::string& rel, const std::set<std::string>& listed,
                    DiscCheckResult& result) {
  VL_TRY(ctx.Err());
  std::vector<EntryInfo> entries = VL_TRY(root.ReadDir(rel));
  for (const EntryInfo& e : entries) {
    // Paths are relative to the root and joined with "/", and must match the list's spelling
    // exactly to be found in the set.
    const std::string path = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.kind == EntryKind::kFolder) {
      VL_TRY(FindUnlisted(ctx, root, path, listed, result));
    } else if (e.kind == EntryKind::kLink) {
      // A listed link has already been through CheckFile, so reporting it here would count it
      // twice. Links are not descended into.
      if (!listed.contains(path)) result.problems.push_back({path, "neplatná položka (odkaz)"});
    } else if (path != kChecksumFileName && !listed.contains(path)) {
      result.problems.push_back({path, "súbor nie je v zozname SHA256SUMS.txt"});
    }
  }
  return Ok();
}

}  // namespace

Result<std::string> DiscRootFor(const std::string& location) {
  const std::string absolute = DisplayPath(VL_TRY(LongPath(location)));
  // Anything that is not a folder, a file on the disc for instance, is replaced by the folder
  // above it. For D:\DATA\a.bin the list is looked for in D:\DATA and then in D:\.
  std::string folder = KindOfPath(absolute) == PathKind::kFolder ? absolute : ParentPath(absolute);
  for (const std::string& candidate : {folder, ParentPath(folder)}) {
    if (!candidate.empty() && KindOfPath(JoinPath(candidate, kChecksumFileName)) == PathKind::kFile) return candidate;
  }
  return Fail("V tomto umiestnení chýba SHA256SUMS.txt");
}

Result<DiscCheckResult> CheckDisc(const Context& ctx, const std::string& rootPath, const ProgressFunc& progress) {
  WinFolder root = VL_TRY(WinFolder::Open(rootPath));
  const std::string text = VL_TRY(ReadList(root));
  const std::vector<ChecksumLine> lines = VL_TRY(ParseChecksumList(ctx, text));
  DiscCheckResult result;
  result.root = root.path();
  result.listed = static_cast<int64_t>(lines.size());
  // One block of 1 MiB, allocated once and reused for every file.
  std::vector<uint8_t> buffer(kReadBlock);
  std::set<std::string> listed;
  for (const ChecksumLine& line : lines) {
    VL_TRY(ctx.Err());
    // Added before the check, so that a file that fails is not reported a second time as unlisted.
    listed.insert(line.path);
    bool canceled = false;
    std::string reason = CheckFile(ctx, root, line, buffer, result, progress, canceled);
    if (canceled) return Fail(OperationCanceled());
    if (reason.empty()) {
      ++result.good;
    } else {
      result.problems.push_back({line.path, std::move(reason)});
    }
  }
  // Has to follow the loop, which fills `listed`; with an incomplete set, good files would be
  // reported as unlisted.
  VL_TRY(FindUnlisted(ctx, root, "", listed, result));
  result.lines = lines;
  return result;
}

std::string DiscCheckSummary(const DiscCheckResult& result) {
  std::string text = Sprintf("Kontrolovaný disk: %s\nSúbory v zozname SHA256SUMS.txt: %d\nSúbory so správnym SHA-256: %d",
                             result.root, result.listed, result.good);
  if (result.Passed()) {
    text += "\n\nDisk je v poriadku: všetky súbory sa prečítali a súhlasia so zoznamom SHA256SUMS.txt.";
  } else {
    // Problems include unlisted entries, so the numbers need not add up: 10 listed with 9 good and
    // 2 unlisted files make 3 problems.
    text += Sprintf("\n\nDisk NIE JE v poriadku. Problémy: %d", result.problems.size());
    for (const DiscFileProblem& p : result.problems) text += Sprintf("\n  %s: %s", p.path, p.reason);
  }
  text += "\n\nSHA-256 overuje čitateľnosť a nezmenenosť súborov, nie ich pôvod.";
  return text;
}

}  // namespace velloran::win
