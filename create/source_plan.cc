// Scanning, re-checking, opening and fingerprinting the sources of a plan.
//
// The selection is walked through one folder handle per source (the folder
// that holds it), so that nothing below it is ever reached through a
// symbolic link; the seen set of absolute paths refuses an entry that the
// selection reaches twice.
#include "create/source_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <tuple>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "base/format.h"
#include "base/io.h"
#include "base/unicode.h"
#include "package/directories.h"
#include "format/json_encode.h"
#include "format/path_clean.h"
#include "format/path_rules.h"
#include "format/record.h"
#include "format/sha256_stream.h"

namespace velloran {

namespace {

Error ChangedSince(std::string_view original) {
  return Errorf("Zdroj sa od kontroly zmenil: %q. Skontrolujte výber a názvy znova", original);
}

Error UnsupportedName(std::string_view path) {
  return Errorf("Zdroj nemá podporovaný názov UTF-8: %q", path);
}

// The folder path whose entries would lie deeper than an archive path can
// reach: the scan stops there instead of walking on.
Error TooDeep(std::string_view folder) {
  return Errorf("Príliš hlboká cesta: %q. Vyberte menší zdrojový podpriečinok", folder);
}

// Whether every "/"-separated element of a walked path is valid UTF-8 and
// neither empty, "." nor "..".
bool ValidWalkedPath(std::string_view path) {
  if (!unicode::ValidUtf8(path)) return false;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view elem = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// When the walked path has more components than an archive path can
// hold, the length of its folder part; npos otherwise.
size_t DeeperThanArchivable(std::string_view path) {
  size_t components = 1;
  size_t lastSlash = std::string_view::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    lastSlash = i;
    ++components;
  }
  return components > kMaxPathComponents ? lastSlash : std::string_view::npos;
}

Result<std::string> AbsoluteSource(const std::string& source) {
  if (!source.empty() && source.front() == '/') return CleanPath(source);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return Fail(PathErrorFromErrno("getwd", "."));
  return CleanPath(std::string(buf) + "/" + source);
}

// The set of absolute paths met so far. It holds only the hash of each
// path and the index of its item: the path itself is made again from the
// item when two hashes are equal, so that a scan of a million entries does
// not keep a million absolute paths besides the plan.
//
// One walk never meets the same path twice (it follows no link, and the
// names in a folder are distinct), so an entry can only repeat one of an
// earlier source: the first source's entries are not looked up and the
// last source's are not recorded. A selection of one folder, the usual
// case, needs no set at all.
class SeenPaths {
 public:
  explicit SeenPaths(const SourcePlan& plan) : plan_(plan) {}

  // Whether `full`, the absolute path of an entry of a later source, was
  // met in an earlier source.
  bool Contains(const std::string& full) const {
    auto [begin, end] = seen_.equal_range(std::hash<std::string_view>{}(full));
    for (auto it = begin; it != end; ++it) {
      if (plan_.items[it->second].AbsolutePath() == full) return true;
    }
    return false;
  }

  // Records item `index` under `full`, its absolute path.
  void Insert(const std::string& full, size_t index) {
    seen_.emplace(std::hash<std::string_view>{}(full), index);
  }

