// Disc assignment and the preparation of the disc folders, step by step.
#include "create/media_preparation.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "base/paths.h"
#include "create/creation_export.h"
#include "create/disc_readme.h"
#include "create/disc_repair.h"
#include "create/available_memory.h"
#include "package/verified_copy.h"
#include "format/ids.h"
#include "format/json_encode.h"
#include "package/metadata_io.h"
#include "verify/medium_identity.h"
#include "verify/prewrite_reference.h"

namespace velloran {
namespace {

std::string JoinPath(const std::string& folder, std::string_view rel) {
  if (!folder.empty() && folder.back() == '/') return folder + std::string(rel);
  return folder + "/" + std::string(rel);
}

// What every disc of the preparation shares.
struct Preparation {
  const Context& ctx;
  Storage& storage;
  const std::string& output;
  const JobManifest& manifest;
  const CreationOptions& options;
  MediumSpace space;
  std::string referenceId;
  std::string readme;
};

// Moving packages: the packages of disc `index` leave the output folder's ARCHIV
// for the disc's ARCHIV by one rename each; both folders are flushed so
// that a power cut cannot lose a package between them.
// A package's digest is its row in the job manifest, proven when it was
// written and read back: its list line takes it once the file still has the
// row's size.
Status MovePackages(const Preparation& p, int64_t index, const std::string& discArchive, KnownDigests& known) {
  const std::string archive = JoinPath(p.output, kArchiveFolderName);
  for (const PackageInfo& package : p.manifest.packages) {
    if (package.disc != index) continue;
    VL_TRY(p.storage.RenameNoReplace(JoinPath(archive, package.name), JoinPath(discArchive, package.name)));
    known[JoinPath(std::string(kArchiveFolderName), package.name)] = KnownDigest{package.sha256, package.sizeBytes};
  }
  VL_TRY(p.storage.SyncDirectory(discArchive));
  return p.storage.SyncDirectory(archive);
}

// Copying the distribution: every file of the recovery distribution, in list order, copied
// with proof under its name; the digest and size that the copy proved
// (source and read-back agreed) are its list line.
Status CopyPrograms(const Preparation& p, const std::string& disc, KnownDigests& known) {
  for (const ProgramAsset& asset : p.options.programs) {
    const std::string target = JoinPath(disc, asset.name);
    VL_TRY(MakeFolders(p.storage, ParentPath(target)));
    KnownDigest proof;
    VL_TRY(CopyVerified(p.ctx, p.storage, asset.source, target, DiscFileMode(asset.name), &proof.sha256,
                        &proof.provenSize));
    known[asset.name] = std::move(proof);
  }
  return Ok();
}

// Writes `text` as a new file of a disc folder; the file is read again for
// its list line, which must equal the digest of these bytes.
Status WriteKnown(const Preparation& p, const std::string& disc, std::string_view name, const std::string& text,
                  KnownDigests& known) {
  VL_TRY(WriteSynced(p.storage, JoinPath(disc, name), text, 0600));
  known[std::string(name)] = KnownDigest{ShaBytes(text)};
  return Ok();
}

// Writing the repair data: the folder OPRAVA covers the disc's packages and
// its manifest.json, which are in place by now. The packages are read once
// more for it; the PAR2 files get the digests of the bytes written, which
// the checksum list confirms by reading them again.
Status WriteRepair(const Preparation& p, const DiscInfo& row, const std::string& disc, int64_t manifestSize,
                   KnownDigests& known) {
  if (p.options.repairPercent <= 0) return Ok();
  std::vector<RepairCovered> covered;
  for (const PackageInfo& package : p.manifest.packages) {
    if (package.disc != row.index) continue;
    covered.push_back(RepairCovered{JoinPath(std::string(kArchiveFolderName), package.name), package.sizeBytes});
  }
  covered.push_back(RepairCovered{std::string(kJobManifestFileName), manifestSize});
  KnownDigests written = VL_TRY(WriteDiscRepair(p.storage, disc, kRepairBaseName, covered, p.options.repairPercent,
                                                     RepairMemoryBudget()));
  known.merge(written);
  return Ok();
}

// One disc folder of set 1, complete with its checksum list and
// checked against the usable space of the medium. Returns the digests of
// all its files, the list's included, for the pre-write reference.
Result<KnownDigests> PrepareDisc(const Preparation& p, const DiscInfo& row, const ProgressFunc& progress) {
  VL_TRY(p.ctx.Err());
  Report(progress, ProgressEvent{Sprintf("Pripravujem disk %d/%d", row.index, p.manifest.discs.size()), "", 0, 0});
  const std::string disc = JoinPath(p.output, row.label);
  const std::string discArchive = JoinPath(disc, kArchiveFolderName);
  VL_TRY(MakeFolder(p.storage, disc));
  VL_TRY(MakeFolder(p.storage, discArchive));
  KnownDigests known;
  VL_TRY(MovePackages(p, row.index, discArchive, known));
  VL_TRY(CopyPrograms(p, disc, known));
  VL_TRY(WriteKnown(p, disc, kReadmeFileName, p.readme, known));
  const std::string manifestText = VL_TRY(SavedJSON(p.manifest));
  VL_TRY(WriteKnown(p, disc, kJobManifestFileName, manifestText, known));
  MediumIdentity identity = VL_TRY(NewMediumIdentity(p.manifest, p.referenceId, 1, row.index, p.options));
  VL_TRY(WriteKnown(p, disc, kMediumFileName, VL_TRY(SavedJSON(identity)), known));
  VL_TRY(WriteRepair(p, row, disc, static_cast<int64_t>(manifestText.size()), known));
  std::string listDigest;
  const int64_t total = VL_TRY(ChecksumDirectory(p.ctx, p.storage, disc, known, &listDigest));
  if (total > p.space.capacity - p.space.reserve) {
    return Fail("Pripravené údaje vrátane programov prekračujú bezpečnú kapacitu média");
  }
  known[std::string(kChecksumFileName)] = KnownDigest{std::move(listDigest)};
  return known;
}

// Finishing the output: the emptied ARCHIV goes, the manifest and the README go to
// the top of the output folder.
Status FinishOutputFolder(const Preparation& p) {
  VL_TRY(p.storage.RemoveDirectory(JoinPath(p.output, kArchiveFolderName)));
  VL_TRY(p.storage.SyncDirectory(p.output));
  VL_TRY(WriteSynced(p.storage, JoinPath(p.output, kReadmeFileName), p.readme, 0600));
  return SaveJSON(p.storage, JoinPath(p.output, kJobManifestFileName), p.manifest);
}

}  // namespace

Result<MediumSpace> MediaSpace(std::string_view medium) {
  const MediumKind* kind = FindMediumKind(medium);
  if (kind == nullptr) return Fail("Neznámy druh média");
  return MediumSpace{kind->capacityBytes, kind->reserveBytes};
}

Result<MediumSpace> JobMediaSpace(const CreationOptions& options) {
  MediumSpace space = VL_TRY(MediaSpace(options.medium));
  if (options.testCapacity > 0) space = MediumSpace{options.testCapacity, options.testCapacity / 100};
  return space;
}

Status AssignDiscs(JobManifest& manifest, std::string_view medium, int64_t capacity, int64_t reserve,
                   int64_t overhead, int64_t repairPercent) {
  // A disc holding `count` packages of `bytes` in all: the fixed part, the
  // packages and their repair data, which covers the packages and the
  // manifest (counted within the fixed part) and so is bounded by the
  // repair data of both together.
  const auto fits = [&](int64_t bytes, int64_t count) {
    const int64_t repair = DiscRepairBound(repairPercent, overhead + bytes, count + 1);
    return capacity <= 0 || overhead + bytes + repair <= capacity - reserve;
  };
  manifest.discs.clear();
  int64_t bytes = 0, count = 0;
  for (PackageInfo& package : manifest.packages) {
    if (!fits(package.sizeBytes, 1)) return Fail("Balík a programy sa nezmestia na zvolené médium");
    if (manifest.discs.empty() || !fits(bytes + package.sizeBytes, count + 1)) {
      const int64_t index = static_cast<int64_t>(manifest.discs.size()) + 1;
      manifest.discs.push_back(DiscInfo{index, DiscLabel(index), std::string(medium), capacity, reserve,
                                        std::string(kDiscStatePrepared)});
      bytes = 0;
      count = 0;
    }
    package.disc = manifest.discs.back().index;
    bytes += package.sizeBytes;
    ++count;
  }
  return Ok();
}

Result<int64_t> DiscOverhead(const JobManifest& manifest, const CreationOptions& options) {
  int64_t programs = 0;
  for (const ProgramAsset& asset : options.programs) {
    struct stat st;
    if (::stat(asset.source.c_str(), &st) != 0) return Fail(PathErrorFromErrno("stat", asset.source));
    programs += st.st_size;
  }
  // The manifest as it stands before the discs are assigned: a second
  // preparation of the same job must count the same.
  JobManifest bare = manifest;
  bare.discs.clear();
  for (PackageInfo& package : bare.packages) package.disc = 0;
  const std::string compact = VL_TRY(EncodeJSON(bare, false));
  const int64_t packages = static_cast<int64_t>(manifest.packages.size());
  const int64_t files = static_cast<int64_t>(options.programs.size());
  return programs + static_cast<int64_t>(DiscReadme(manifest).size()) + 4 * static_cast<int64_t>(compact.size()) +
         1024 * packages + 512 * files + 1'048'576;
}

Status PrepareMedia(const Context& ctx, Storage& storage, const std::string& output, JobManifest& manifest,
                    const ProgressFunc& progress, const CreationOptions& options) {
  const MediumSpace space = VL_TRY(JobMediaSpace(options));
  const int64_t overhead = VL_TRY(DiscOverhead(manifest, options));
  VL_TRY(AssignDiscs(manifest, options.medium, space.capacity, space.reserve, overhead, options.repairPercent));
  const int64_t sets = SetCount(options);
  if (static_cast<int64_t>(manifest.discs.size()) * sets > kMaxJobMedia) return Fail(kTooManyMedia);
  VL_TRY(ValidateJob(manifest));
  // The export depends on the disc rows only: a job the contract refuses
  // stops here, before any package has moved.
  const WebArchiveResult exported = VL_TRY(CreationWebResult(sets, manifest));

  Preparation p{ctx, storage, output, manifest, options, space, VL_TRY(RandomID()), DiscReadme(manifest)};
  std::vector<KnownDigests> firstSet;
  for (const DiscInfo& row : manifest.discs) firstSet.push_back(VL_TRY(PrepareDisc(p, row, progress)));
  VL_TRY(FinishOutputFolder(p));
  VL_TRY(FinishPrewriteReference(ctx, storage, output, manifest, p.referenceId, progress, options, firstSet));
  return SaveLimitedJSON(storage, JoinPath(output, kCreationExportFileName), exported, kCreationExportLimit);
}

}  // namespace velloran
