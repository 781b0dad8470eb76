// One check of the burned discs of an archive: media are checked one at a
// time and in any order by reading every file directly from the mounted
// disc (or a folder), hashing it on the fly and comparing size and SHA-256
// with the expected list. The session keeps the latest result of every
// medium and the history of all attempts, and turns them into the check
// protocol. Nothing on a medium is ever written: every access goes through
// a read-only handle confined to the medium's folder.
//
// The expected list comes from the pre-write reference (the strong check),
// else from the manifest and SHA256SUMS.txt on the medium (a diagnostic
// reading), else there is none.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/posix/confined_dir.h"
#include "base/context.h"
#include "base/error.h"
#include "base/progress.h"
#include "format/checksum_list.h"
#include "format/job_manifest.h"
#include "format/path_clean.h"
#include "verify/medium_identity.h"
#include "verify/optical_drives.h"
#include "verify/prewrite_reference.h"
#include "verify/verification_result.h"

namespace velloran {

// Bounds of the metadata files read from a medium (those of the checksum
// list are in format/checksum_list.h).
inline constexpr int64_t kMaxMediumIdentityBytes = 65'536;
// The block in which every file of a medium is read.
inline constexpr size_t kVerifyBlockBytes = 131'072;

// A medium that could not be accepted; the error's text is the code.
class MediumRejection : public ErrorDetail {
 public:
  explicit MediumRejection(std::string code) : code(std::move(code)) {}
  std::string code;
};

struct DirectManifestFile {
  std::string bytes;  // manifest.json exactly as read
  JobManifest manifest;
};

// manifest.json of `folder` itself (never of a parent): a regular file of
// at most 64 MiB, decoded strictly and accepted by ValidateJob.
Result<DirectManifestFile> DirectManifest(const std::string& folder);

// medium.json of `folder`: a regular file of at most 64 KiB, decoded
// strictly and not validated.
Result<MediumIdentity> DirectIdentity(const std::string& folder);

// The pre-write reference of the archive in `source` found in one of the
// three folders above it (nearest first), or "" when there is none or when
// two candidates disagree.
std::string AutomaticReference(const std::string& source);

// The files a medium holds by its own manifest and SHA256SUMS.txt: the
// packages assigned to `disc` with their sizes and digests, then every line
// of the checksum list (size -1: unknown), sorted by path and numbered
// F000001, ... A missing list is no error; an invalid one is. Fails with
// OperationCanceled() once `ctx` is canceled, tested while the list is read
// and between its lines.
Result<std::vector<ReferenceFile>> DiagnosticFiles(const Context& ctx, const std::string& source, int64_t disc,
                                                   const JobManifest& manifest);

// Opens `path` below `root` for reading: a regular file by its own
// metadata (never a link), opened without blocking and checked again once
// open; otherwise "not a regular file".
Result<File> VerificationOpenFile(const ConfinedDir& root, const std::string& path);

class VerificationSession {
 public:
  // The file access used while reading a medium; tests replace them.
  std::function<Result<File>(const ConfinedDir&, const std::string&)> openFile = VerificationOpenFile;
  std::function<Result<ConfinedDir>(const std::string&)> openRoot = [](const std::string& path) {
    return ConfinedDir::Open(path);
  };
  // The clock of check times (seconds since the epoch); tests fix it.
  std::function<std::time_t()> clock = [] { return std::time(nullptr); };
  // The kernel files that tell optical discs from other folders.
  KernelFiles kernel;

  const JobManifest& manifest() const { return manifest_; }
  bool hasManifest() const { return hasManifest_; }
  const std::optional<PrewriteReference>& reference() const { return reference_; }
  const std::string& referencePath() const { return referencePath_; }
  const VerificationReferenceInfo& info() const { return info_; }
  int64_t sets() const { return sets_; }
  bool setsKnown() const { return setsKnown_; }
  const std::map<std::string, VerifiedMedium>& latest() const { return latest_; }
  const std::vector<VerificationAttempt>& attempts() const { return attempts_; }
  const std::vector<std::string>& sources() const { return sources_; }

