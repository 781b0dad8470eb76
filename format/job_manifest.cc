// Decoding and validating the job manifest.
#include "format/job_manifest.h"

#include <limits>

#include "base/format.h"
#include "base/rfc3339.h"
#include "format/ids.h"
#include "format/json_strict.h"
#include "format/package_format.h"

namespace velloran {
namespace {

// Turns manifest bytes into a JobManifest in two steps, strict JSON decoding and then ValidateJob,
// which stops at the first failure. The checks go from the whole to the parts: identity, mode,
// date, counts, integrity, discs, package rows. The order matters, since the disc check here reads
// the first disc and needs a non-empty list, which the count check has ensured by then.
bool ValidDiscs(const JobManifest& m, std::optional<Error>& err) {
  const std::string& first = m.discs.front().medium;
  for (size_t i = 0; i < m.discs.size(); ++i) {
    const DiscInfo& d = m.discs[i];
    const int64_t position = static_cast<int64_t>(i) + 1;
    if (d.medium != first) {
      err = Error("Jedna zákazka musí používať jeden druh média");
      return false;
    }
    if (d.medium != kMediumFolder && FindMediumKind(d.medium) == nullptr) {
      err = Error("Neznámy druh média v manifeste");
      return false;
    }
    // Position alone decides index and label, so gaps, duplicates and reordering fail. Capacity 0
    // means no limit, and then the reserve is not compared with it.
    if (d.index != position || d.label != DiscLabel(position) || d.state != kDiscStatePrepared ||
        d.capacityBytes < 0 || d.reserveBytes < 0 || (d.capacityBytes > 0 && d.reserveBytes >= d.capacityBytes)) {
      err = Error("Neplatné priradenie diskov");
      return false;
    }
  }
  return true;
}

}  // namespace

// The pointer leads into the constant table, so it stays valid for the whole run and must not be
// freed.
const MediumKind* FindMediumKind(std::string_view name) {
  for (const MediumKind& kind : kMediumKinds) {
    if (kind.name == name) return &kind;
  }
  return nullptr;
}

std::string DiscLabel(int64_t index) { return Sprintf("disk%02d", index); }

Result<JobManifest> DecodeJob(std::string_view data) {
  JobManifest manifest = VL_TRY(JsonStrict<JobManifest>(data));
  VL_TRY(ValidateJob(manifest));
  return manifest;
}

Status ValidateJob(const JobManifest& m) {
  if (m.schema != kJobManifestSchema || m.format != kJobManifestFormat ||
      m.formatVersion != kJobManifestFormatVersion || !ValidID(m.archiveId)) {
    return Fail("Nepodporovaný alebo chybný manifest zákazky");
  }
  if (m.encryption != kEncryptionNone && m.encryption != kEncryptionAgeScrypt) {
    return Fail("Neznámy režim šifrovania");
  }
  if (!ParseRfc3339(m.createdAt)) return Fail("Neplatný dátum manifestu");
  const int64_t rows = static_cast<int64_t>(m.packages.size());
  const int64_t discs = static_cast<int64_t>(m.discs.size());
  if (!TextOption(m.archiveName) || m.originalFileCount < 0 || m.sourceBytes < 0 || m.packageCount < 1 ||
      m.packageCount > kMaxPackageCount || m.packageCount != rows || discs < 1 || discs > kMaxJobDiscRows ||
      rows > kMaxJobPackageRows) {
    return Fail("Neplatné počty alebo identifikácia zákazky");
  }
  if (m.integrity != kIntegrityVerified) return Fail("Zákazka nemá dokončené overenie integrity");
  if (std::optional<Error> err; !ValidDiscs(m, err)) return Fail(*err);

  const bool encrypted = m.encryption == kEncryptionAgeScrypt;
  int64_t total = 0;
  for (int64_t k = 1; k <= rows; ++k) {
    const PackageInfo& p = m.packages[static_cast<size_t>(k - 1)];
    // The expected name depends on both row number and mode, so a renamed, missing or reordered
    // package fails here; both size limits are inclusive.
    if (p.index != k || p.name != PackageFileName(k, encrypted) || p.sizeBytes < kMinPackageFileBytes ||
        p.sizeBytes > kMaxPackageBytes || !ValidDigest(p.sha256) || p.disc < 1 || p.disc > discs) {
      return Fail(Errorf("Chybný záznam balíka %d", k));
    }
    // Compared before adding, because signed overflow is undefined; sizeBytes is already known to
    // be positive, so the subtraction cannot overflow either.
    if (total > std::numeric_limits<int64_t>::max() - p.sizeBytes) return Fail("Príliš veľký súčet balíkov");
    total += p.sizeBytes;
  }
  return Ok();
}

}  // namespace velloran
