// The identity of one prepared disc, "medium.json" at the root of every disc
// folder: which archive, which preparation, which set and which disc it is,
// and the rules by which an identity read from a disc is accepted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "package/creation_options.h"
#include "format/job_manifest.h"
#include "format/record.h"

namespace velloran {

inline constexpr std::string_view kMediumIdentitySchema = "velloran.medium.v1";

struct MediumIdentity {
  std::string schema;       // kMediumIdentitySchema
  std::string archiveId;    // the job manifest's archive id
  std::string referenceId;  // the preparation, shared with the pre-write reference
  int64_t set = 0;          // complete set (copy), from 1
  int64_t sets = 0;         // number of complete sets, at least 1
  int64_t disc = 0;         // disc within the set, from 1
  int64_t parts = 0;        // discs in one set
  std::string label;        // MediumLabel(archive id, set, disc)
  std::string medium;       // the disc row's medium kind
  std::string productLabel;
  std::string productCode;

  static constexpr auto kFields = std::tuple{
      Field("schema", &MediumIdentity::schema),
      Field("archive_id", &MediumIdentity::archiveId),
      Field("reference_id", &MediumIdentity::referenceId),
      Field("set", &MediumIdentity::set),
      Field("sets", &MediumIdentity::sets),
      Field("disc", &MediumIdentity::disc),
      Field("parts", &MediumIdentity::parts),
      Field("label", &MediumIdentity::label),
      Field("medium", &MediumIdentity::medium),
      Field("product_label", &MediumIdentity::productLabel, kOmitEmpty),
      Field("product_code", &MediumIdentity::productCode, kOmitEmpty),
  };
  bool operator==(const MediumIdentity&) const = default;
};

// "S%03d-D%09d": the key that names one medium in the check session, the
// protocol and the reference (S001-D000000001).
std::string MediumKey(int64_t set, int64_t disc);

// "VLR-%s-S%03d-D%09d" of the first 8 characters of the archive id, the set
// and the disc.
std::string MediumLabel(std::string_view archiveId, int64_t set, int64_t disc);

// The number of sets the options ask for: below 2 counts as 1.
int64_t SetCount(const CreationOptions& options);

// The identity of disc `disc` (the index of one of the manifest's disc
// rows) of set `set`. Of the options only the sets and the product texts
// are read.
Result<MediumIdentity> NewMediumIdentity(const JobManifest& manifest, std::string_view referenceId, int64_t set,
                                         int64_t disc, const CreationOptions& options);

// Accepts `identity` as a medium of the preparation `referenceId` of the
// archive `manifest` prepared in `sets` sets.
Status ValidateMedium(int64_t sets, std::string_view referenceId, const MediumIdentity& identity,
                      const JobManifest& manifest);

}  // namespace velloran