  // The identity of the medium in `source`, or an error carrying a
  // MediumRejection whose code is also the error's text.
  Result<MediumIdentity> Medium(const std::string& source) const;

  // Checks the medium in `source` and records the outcome. Fails only when
  // the source lies around the reference file or when `ctx` is canceled
  // (after recording what was read).
  Status Check(const Context& ctx, const std::string& source, const ProgressFunc& progress);

  // The identifier of an expected file in issues: "P%09d" of the package
  // for an archive package of the manifest, else the file's own id.
  std::string FileID(const ReferenceFile& file) const;

  // Records a medium that could not be read at all.
  void RecordEarlyFailure(const std::string& source, std::string_view kind, std::string_view code,
                          const MediumIdentity* identity);

  // The damaged packages of the medium last identified in `source` that
  // the medium's repair data can mend, as rows of the manifest.
  std::vector<PackageInfo> RepairablePackages(const std::string& source) const;

  // Repairs the package with index `index` of the medium in `source` from
  // the medium's repair data into a new folder below `parent`
  // ("Velloran-opraveny-balik-<index>-<random>"), which must lie outside
  // every checked source, proves it against the manifest and records it as
  // repaired. Returns the path of the repaired package. The medium is only
  // read; nothing at all is written when the repair is impossible. The
  // medium's outcome stays as it was: it is still damaged.
  Result<std::string> RepairPackage(const Context& ctx, const std::string& source, int64_t index,
                                    const std::string& parent, const ProgressFunc& progress = {});

  // The protocol of the session's present state.
  VerificationResult CurrentResult() const;

  // Checks the protocol against its limits and writes it to the new file
  // `path`, which must lie outside every checked source. Returns the path
  // of the file written: its folder with links resolved and the last
  // component of `path` once cleaned ("/x/novy/" writes "/x/novy").
  Result<std::string> Save(const std::string& path) const;

 private:
  friend Result<VerificationSession> NewVerificationSession(const std::string&, const std::string&,
                                                            std::string_view, const KernelFiles&);

  std::string Now() const;
  // The steps of Check around the reading of a medium.
  void RecordRejection(const std::string& resolved, const std::string& kind, const std::string& at,
                       const Error& rejected);
  std::vector<ReferenceFile> ExpectedFiles(const Context& ctx, const std::string& resolved,
                                           const MediumIdentity& identity, VerifiedMedium& m) const;
  // Records what the medium's repair data can do for its damaged packages.
  void AssessRepairs(const Context& ctx, const ConfinedDir& root, VerifiedMedium& m,
                     const ProgressFunc& progress) const;
  void RecordChecked(const std::string& key, const std::string& kind, const std::string& at, VerifiedMedium m);
  int64_t NextAttempt() const { return static_cast<int64_t>(attempts_.size()) + 1; }
  const ReferenceMedium* ReferenceMediumOf(int64_t set, int64_t disc) const;
  Result<MediumIdentity> GuessIdentity(const std::string& source) const;
  void IndexPackages();

  JobManifest manifest_;
  bool hasManifest_ = false;
  std::string manifestSha256_;  // of manifest.json of the first source
  std::optional<PrewriteReference> reference_;
  std::string referencePath_;
  VerificationReferenceInfo info_;
  int64_t sets_ = 1;
  bool setsKnown_ = false;
  std::map<std::string, VerifiedMedium> latest_;
  std::vector<VerificationAttempt> attempts_;
  std::vector<std::string> sources_;
  std::map<std::string, std::string> sourceMedia_;
  // The index of every package of the manifest by its file name (the first
  // one where names repeat), for the ids of issues.
  std::map<std::string, int64_t, std::less<>> packageIndex_;
};

// A session whose reference mode is fixed by the first source and the
// reference path ("" for none) with its origin.
Result<VerificationSession> NewVerificationSession(const std::string& firstSource, const std::string& referencePath,
                                                   std::string_view origin, const KernelFiles& kernel = {});

}  // namespace velloran
