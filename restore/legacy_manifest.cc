// Decoding of an older archive's manifest and the proof of a restored tree
// against it.
//
// The manifest is decoded over nlohmann's document tree by hand rather than
// with the strict record reader of format/: that reader refuses null
// anywhere, whereas this format tells a null or missing field apart ("the
// lists must be present", "chýbajúce pole manifestu") and checks each
// object's key set on its own terms.
#include "restore/legacy_manifest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <climits>
#include <unordered_set>
#include <vector>

#include "base/format.h"
#include "base/io.h"
#include "base/unicode.h"
#include "format/file_hash.h"
#include "format/ids.h"
#include "format/json_strict.h"
#include "format/path_rules.h"

namespace velloran {

using nlohmann::json;

namespace {

// Turns manifest bytes into a LegacyManifest and then proves a restored tree against it. DecodeTop
// and DecodeFile walk the JSON tree, refusing unknown keys and wrong types but letting null
// through; RequiredFields then goes over the same tree and refuses what is null or absent.
// VerifyManifest runs its cheap checks first: counts and sizes, names against the TAR member
// registry, a walk of the staging folder, and only then a hash of each file's content.
constexpr std::array<std::string_view, 4> kManifestKeys = {"format", "version", "files", "directories"};
constexpr std::array<std::string_view, 3> kFileKeys = {"path", "size", "sha256"};

// Just the four whitespace characters of the JSON grammar; std::isspace would also accept vertical
// tab and form feed.
bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool OnlySpace(std::string_view s) { return std::all_of(s.begin(), s.end(), IsJSONSpace); }

// An empty `key` stands for the top-level value, which has no field to name in the message.
Error KindError(const json& j, std::string_view key, std::string_view type) {
  if (key.empty()) return Errorf("json: cannot unmarshal %s into value of type %s", j.type_name(), type);
  return Errorf("json: cannot unmarshal %s into field %q of type %s", j.type_name(), key, type);
}

Error UnknownField(std::string_view key) { return Errorf("json: unknown field %q", key); }

// A null leaves the member as it is, as the format's original readers did.
Status DecodeText(const json& j, std::string_view key, std::string& out) {
  if (j.is_null()) return Ok();
  if (!j.is_string()) return Fail(KindError(j, key, "string"));
  out = j.get_ref<const std::string&>();
  return Ok();
}

Status DecodeInt(const json& j, std::string_view key, int64_t& out) {
  if (j.is_null()) return Ok();
  // nlohmann stores a non-negative integer as unsigned, so the upper bound has to be checked
  // before the cast: 9223372036854775807 passes, 9223372036854775808 is refused. Negative integers
  // take the signed branch below and are accepted here; VerifyManifest refuses a negative file
  // size.
  if (j.is_number_unsigned()) {
    uint64_t v = j.get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) {
      return Fail(Errorf("json: cannot unmarshal number %s into field %q of type int64", j.dump(), key));
    }
    out = static_cast<int64_t>(v);
    return Ok();
  }
  if (j.is_number_integer()) {
    out = j.get<int64_t>();
    return Ok();
  }
  // Reached by numbers held as floating point: fractions such as 1.5, and integers too large for
  // 64 bits.
  if (j.is_number()) return Fail(Errorf("json: cannot unmarshal number %s into field %q of type int64", j.dump(), key));
  return Fail(KindError(j, key, "int64"));
}

Status DecodeFile(const json& j, LegacyManifestFile& out) {
  // A null entry passes here with its default values; DecodeManifest refuses it later, because
  // RequiredFields counts no keys in it.
  if (j.is_null()) return Ok();
  if (!j.is_object()) return Fail(KindError(j, "files", "manifestFile"));
  for (const auto& [k, v] : j.items()) {
    if (k == "path") VL_TRY(DecodeText(v, k, out.path));
    else if (k == "size") VL_TRY(DecodeInt(v, k, out.size));
    else if (k == "sha256") VL_TRY(DecodeText(v, k, out.sha256));
    else return Fail(UnknownField(k));
  }
  return Ok();
}

Status DecodeTop(const json& j, LegacyManifest& out) {
  if (j.is_null()) return Ok();
  if (!j.is_object()) return Fail(KindError(j, "", "manifest"));
  // The tree keeps its keys sorted, so with several faulty fields the one reported is the first in
  // key order, not in document order.
  for (const auto& [k, v] : j.items()) {
    if (k == "format") {
      VL_TRY(DecodeText(v, k, out.format));
    } else if (k == "version") {
      VL_TRY(DecodeInt(v, k, out.version));
    } else if (k == "files") {
      // Skipping null leaves hasFiles false, which is how DecodeManifest tells a null list from an
      // empty one.
      if (v.is_null()) continue;
      if (!v.is_array()) return Fail(KindError(v, k, "list"));
      out.hasFiles = true;
      for (const json& e : v) VL_TRY(DecodeFile(e, out.files.emplace_back()));
    } else if (k == "directories") {
      if (v.is_null()) continue;
      if (!v.is_array()) return Fail(KindError(v, k, "list"));
      out.hasDirectories = true;
      for (const json& e : v) VL_TRY(DecodeText(e, k, out.directories.emplace_back()));
    } else {
      return Fail(UnknownField(k));
    }
  }
  return Ok();
}

// Every prefix of a clean relative path, shortest first, the path last.
std::vector<std::string> Prefixes(const std::string& path) {
  std::vector<std::string> out;
  // For "a/b/c" this yields "a" and "a/b"; the full path is added after the loop.
  for (size_t i = path.find('/'); i != std::string::npos; i = path.find('/', i + 1)) out.push_back(path.substr(0, i));
  out.push_back(path);
  return out;
}

Status HashRestored(const Context& ctx, const ConfinedDir& staging, const LegacyManifestFile& f, int64_t& done,
                    int64_t total, const ProgressFunc& progress) {
  File file = VL_TRY(staging.OpenRead(f.path));
  OperationReader reader(ctx, file, [&](size_t n) {
    // `done` belongs to VerifyManifest and runs on across files, so progress counts towards the
    // total of the whole manifest.
    done += static_cast<int64_t>(n);
    Report(progress, {std::string(kProgressVerifyingRestored), f.path, done, total});
  });
  Result<FileHash> read = HashReader(reader);
  // The read result is kept rather than returned at once, so that the file is closed and both
  // failures are reported. `read` may be dereferenced only after this line.
  VL_TRY(JoinStatus({ErrorOf(read), ErrorOf(file.Close())}));
  if (read->size != f.size || read->digest != f.sha256) {
    return Fail(Errorf("SHA-256 obnoveného súboru nesúhlasí s manifestom: %q", f.path));
  }
  return Ok();
}

}  // namespace

