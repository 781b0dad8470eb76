// The single gate through which a package file is accepted: it proves that
// the file is the package its job-manifest row describes (size and SHA-256
// of the whole file), decrypts a PRIVATE package, walks the TAR stream under
// strict rules and accepts the package only when its inner manifest and its
// members match one to one. With a destination folder the members are
// extracted strictly below it and every extracted file is read back and
// verified; without one nothing is written anywhere.
//
// With a destination the file is hashed whole before anything is extracted,
// then read again. Verify only, one pass does both: the raw file bytes feed
// the whole-file digest (on another core) while the stream is walked, and
// the digest decides before the walk's verdict counts.
//
// Everything streams: memory does not grow with the package size, only the
// inner manifest (at most 64 MiB) is held whole. The password never appears
// in an error.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/folder_handle.h"
#include "base/io.h"
#include "base/progress.h"
#include "format/age_crypto.h"
#include "format/job_manifest.h"
#include "format/package_format.h"

namespace velloran {

// The package could not be decrypted with the given password (or its
// encryption header is unusable). Callers recognise it by identity; the
// decryption's own failure follows it in the error's text.
const Error& WrongPasswordError();

// The package file is not the one its manifest row describes: its SHA-256
// differs (damaged, replaced or belonging to another manifest).
const Error& PackageDigestMismatchError();

inline constexpr std::string_view kProgressVerifyingPackage = "Overujem balík";
inline constexpr std::string_view kProgressReadingData = "Čítam a overujem údaje";

// Reads and verifies the package file at `path` against `row` of `job`.
// `password` is used only when the job's encryption is "age-scrypt".
// `destination` null means verify only. Returns the inner manifest of an
// accepted package; without `keepEntries` a verify-only read returns it
// without its entries, which it then checks one by one as it reads them
// instead of holding them all (the verdict and every error are the same).
// The file is opened with OpenForReading, so the reader works the same on
// every system that implements it.
Result<PackageManifest> ReadPackageFile(const Context& ctx, const std::string& path, std::string_view password,
                                        const JobManifest& job, const PackageInfo& row,
                                        const FolderHandle* destination, const ProgressFunc& progress,
                                        bool keepEntries = true);

// What creation knows of a package that it wrote itself, or that it
// recorded after such a read-back, beyond the package's row.
struct OwnPackage {
  // The scrypt derivation that the package was encrypted under (PRIVATE).
  // The header is still read from the file and parsed on its own: it must
  // hold one scrypt stanza with exactly this salt and work factor, the
  // derived key must unwrap its file key, its MAC must verify and every
  // chunk must authenticate; only the second scrypt run is spared.
  // Without it the password is derived again.
  const AgeScryptDerivation* key = nullptr;
  // False: the read returns the manifest without its entries (a new
  // package's entries are not needed after its verification).
  bool keepEntries = true;
};

// ReadPackageFile without a destination, for creation's own packages.
Result<PackageManifest> VerifyOwnPackageFile(const Context& ctx, const std::string& path, std::string_view password,
                                             const JobManifest& job, const PackageInfo& row, const OwnPackage& own,
                                             const ProgressFunc& progress);

// Reads one decrypted TAR stream of a package, extracting below
// `destination` when given, and returns its inner manifest when every
// member matches it.
Result<PackageManifest> ReadPackage(const Context& ctx, Reader& stream, const FolderHandle* destination,
                                    const ProgressFunc& progress, bool keepEntries = true);

}  // namespace velloran