 private:
  const SourcePlan& plan_;
  std::unordered_multimap<size_t, size_t> seen_;
};

// Appends the items of one source to `plan`; `seen` holds the absolute
// paths of the entries of the earlier sources. `lookUp` when there are
// earlier sources, `record` when later ones follow.
Status ScanOne(const Context& ctx, SourcePlan& plan, const std::string& source, int group, SeenPaths& seen,
               bool lookUp, bool record, const ProgressFunc& progress) {
  VL_TRY(ctx.Err());
  std::string abs = VL_TRY(AbsoluteSource(source));
  struct stat st;
  if (::lstat(abs.c_str(), &st) != 0) return Fail(PathErrorFromErrno("lstat", abs));
  if (S_ISLNK(st.st_mode)) return Fail(Errorf("Symbolický odkaz nie je podporovaný: %q", source));

  char* resolved = ::realpath(abs.c_str(), nullptr);
  if (resolved == nullptr) return Fail(PathErrorFromErrno("lstat", abs));
  std::string real(resolved);
  std::free(resolved);

  if (S_ISDIR(st.st_mode) && !plan.destination.empty()) {
    bool inside = VL_TRY(IsWithinDirectory(real, plan.destination));
    if (inside) {
      return Fail(Error(Sprintf("Výstupný priečinok %q je súčasťou zdroja %q", plan.destination, source),
                        std::make_shared<DestinationInsideSource>(), {}));
    }
  }

  size_t slash = real.rfind('/');
  std::string name = real.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !unicode::ValidUtf8(name)) {
    return Fail(UnsupportedName(source));
  }
  std::string parent = slash == 0 ? "/" : real.substr(0, slash);
  auto root = std::make_shared<ConfinedDir>(VL_TRY(ConfinedDir::Open(parent)));
  plan.roots.push_back(root);

  return root->Walk(name, [&](const std::string& rel, const struct stat& entry) -> Status {
    VL_TRY(ctx.Err());
    if (const size_t parentEnd = DeeperThanArchivable(rel); parentEnd != std::string::npos) {
      return Fail(TooDeep(std::string_view(rel).substr(0, parentEnd)));
    }
    if (!ValidWalkedPath(rel)) return Fail(UnsupportedName(rel));
    if (!S_ISDIR(entry.st_mode) && !S_ISREG(entry.st_mode)) {
      return Fail(Errorf("Podporované sú iba bežné súbory a priečinky: %q", rel));
    }
    if (lookUp || record) {
      const std::string full = root->FullPath(rel);
      if (lookUp && seen.Contains(full)) return Fail(Errorf("Zdroj bol vybraný viackrát: %q", full));
      if (record) seen.Insert(full, plan.items.size());
    }
    SourceItem item;
    item.root = root;
    item.name = rel;
    item.original = rel;
    item.group = group;
    item.info = SourceInfoOf(entry);
    if (!item.info.IsDir()) plan.bytes += item.info.size;
    plan.items.push_back(std::move(item));
    if (progress) progress(ProgressEvent{"Kontrolujem zdroje", rel, 0, 0});
    return Ok();
  });
}

// What the fingerprint hashes of one item, one compact JSON line.
struct FingerprintLine {
  int64_t group = 0;
  std::string original;
  std::string archived;
  int64_t size = 0;
  int64_t modified = 0;
  uint32_t mode = 0;
  std::string sha;

  static constexpr auto kFields = std::tuple{
      Field("Group", &FingerprintLine::group),
      Field("Original", &FingerprintLine::original),
      Field("Archived", &FingerprintLine::archived),
      Field("Size", &FingerprintLine::size),
      Field("Modified", &FingerprintLine::modified),
      Field("Mode", &FingerprintLine::mode),
      Field("SHA", &FingerprintLine::sha),
  };
};

}  // namespace

Result<SourcePlan> ScanSources(const Context& ctx, const std::vector<std::string>& sources,
                               const std::string& destination, const ProgressFunc& progress) {
  if (sources.empty()) return Fail("Vyberte aspoň jeden súbor alebo priečinok");
  SourcePlan plan;
  plan.sources = sources;
  plan.destination = destination;
  SeenPaths seen(plan);
  for (size_t i = 0; i < sources.size(); ++i) {
    Status s = ScanOne(ctx, plan, sources[i], static_cast<int>(i), seen, i > 0, i + 1 < sources.size(), progress);
    if (!s) {
      plan.Close();
      return Fail(s.error());
    }
  }
  return plan;
}

