// Writing, reading and accepting the pre-write reference, and the disc
// folders of further sets.
#include "verify/prewrite_reference.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include "base/posix/confined_dir.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/rfc3339.h"
#include "base/version.h"
#include "format/file_hash.h"
#include "format/ids.h"
#include "format/json_encode.h"
#include "format/json_strict.h"
#include "package/metadata_io.h"
#include "format/path_registry.h"
#include "format/path_rules.h"
#include "format/checksum_list.h"
#include "package/verified_copy.h"

namespace velloran {
namespace {

// Builds the reference that records which files each disc of each set must hold, and checks one
// before it is written or after it is loaded. Finish walks the sets and their discs: a set-1
// folder is used as it stands, a further set's folder is first copied from set 1, and
// ConfirmedFiles turns either into a file list. Set 1 has to come first, because its digests are
// kept in memory and every later copy is compared with them. The finished record passes
// ValidateReference and is written last, so a failure on the way leaves no new reference.
// LoadReference applies the same rules to a file read back.
constexpr std::string_view kArchiveFolder = "ARCHIV/";
// Matched exactly, letter case included, against the file list of each medium in each set.
constexpr std::string_view kRequiredFiles[] = {
    "manifest.json", "medium.json", "SHA256SUMS.txt", "README.txt", "PROGRAM/VELLORAN-Windows.exe",
    "PROGRAM/VELLORAN-Linux.run",
};

// Looks for the row's own index, not its place in the vector. The pointer refers into `manifest`
// and is valid only as long as that lives; null means the disc is unknown.
const DiscInfo* FindDisc(const JobManifest& manifest, int64_t disc) {
  for (const DiscInfo& row : manifest.discs) {
    if (row.index == disc) return &row;
  }
  return nullptr;
}

// The bytes SaveJSON writes for `record`: indented, with a final line feed.
template <class T>
Result<std::string> SavedForm(const T& record) {
  // ValidateReference hashes this form of the embedded manifest and compares it with the digest of
  // manifest.json, so indentation and the line feed must equal those of the saved file.
  std::string text = VL_TRY(EncodeJSON(record, true));
  text += '\n';
  return text;
}

// A linear search that does not depend on the order of the list, so it also works on a loaded
// reference whose order nobody has checked yet.
const ReferenceFile* FindFile(const std::vector<ReferenceFile>& files, std::string_view path) {
  for (const ReferenceFile& f : files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

// Works from single rows to relations between them: first each entry, then the required files,
// then the packages of this disc in both directions. ValidateReference calls it after the manifest
// and the medium's identity have been accepted.
Status ValidateMediumFiles(const ReferenceMedium& medium, const PrewriteReference& ref) {
  PathRegistry registry;
  int64_t position = 0;
  for (const ReferenceFile& f : medium.files) {
    ++position;
    // The third entry must be "F000003", so a gap, a swap or a repeated id fails here. A size of 0
    // is accepted, a negative one is not.
    if (f.id != Sprintf("F%06d", position) || f.size < 0 || !ValidDigest(f.sha256)) {
      return Fail("Neplatný záznam súboru referencie");
    }
    VL_TRY(ValidatePath(f.path, false));
    // The registry lives for one medium and refuses a path that clashes with an earlier one, such
    // as readme.TXT beside README.txt.
    VL_TRY(registry.Add(f.path, false));
  }
  for (std::string_view required : kRequiredFiles) {
    if (FindFile(medium.files, required) == nullptr) return Fail("Referencia neobsahuje povinný súbor");
  }
  // The lookup needs no null test: manifest.json is one of the required files, and the loop above
  // has returned if it was absent.
  if (FindFile(medium.files, "manifest.json")->sha256 != ref.manifestSha256) {
    return Fail("Nezhoda manifestu referencie");
  }
  std::set<std::string> assigned;
  for (const PackageInfo& p : ref.manifest.packages) {
    // Only the disc number counts here, not the set, so disc 1 of every set must hold the same
    // packages.
    if (p.disc != medium.identity.disc) continue;
    std::string path = std::string(kArchiveFolder) + p.name;
    const ReferenceFile* f = FindFile(medium.files, path);
    if (f == nullptr || f->size != p.sizeBytes || f->sha256 != p.sha256) return Fail("Nezhoda balíka v referencii");
    assigned.insert(std::move(path));
  }
  // The loop above proves that each package of the disc is listed; this one proves the reverse,
  // that the archive folder lists nothing else. Files outside that folder are left alone.
  for (const ReferenceFile& f : medium.files) {
    if (f.path.starts_with(kArchiveFolder) && !assigned.contains(f.path)) {
      return Fail("Referencia obsahuje nepriradený archívny balík");
    }
  }
  return Ok();
}

Error DiffersFromList(std::string_view path) {
  return Errorf("Predzápisová referencia sa líši od zoznamu súčtov disku: %q", path);
}

// The digests that the checksum list of a prepared disc folder gives and
// the digest of the list itself as read now, none of them proven: every
// file is read once more and must give its listed digest.
Result<KnownDigests> ListedDigests(const Context& ctx, const std::string& folder) {
  // One read supplies both the parsed lines and the digest of the list, so the two describe the
  // same bytes.
  const std::string text = VL_TRY(ReadBoundedFile(JoinPath(folder, kChecksumFileName), kMaxChecksumListBytes));
  std::vector<ChecksumLine> lines = VL_TRY(ParseChecksumList(ctx, text));
  KnownDigests known;
  for (ChecksumLine& line : lines) known[std::move(line.path)] = KnownDigest{std::move(line.sha256)};
  // The list has no line for itself, but ConfirmedFiles also meets it in the folder and needs a
  // digest for it.
  known[std::string(kChecksumFileName)] = KnownDigest{ShaBytes(text)};
  return known;
}

// The files of a medium for the reference: every file of the disc folder
// `folder` with its digest confirmed against `known` (ConfirmKnownFile), so
// that the reference, too, rests on two reads of each file; every known
// file must be there. Links and special files are refused.
Result<std::vector<ReferenceFile>> ConfirmedFiles(const Context& ctx, const std::string& folder,
                                                  const KnownDigests& known) {
  ConfinedDir dir = VL_TRY(ConfinedDir::Open(folder));
  std::vector<std::pair<std::string, struct stat>> found;
  VL_TRY(dir.Walk("", [&](const std::string& rel, const struct stat& st) -> Status {
    VL_TRY(ctx.Err());
    // Directories are walked but give no entry, so an empty one leaves no trace in the reference.
    if (S_ISDIR(st.st_mode)) return Ok();
    if (!S_ISREG(st.st_mode)) return Fail("Neplatný súbor pripraveného média");
    // Entries are only collected here. A link or special file anywhere in the folder therefore
    // stops the work before the first file is confirmed.
    found.emplace_back(rel, st);
    return Ok();
  }));
  // std::string compares by byte value, so "README.txt" comes before "manifest.json". The ids and
  // the binary search below both depend on this order.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ReferenceFile> files;
  for (const auto& [rel, st] : found) {
    auto confirmed = ConfirmKnownFile(ctx, folder, rel, st, known);
    if (!confirmed) {
      // Only a mismatch is reworded to name the file. Other errors, a cancellation among them,
      // pass on unchanged so that callers can still recognise them.
      if (AsError<DiscFileMismatch>(confirmed.error()) == nullptr) return Fail(confirmed.error());
      return Fail(Error::Wrapping(DiffersFromList(rel).text(), {confirmed.error()}));
    }
    files.push_back(ReferenceFile{Sprintf("F%06d", files.size() + 1), rel, confirmed->size,
                                  std::move(confirmed->sha256)});
  }
  // The loop above sees only files that exist; a digest whose file is gone is found here. The
  // search compares paths alone, so the empty stat in the key has no effect.
  for (const auto& [path, digest] : known) {
    if (!std::binary_search(found.begin(), found.end(), std::pair<std::string, struct stat>{path, {}},
                            [](const auto& a, const auto& b) { return a.first < b.first; })) {
      return Fail(DiffersFromList(path));
    }
  }
  return files;
}

// The disc folder `target` of a further set made from the set-1 folder
// `first`, whose files have the digests `firstKnown`: every file is copied
// with proof and must come out with the first set's digest, medium.json is
// this set's own, and the new checksum list takes the proven digests. The
// digests that the folder's files must have are returned, the list's
// included.
Result<KnownDigests> CopyFurtherDisc(const Context& ctx, Storage& storage, const std::string& first,
                                     const KnownDigests& firstKnown, const std::string& target,
                                     const std::string& medium, const DiscInfo& row) {
  KnownDigests known;
  VL_TRY(CopyDisc(ctx, storage, first, target, &known));
  // medium.json and the checksum list are skipped because they differ from set to set. Each other
  // file of set 1 must have arrived with the same digest.
  for (const auto& [path, digest] : firstKnown) {
    if (path == kMediumFileName || path == kChecksumFileName) continue;
    auto it = known.find(path);
    if (it == known.end() || it->second.sha256 != digest.sha256) return Fail(DiffersFromList(path));
  }
  // The reverse check: a path that set 1 does not know must not appear in the copy.
  for (const auto& [path, digest] : known) {
    if (!firstKnown.contains(path)) return Fail(DiffersFromList(path));
  }
  // Written before ChecksumDirectory runs, since the new list must include this set's own
  // medium.json.
  VL_TRY(WriteSynced(storage, JoinPath(target, kMediumFileName), medium, 0600));
  known[std::string(kMediumFileName)] = KnownDigest{ShaBytes(medium)};
  std::string listDigest;
  const int64_t total = VL_TRY(ChecksumDirectory(ctx, storage, target, known, &listDigest));
  // A capacity of 0 is a medium without a limit.
  if (row.capacityBytes > 0 && total > row.capacityBytes - row.reserveBytes) {
    // With a capacity of 3000 and a reserve of 30, a total of 2970 fits and 2971 is refused. The
    // folder is already complete by then and is not removed.
    return Fail("Ďalšia sada prekročila kapacitu média");
  }
  // Added last because the list's digest exists only once the list has been made.
  known[std::string(kChecksumFileName)] = KnownDigest{std::move(listDigest)};
  return known;
}

// Both public variants end here. A null `firstSet` means that the set-1 digests are taken from the
// checksum lists in the folders.
Status Finish(const Context& ctx, Storage& storage, const std::string& output, const JobManifest& manifest,
              std::string_view referenceId, const ProgressFunc& progress, const CreationOptions& options,
              const std::vector<KnownDigests>* firstSet) {
  PrewriteReference ref;
  ref.schema = kPrewriteReferenceSchema;
  ref.id = referenceId;
  ref.created = FormatRfc3339Utc(storage.Now());
  ref.appVersion = kVersion;
  ref.manifest = manifest;
  ref.sets = SetCount(options);

  std::string written =
      VL_TRY(ReadBoundedFile(JoinPath(output, kJobManifestFileName), kMaxJobManifestBytes));
  // Hashes the file on disk, not the `manifest` argument. ValidateReference later compares this
  // digest with the encoded argument, so a manifest that differs from the saved one is refused.
  ref.manifestSha256 = ShaBytes(written);

  const int64_t discs = static_cast<int64_t>(manifest.discs.size());
  // `firstSet` is indexed by disc position below, so it needs exactly one entry per row.
  if (firstSet != nullptr && static_cast<int64_t>(firstSet->size()) != discs) {
    return Fail("Predzápisová referencia nemá súčty všetkých diskov prvej sady");
  }
  // The digests of the set-1 folders, disc by disc: those the preparation
  // proved, or else those of each folder's checksum list.
  std::vector<KnownDigests> firstKnown;
  // Sets form the outer loop: the first pass fills `firstKnown` for all discs, and later passes
  // read it at the same index. The nesting also gives the order of `media`.
  for (int64_t s = 1; s <= ref.sets; ++s) {
    for (size_t i = 0; i < manifest.discs.size(); ++i) {
      const DiscInfo& row = manifest.discs[i];
      VL_TRY(ctx.Err());
      Report(progress, ProgressEvent{Sprintf("Pripravujem referenciu – sada %d/%d, disk %d/%d", s, ref.sets,
                                             row.index, discs),
                                     "", 0, 0});
      std::string folder = VL_TRY(PreparedDiscDir(output, manifest, s, row.index));
      MediumIdentity identity = VL_TRY(NewMediumIdentity(manifest, referenceId, s, row.index, options));
      KnownDigests known;
      if (s == 1) {
        known = firstSet != nullptr ? (*firstSet)[i] : VL_TRY(ListedDigests(ctx, folder));
        // Copied, not moved, as `known` is still needed below to confirm this folder.
        firstKnown.push_back(known);
      } else {
        std::string first = VL_TRY(PreparedDiscDir(output, manifest, 1, row.index));
        // medium.json is made from the same identity that goes into the reference, so the two
        // agree.
        known = VL_TRY(CopyFurtherDisc(ctx, storage, first, firstKnown[i], folder, VL_TRY(SavedJSON(identity)), row));
      }
      std::vector<ReferenceFile> files = VL_TRY(ConfirmedFiles(ctx, folder, known));
      ref.media.push_back(ReferenceMedium{std::move(identity), std::move(files)});
    }
  }

  // Checked before writing, so that a record which LoadReference would refuse for its content is
  // not stored.
  VL_TRY(ValidateReference(ref));
  std::string text = VL_TRY(SavedForm(ref));
  // LoadReference reads with the same limit; a text of exactly that size is still accepted.
  if (static_cast<int64_t>(text.size()) > kMaxReferenceBytes) {
    return Fail("Predzápisová referencia prekračuje limit metadát");
  }
  return WriteSynced(storage, JoinPath(output, kPrewriteReferenceFileName), text, 0600);
}

}  // namespace

// Only builds the path and does not look whether the folder exists. Set 2 of a disc labelled
// disk01 gives "sada02/disk01" below the output folder; an unknown disc or a set below 1 is an
// error.
Result<std::string> PreparedDiscDir(const std::string& output, const JobManifest& manifest, int64_t set,
                                    int64_t disc) {
  const DiscInfo* row = FindDisc(manifest, disc);
  if (row == nullptr || set < 1) return Fail("Neplatná identifikácia média");
  if (set == 1) return JoinPath(output, row->label);
  return JoinPath(JoinPath(output, Sprintf("sada%02d", set)), row->label);
}

// Hashes each file once and compares it with nothing, unlike ConfirmedFiles, which needs known
// digests.
Result<std::vector<ReferenceFile>> ReferenceFiles(const Context& ctx, const std::string& folder) {
  ConfinedDir dir = VL_TRY(ConfinedDir::Open(folder));
  std::vector<ReferenceFile> files;
  VL_TRY(dir.Walk("", [&](const std::string& rel, const struct stat& st) -> Status {
    VL_TRY(ctx.Err());
    if (S_ISDIR(st.st_mode)) return Ok();
    if (!S_ISREG(st.st_mode)) return Fail("Neplatný súbor pripraveného média");
    FileHash h = VL_TRY(HashFileContext(ctx, JoinPath(folder, rel)));
    files.push_back(ReferenceFile{"", rel, h.size, std::move(h.digest)});
    return Ok();
  }));
  std::sort(files.begin(), files.end(),
            [](const ReferenceFile& a, const ReferenceFile& b) { return a.path < b.path; });
  // Numbered only after sorting, because an id stands for the position in the sorted list.
  for (size_t i = 0; i < files.size(); ++i) files[i].id = Sprintf("F%06d", i + 1);
  return files;
}

Status FinishPrewriteReference(const Context& ctx, Storage& storage, const std::string& output,
                               const JobManifest& manifest, std::string_view referenceId,
                               const ProgressFunc& progress, const CreationOptions& options) {
  return Finish(ctx, storage, output, manifest, referenceId, progress, options, nullptr);
}

// The vector is passed on by address and used only during the call.
Status FinishPrewriteReference(const Context& ctx, Storage& storage, const std::string& output,
                               const JobManifest& manifest, std::string_view referenceId,
                               const ProgressFunc& progress, const CreationOptions& options,
                               const std::vector<KnownDigests>& firstSet) {
  return Finish(ctx, storage, output, manifest, referenceId, progress, options, &firstSet);
}

Status FinishPrewriteReference(const Context& ctx, const std::string& output, const JobManifest& manifest,
                               std::string_view referenceId, const ProgressFunc& progress,
                               const CreationOptions& options) {
  return FinishPrewriteReference(ctx, SystemStorage(), output, manifest, referenceId, progress, options);
}

// The order of the rules matters: `sets` is limited before it is multiplied, and the manifest is
// accepted before the media are measured against it.
Status ValidateReference(const PrewriteReference& ref) {
  if (ref.schema != kPrewriteReferenceSchema || !ValidID(ref.id) || ref.sets < 1 || ref.sets > kMaxReferenceSets ||
      !ValidDigest(ref.manifestSha256) || ref.appVersion.empty()) {
    return Fail("Neplatná predzápisová referencia");
  }
  if (!ParseRfc3339(ref.created)) return Fail(Errorf("Neplatný čas vytvorenia referencie %q", ref.created));
  VL_TRY(ValidateJob(ref.manifest));
  // Encodes the manifest anew and compares digests. A change in how EncodeJSON writes a manifest
  // would therefore make references written earlier fail here.
  std::string manifestText = VL_TRY(SavedForm(ref.manifest));
  if (ShaBytes(manifestText) != ref.manifestSha256) {
    return Fail("Obsah manifestu v referencii nesúhlasí s jeho odtlačkom");
  }
  const int64_t media = static_cast<int64_t>(ref.media.size());
  // Both limits apply: 20 sets of 3 discs give 60 media and pass, 20 sets of 4 discs give 80 and
  // are refused.
  if (media > kMaxReferenceMedia || media != ref.sets * static_cast<int64_t>(ref.manifest.discs.size())) {
    return Fail("Referencia neobsahuje všetky médiá");
  }
  std::set<std::string> seen;
  for (const ReferenceMedium& medium : ref.media) {
    VL_TRY(ValidateMedium(ref.sets, ref.id, medium.identity, ref.manifest));
    // The count is already exact, so a repeated medium means that another one is missing. With two
    // discs and one set, disc 1 listed twice would leave out disc 2.
    if (!seen.insert(MediumKey(medium.identity.set, medium.identity.disc)).second) {
      return Fail("Duplicitné médium referencie");
    }
    VL_TRY(ValidateMediumFiles(medium, ref));
  }
  return Ok();
}

Result<LoadedReference> LoadReference(const std::string& path) {
  std::string data = VL_TRY(ReadBoundedFile(path, kMaxReferenceBytes));
  PrewriteReference ref = VL_TRY(JsonStrict<PrewriteReference>(data));
  VL_TRY(ValidateReference(ref));
  // The digest covers the bytes as read, so the same content with other spacing gives another
  // value.
  return LoadedReference{std::move(ref), ShaBytes(data)};
}

}  // namespace velloran
