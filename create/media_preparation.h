// Media preparation: turns the output folder of a creation job, which holds
// the verified packages under ARCHIV, into what the operator burns. It
// decides how many discs the archive needs and which package goes on which
// disc, builds one folder per disc (the packages, the recovery distribution,
// README.txt, manifest.json, medium.json and SHA256SUMS.txt), checks that
// every disc folder fits its medium, and writes the top-level manifest.json
// and README.txt, the folders of further sets with the pre-write reference
// and the creation export beside the disc folders.
//
// The packages are moved, never copied, from ARCHIV into the disc folders of
// set 1. Neither they nor the distribution files are read again for the
// checksum lists and the reference: their digests were proven by two reads
// already (a package when it was written and read back, a distribution file
// by its verified copy), and only their sizes are checked. The files written
// from memory are read back and compared with the bytes written.
//
// Output folder after a successful preparation:
//   disk01/, disk02/, ...          the disc folders of set 1
//   sada02/disk01/, ...            the disc folders of further sets
//   manifest.json, README.txt      the same bytes as on every disc
//   predzapisova-referencia.json   the pre-write reference (off the discs)
//   vysledok-pripravy.json         the creation export (off the discs)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/progress.h"
#include "base/storage.h"
#include "create/media_limits.h"
#include "package/creation_options.h"
#include "format/job_manifest.h"

namespace velloran {

inline constexpr std::string_view kArchiveFolderName = "ARCHIV";
inline constexpr std::string_view kReadmeFileName = "README.txt";
// The capacity of a medium kind and the space kept free on each disc.
struct MediumSpace {
  int64_t capacity = 0;
  int64_t reserve = 0;
};

// The space of "dvd", "bd25" or "bd100"; any other kind is refused with
// "Neznámy druh média".
Result<MediumSpace> MediaSpace(std::string_view medium);

// The space of the job's medium, with a positive test capacity of the
// options replacing the capacity and giving a reserve of a hundredth of it.
Result<MediumSpace> JobMediaSpace(const CreationOptions& options);

// Fills the manifest's disc rows and each package's disc by next-fit in
// package order: a disc takes the following packages while they fit into
// capacity - reserve with `overhead` counted once per disc and the bound of
// the disc's repair data at `repairPercent` (create/disc_repair.h), and
// packages are never reordered. A capacity of 0 or less puts everything on
// one disc.
Status AssignDiscs(JobManifest& manifest, std::string_view medium, int64_t capacity, int64_t reserve,
                   int64_t overhead, int64_t repairPercent = 0);

// The space every disc needs besides its packages: the recovery
// distribution, README.txt, the manifests, the checksum list and the file
// system's own records. Queries every distribution file (following links).
Result<int64_t> DiscOverhead(const JobManifest& manifest, const CreationOptions& options);

// Builds the disc folders of every set and the top-level files in `output`,
// whose ARCHIV folder holds exactly the manifest's packages; completes the
// manifest's disc rows and each package's disc. The packages are moved
// (renamed) into the disc folders of set 1. Every change goes through
// `storage`, and everything made is on the device when this returns. A
// failure leaves `output` as far as it got: the caller removes it and builds
// it again from the packages.
Status PrepareMedia(const Context& ctx, Storage& storage, const std::string& output, JobManifest& manifest,
                    const ProgressFunc& progress, const CreationOptions& options);

}  // namespace velloran