Status RecheckSources(const Context& ctx, const SourcePlan& plan) {
  SourcePlan now = VL_TRY(ScanSources(ctx, plan.sources, plan.destination, nullptr));
  Status result = Ok();
  if (now.items.size() != plan.items.size()) {
    result = Fail(Error("Zoznam zdrojov sa od kontroly zmenil. Skontrolujte výber a názvy znova",
                        std::make_shared<SourcesChanged>()));
  } else {
    for (size_t i = 0; i < plan.items.size(); ++i) {
      const SourceItem& a = plan.items[i];
      const SourceItem& b = now.items[i];
      if (a.original != b.original || a.group != b.group || a.info.dev != b.info.dev ||
          a.info.ino != b.info.ino || a.info.mode != b.info.mode || a.info.size != b.info.size ||
          a.info.mtimeSec != b.info.mtimeSec || a.info.mtimeNsec != b.info.mtimeNsec) {
        result = Fail(Error(ChangedSince(a.original).text(), std::make_shared<SourcesChanged>()));
        break;
      }
    }
  }
  now.Close();
  return result;
}

namespace {

// The fingerprint, with the contents when `files` is given (its digests
// filled in as they are read, and those of the parts of every split file in
// `split` during the same read).
Result<std::string> Fingerprint(const Context& ctx, Storage& storage, const SourcePlan& plan, FileDigests* files,
                                SplitParts* split, const ProgressFunc& progress) {
  Sha256Stream whole;
  Sha256Stream content;
  std::vector<uint8_t> buf;
  int64_t running = 0;
  for (size_t index = 0; index < plan.items.size(); ++index) {
    const SourceItem& item = plan.items[index];
    VL_TRY(ctx.Err());
    FingerprintLine line;
    line.group = item.group;
    line.original = item.original;
    line.archived = item.name;
    line.size = item.info.IsDir() ? 0 : item.info.size;
    line.modified = item.info.ModifiedNanos();
    line.mode = item.info.mode;
    if (files != nullptr && !item.info.IsDir()) {
      if (buf.empty()) buf.resize(1 << 20);
      std::vector<ContentEntry*>* parts = split != nullptr ? split->Of(index) : nullptr;
      std::optional<PartDigests> partDigests;
      if (parts != nullptr) partDigests.emplace(*parts, item.name);
      File file = VL_TRY(CheckedSource(item));
      SourceReader source(storage, file, item.Local());
      OperationReader reader(ctx, source);
      int64_t count = 0;
      while (true) {
        auto n = reader.Read(ByteSpan(buf.data(), buf.size()));
        if (!n) return Fail(n.error());
        if (*n == 0) break;
        content.Update(ConstByteSpan(buf.data(), *n));
        if (partDigests) VL_TRY(partDigests->Update(ConstByteSpan(buf.data(), *n)));
        count += static_cast<int64_t>(*n);
        running += static_cast<int64_t>(*n);
        Report(progress, ProgressEvent{"Overujem zdrojové údaje", item.name, running, plan.bytes});
      }
      VL_TRY(file.Close());
      std::string digest = content.Finish();
      if (count != item.info.size) return Fail("Zdroj sa zmenil");
      if (partDigests) VL_TRY(partDigests->Finish(digest));
      files->Set(index, digest);
      line.sha = std::move(digest);
    }
    std::string text = VL_TRY(EncodeJSON(line, false));
    text.push_back('\n');
    whole.Update(AsBytes(text));
  }
  return whole.Finish();
}

}  // namespace

Result<std::string> SourceFingerprint(const Context& ctx, const SourcePlan& plan, bool hashContents,
                                      const ProgressFunc& progress) {
  if (!hashContents) return Fingerprint(ctx, SystemStorage(), plan, nullptr, nullptr, progress);
  SourceDigest digest = VL_TRY(SourceContentDigest(ctx, SystemStorage(), plan, nullptr, progress));
  return std::move(digest.text);
}

Result<SourceDigest> SourceContentDigest(const Context& ctx, Storage& storage, const SourcePlan& plan,
                                         SplitParts* split, const ProgressFunc& progress) {
  SourceDigest digest;
  digest.files = FileDigests(plan.items.size());
  digest.text = VL_TRY(Fingerprint(ctx, storage, plan, &digest.files, split, progress));
  return digest;
}

}  // namespace velloran