Status RequiredFields(const json& object, std::span<const std::string_view> keys) {
  size_t count = object.is_object() ? object.size() : 0;
  // With distinct `keys`, an equal count plus every key found below leaves no room for an extra
  // one, so unknown keys need no search of their own.
  if (count != keys.size()) return Fail("neplatné polia manifestu");
  for (std::string_view key : keys) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return Fail(Errorf("chýbajúce pole manifestu %q", key));
  }
  return Ok();
}

Result<LegacyManifest> DecodeManifest(std::string_view bytes) {
  if (!unicode::ValidUtf8(bytes)) return Fail("manifest nie je platný UTF-8");
  // Has to look at the raw bytes: once parsed, the tree holds one value per key and a duplicate
  // can no longer be seen.
  VL_TRY(UniqueJSON(bytes));
  size_t end = FirstValueEnd(bytes);
  json doc;
  try {
    doc = json::parse(bytes.substr(0, end));
  } catch (const json::exception& e) {
    return Fail(e.what());
  }
  LegacyManifest manifest;
  VL_TRY(DecodeTop(doc, manifest));
  // Checked after decoding, so a bad field is reported ahead of trailing data. For "nullx" the
  // first value is null, which DecodeTop accepts, and the "x" is refused here.
  if (!OnlySpace(bytes.substr(end))) return Fail("ďalšie údaje za manifestom");
  if (manifest.format != kLegacyManifestFormat || manifest.version != kLegacyManifestVersion || !manifest.hasFiles ||
      !manifest.hasDirectories) {
    return Fail("nepodporovaný formát, verzia alebo chýbajúce zoznamy");
  }
  VL_TRY(RequiredFields(doc, kManifestKeys));
  // This pass catches what DecodeFile let through: a null entry, a missing size or a null sha256.
  for (const json& file : doc["files"]) VL_TRY(RequiredFields(file, kFileKeys));
  return manifest;
}

