// The pre-write reference "predzapisova-referencia.json": kept beside the
// disc folders and off the discs, it holds the complete job manifest, its
// SHA-256, and for every disc of every set the files the burned disc must
// hold with their sizes and SHA-256. The disc check compares burned discs
// against it without a password. Also the layout of the prepared disc
// folders of every set and the preparation of the folders of further sets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/progress.h"
#include "base/storage.h"
#include "package/creation_options.h"
#include "format/job_manifest.h"
#include "format/record.h"
#include "package/verified_copy.h"
#include "verify/medium_identity.h"

namespace velloran {

inline constexpr std::string_view kPrewriteReferenceSchema = "velloran.prewrite-reference.v1";
inline constexpr std::string_view kPrewriteReferenceFileName = "predzapisova-referencia.json";
inline constexpr int64_t kMaxReferenceMedia = 64;
inline constexpr int64_t kMaxReferenceSets = 20;
// The serialised reference, final line feed included, when written and read.
inline constexpr int64_t kMaxReferenceBytes = 67'108'864;

// One file that a medium must hold.
struct ReferenceFile {
  std::string id;     // "F%06d" of the position in the medium's list, from 1
  std::string path;   // relative to the disc root, "/"-separated
  int64_t size = 0;
  std::string sha256;

  static constexpr auto kFields = std::tuple{
      Field("id", &ReferenceFile::id),
      Field("path", &ReferenceFile::path),
      Field("size_bytes", &ReferenceFile::size),
      Field("sha256", &ReferenceFile::sha256),
  };
  bool operator==(const ReferenceFile&) const = default;
};

struct ReferenceMedium {
  MediumIdentity identity;           // exactly as in the disc folder's medium.json
  std::vector<ReferenceFile> files;  // sorted by path in byte order

  static constexpr auto kFields = std::tuple{
      Field("identity", &ReferenceMedium::identity),
      Field("files", &ReferenceMedium::files),
  };
  bool operator==(const ReferenceMedium&) const = default;
};

struct PrewriteReference {
  std::string schema;          // kPrewriteReferenceSchema
  std::string id;              // the preparation id, equal to every medium's reference_id
  std::string created;         // RFC 3339, UTC, whole seconds
  std::string appVersion;      // never empty
  JobManifest manifest;        // the complete job manifest
  std::string manifestSha256;  // SHA-256 of manifest.json as written
  int64_t sets = 0;            // 1 to 20
  std::vector<ReferenceMedium> media;  // set 1 in disc order, then set 2, ...

  static constexpr auto kFields = std::tuple{
      Field("schema", &PrewriteReference::schema),
      Field("reference_id", &PrewriteReference::id),
      Field("created_at", &PrewriteReference::created),
      Field("app_version", &PrewriteReference::appVersion),
      Field("manifest", &PrewriteReference::manifest),
      Field("manifest_sha256", &PrewriteReference::manifestSha256),
      Field("sets", &PrewriteReference::sets),
      Field("media", &PrewriteReference::media),
  };
  bool operator==(const PrewriteReference&) const = default;
};

// The prepared folder of disc `disc` of set `set` in the output folder:
// "<output>/<label>" for set 1, "<output>/sada%02d/<label>" for further sets.
Result<std::string> PreparedDiscDir(const std::string& output, const JobManifest& manifest, int64_t set,
                                    int64_t disc);

// The files of one disc folder with sizes and SHA-256, sorted by path and
// numbered F000001, F000002, ... Links and special files are refused.
Result<std::vector<ReferenceFile>> ReferenceFiles(const Context& ctx, const std::string& folder);

// Prepares the disc folders of sets 2 and above from those of set 1, lists
// the files of every disc of every set and writes the reference into
// `output`. The set-1 folders, manifest.json and README.txt of `output`
// must be complete. Every change goes through `storage`.
//
// No digest of the reference rests on one read. The files of a set-1 disc
// are confirmed against the digests of its checksum list: each file is read
// once more and must give its listed digest. The files of further sets are
// copied with proof, each copy must give the first set's digest, and their
// lists and the reference take those proven digests; medium.json and
// SHA256SUMS.txt, written from memory, are read back and compared.
Status FinishPrewriteReference(const Context& ctx, Storage& storage, const std::string& output,
                               const JobManifest& manifest, std::string_view referenceId,
                               const ProgressFunc& progress, const CreationOptions& options);
// The same with the digests that the preparation knows for every file of
// each set-1 disc folder (`firstSet`, one per disc row in manifest order,
// SHA256SUMS.txt included): a proven digest is taken with a check of the
// file's size only, the others are confirmed by reading the file once more.
// So the packages and distribution files of set 1 are not read again.
Status FinishPrewriteReference(const Context& ctx, Storage& storage, const std::string& output,
                               const JobManifest& manifest, std::string_view referenceId,
                               const ProgressFunc& progress, const CreationOptions& options,
                               const std::vector<KnownDigests>& firstSet);
Status FinishPrewriteReference(const Context& ctx, const std::string& output, const JobManifest& manifest,
                               std::string_view referenceId, const ProgressFunc& progress,
                               const CreationOptions& options);

// Accepts or refuses a whole reference; the first failing rule decides.
Status ValidateReference(const PrewriteReference& reference);

struct LoadedReference {
  PrewriteReference reference;
  std::string sha256;  // of the file's exact bytes
};

// Reads, decodes strictly and validates the reference file at `path`.
Result<LoadedReference> LoadReference(const std::string& path);

}  // namespace velloran
