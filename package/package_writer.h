// The package writer: produces one package file from one planned package,
// copying every member from the scanned sources and proving on the way that
// no source changed since the scan, encrypting the stream in mode PRIVATE,
// and appending the inner manifest with the digests it computed. The file
// is hashed while it is written, so no second pass is needed for its row.
//
// Before the first package of an archive is written, the digest of every
// part and of every whole split file must be fixed, because each part
// carries the whole file's digest: creation takes them in the read of the
// source digest (package/split_part_digests.h); HashSplitSources does it in
// a read of its own for plans made without one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/progress.h"
#include "base/storage.h"
#include "format/age_crypto.h"
#include "package/creation_options.h"
#include "package/file_digests.h"
#include "format/job_manifest.h"
#include "format/package_format.h"
#include "package/package_planner.h"
#include "package/source_item.h"

namespace velloran {

inline constexpr char kProgressCheckingLargeFiles[] = "Kontrolujem veľké súbory";

// Fills in `sha256` and `file_sha256` of every chunk entry of the plan,
// reading each split file once through CheckedSource and `storage`'s
// ReadSource. With `digests` (the per-file digests of the source digest),
// a whole file read differently fails with SourceContentMismatchError.
Status HashSplitSources(const Context& ctx, Storage& storage, const SourcePlan& sources, const FileDigests* digests,
                        std::vector<PlannedPackage>& packages, const ProgressFunc& progress);
// The same on the real file system without digests to compare (tests and
// benchmarks).
Status HashSplitSources(const Context& ctx, const SourcePlan& sources, std::vector<PlannedPackage>& packages,
                        const ProgressFunc& progress);

// Writes `package` as the new file `path` (which must not exist), below
// `limit` bytes, with `manifest` (every field but the entries filled in)
// as its inner manifest, in the mode and with the password of `options`.
// A failure leaves the partly written file in place. The file is created,
// written and synced through `storage`, the sources read through its
// ReadSource. With `digests`, every whole-file member must have been packed
// with exactly the bytes whose SHA-256 the source digest took, else
// SourceContentMismatchError; the parts of split files are held against
// the part digests of the plan. In mode PRIVATE, `key` (when given) is a
// fresh derivation of the password made for this package alone, which the
// caller keeps for the read-back; without it the password is derived here.
// The overload without a storage uses the real file system and compares no
// digests (tests and benchmarks).
Result<PackageInfo> WritePackage(const Context& ctx, Storage& storage, const SourcePlan& sources,
                                 const FileDigests* digests, const PlannedPackage& package, int64_t limit,
                                 PackageManifest manifest, const std::string& path, const CreationOptions& options,
                                 const AgeScryptDerivation* key = nullptr);
Result<PackageInfo> WritePackage(const Context& ctx, const SourcePlan& sources, const PlannedPackage& package,
                                 int64_t limit, PackageManifest manifest, const std::string& path,
                                 const CreationOptions& options);

// Tests only: the scrypt work factor of the PRIVATE packages written from
// now on in this process (the reader accepts 1 to 20); 0 restores the
// default of 18. Lets suites that write hundreds of PRIVATE packages run in
// seconds instead of hours.
void SetPackageWorkFactorForTesting(int workFactor);
// The scrypt work factor of the PRIVATE packages written now; other files
// encrypted under a job's password use the same.
int PackageWorkFactor();

}  // namespace velloran