Status VerifyManifest(const Context& ctx, const ConfinedDir& staging,
                      const std::map<std::string, int64_t>& restoredSizes, const PathRegistry& memberRegistry,
                      const ProgressFunc& progress, const LegacyManifest& manifest) {
  // The loop over files only looks up manifest entries in restoredSizes, so a restored file that
  // the manifest omits would go unnoticed by it without this count.
  if (manifest.files.size() != restoredSizes.size()) {
    return Fail("Manifest nesúhlasí: neúplný alebo nadbytočný zoznam súborov");
  }

  // The manifest's own registry, and every path it holds (listed or implied)
  // in the order first met, so that the comparison below is repeatable.
  PathRegistry registry;
  std::vector<std::string> entries;
  std::unordered_set<std::string> seen;
  auto remember = [&](const std::string& path) {
    for (std::string& p : Prefixes(path)) {
      // The key is computed before `p` is moved from. Paths sharing a PathKey are kept once, in
      // the spelling first met.
      if (seen.insert(PathKey(p)).second) entries.push_back(std::move(p));
    }
  };
  for (const std::string& dir : manifest.directories) {
    VL_TRY(ValidatePath(dir, false));
    VL_TRY(registry.Add(dir, true));
    remember(dir);
  }
  int64_t total = 0;
  for (const LegacyManifestFile& f : manifest.files) {
    VL_TRY(ValidatePath(f.path, false));
    VL_TRY(registry.Add(f.path, false));
    remember(f.path);
    if (!ValidDigest(f.sha256) || f.size < 0) return Fail(Errorf("Chybný manifest pre %q", f.path));
    auto restored = restoredSizes.find(f.path);
    if (restored == restoredSizes.end() || restored->second != f.size) {
      return Fail(Errorf("Manifest: chýbajúci súbor alebo nezhoda veľkosti %q", f.path));
    }
    // The sum feeds the progress total; signed overflow would be undefined behaviour, so it is
    // refused.
    if (__builtin_add_overflow(total, f.size, &total)) return Fail("Manifest: súčet veľkostí je príliš veľký");
  }

  // The loop below goes from manifest to members only. Equal sizes cover the other direction, such
  // as an archive folder the manifest does not list.
  if (registry.Size() != memberRegistry.Size()) return Fail("Manifest nesúhlasí so zoznamom priečinkov");
  for (const std::string& path : entries) {
    const std::optional<PathRecord> rec = registry.Find(path);
    // A folder known only from a file's path is not enough: "d/a.txt" without "d" in the
    // directories list fails here.
    if (rec->dir && !rec->isExplicit) return Fail(Errorf("Manifest: chýbajúci priečinok %q", rec->name));
    const std::optional<PathRecord> member = memberRegistry.Find(rec->name);
    // A record being found does not settle it; the stored name must match exactly, letter case
    // included.
    if (!member || member->name != rec->name || member->dir != rec->dir) {
      return Fail(Errorf("Manifest: nezhoda položky %q", rec->name));
    }
  }

  size_t walked = 0;
  VL_TRY(staging.Walk("", [&](const std::string& rel, const struct stat& st) -> Status {
    if (rel.empty()) return Ok();
    VL_TRY(ctx.Err());
    const std::optional<PathRecord> rec = registry.Find(rel);
    // Only folders and regular files can match; a symbolic link, FIFO or device satisfies neither
    // test.
    bool sameKind = rec && (rec->dir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
    if (!rec || rec->name != rel || !sameKind) return Fail(Errorf("Manifest: neočakávaná obnovená položka %q", rel));
    ++walked;
    return Ok();
  }));
  // Each counted entry matched a record exactly, so a lower count means that something listed is
  // gone from the disk.
  if (walked != registry.Size()) return Fail("Manifest: obnovené súbory alebo priečinky nie sú úplné");

  int64_t done = 0;
  for (const LegacyManifestFile& f : manifest.files) {
    Report(progress, {std::string(kProgressVerifyingRestored), f.path, done, total});
    Result<struct stat> st = staging.Lstat(f.path);
    if (!st) return Fail(st.error());
    // Type and size are compared again just before reading, so a mismatch fails without hashing
    // the whole file.
    if (!S_ISREG(st->st_mode) || st->st_size != f.size) {
      return Fail(Errorf("Obnovený súbor má inú veľkosť alebo typ: %q", f.path));
    }
    VL_TRY(HashRestored(ctx, staging, f, done, total, progress));
  }
  return Ok();
}

}  // namespace velloran
