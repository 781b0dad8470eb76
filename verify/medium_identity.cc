// Making and accepting the identity of one prepared disc.
#include "verify/medium_identity.h"

#include "base/format.h"
#include "format/ids.h"

namespace velloran {
namespace {

// Builds the record that identifies one disc of a prepared archive and checks such a record
// against the same manifest. Both directions share FindDisc, which matches a row by its stored
// index and not by its position, and MediumLabel, so a label is accepted only if it can be rebuilt
// from archive id, set and disc. The pointer FindDisc returns refers into the manifest's own rows
// and is null when no row has that index.
const DiscInfo* FindDisc(const JobManifest& manifest, int64_t disc) {
  for (const DiscInfo& row : manifest.discs) {
    if (row.index == disc) return &row;
  }
  return nullptr;
}

}  // namespace

std::string MediumKey(int64_t set, int64_t disc) { return Sprintf("S%03d-D%09d", set, disc); }

std::string MediumLabel(std::string_view archiveId, int64_t set, int64_t disc) {
  return Sprintf("VLR-%s-S%03d-D%09d", archiveId.substr(0, 8), set, disc);
}

int64_t SetCount(const CreationOptions& options) { return options.sets < 2 ? 1 : options.sets; }

Result<MediumIdentity> NewMediumIdentity(const JobManifest& manifest, std::string_view referenceId, int64_t set,
                                         int64_t disc, const CreationOptions& options) {
  const DiscInfo* row = FindDisc(manifest, disc);
  if (row == nullptr) return Fail("Neplatná identifikácia média");
  MediumIdentity id;
  id.schema = kMediumIdentitySchema;
  id.archiveId = manifest.archiveId;
  id.referenceId = referenceId;
  id.set = set;
  id.sets = SetCount(options);
  id.disc = disc;
  id.parts = static_cast<int64_t>(manifest.discs.size());
  id.label = MediumLabel(manifest.archiveId, set, disc);
  id.medium = row->medium;
  id.productLabel = options.productLabel;
  id.productCode = options.productCode;
  return id;
}

// `sets` is compared exactly, so it must already be normalized as SetCount does: options with 0
// sets produce an identity with 1.
Status ValidateMedium(int64_t sets, std::string_view referenceId, const MediumIdentity& identity,
                      const JobManifest& manifest) {
  const int64_t parts = static_cast<int64_t>(manifest.discs.size());
  if (identity.schema != kMediumIdentitySchema || identity.archiveId != manifest.archiveId ||
      identity.referenceId != referenceId || identity.set < 1 || identity.set > sets || identity.sets != sets ||
      identity.disc < 1 || identity.disc > parts || identity.parts != parts) {
    return Fail("Neplatná identifikácia média");
  }
  // A disc number within 1 to parts can still lack a row if the indexes have gaps, so the null
  // test below must come before row->medium is read.
  const DiscInfo* row = FindDisc(manifest, identity.disc);
  if (identity.label != MediumLabel(manifest.archiveId, identity.set, identity.disc) || row == nullptr ||
      identity.medium != row->medium || !TextOption(identity.productLabel) || !TextOption(identity.productCode)) {
    return Fail("Neplatné označenie média");
  }
  return Ok();
}

}  // namespace velloran
