// Restoring an older single-file archive: one password-encrypted age file
// ("*.tar.age") holding one TAR stream, optionally with a manifest inside
// and a SHA-256 side file next to it. The whole archive is restored into a
// new folder of the destination or nothing is: the side file (when present)
// proves the archive file, age authentication proves the password and the
// payload, and the manifest (when present) proves every restored file and
// that nothing else was restored.
//
// The work happens in a staging folder ".Velloran-rozpracovane-<number>" of
// the destination, every file operation below it goes through a confined
// folder handle, and the finished folder is published by one rename as
// "Velloran-obnova-<number>". On any failure or cancellation the staging
// folder is removed and nothing else in the destination is touched.
//
// The screens around it only ask for the password and the destination and
// show the result; everything else is here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/posix/confined_dir.h"
#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "base/progress.h"

namespace velloran {

inline constexpr char kLegacyArchiveSuffix[] = ".tar.age";
inline constexpr char kLegacyRestorePrefix[] = "Velloran-obnova-";
inline constexpr int64_t kMaxLegacyManifestBytes = 64 << 20;

inline constexpr std::string_view kProgressUnlocking = "Odomykám archív";
inline constexpr std::string_view kProgressRestoringFiles = "Obnovujem súbory";

struct LegacyRestoreResult {
  std::string output;             // the published folder
  int64_t files = 0;              // restored files
  int64_t verified = 0;           // files proved against the manifest (0 without one)
  bool externalChecksum = false;  // the side file was present and matched
  bool manifest = false;          // a manifest was present and everything matched it
};

struct LegacyExtraction {
  int64_t files = 0;
  bool manifest = false;
};

// Whether a chosen file is an older archive, judged by its name: the last
// path component ends with ".tar.age" in any letter case.
bool IsRecoveryArchive(std::string_view path);

// The text of the information box that reports a finished restore.
std::string LegacyRestoreSummary(const LegacyRestoreResult& result);

// Restores the archive file `archive` into a new folder of `destination`.
Result<LegacyRestoreResult> RestoreWithVerification(const Context& ctx, const std::string& archive,
                                                    const std::string& destination, std::string_view password,
                                                    const ProgressFunc& progress);

// Extracts the decrypted TAR stream `payload` below `staging` under the
// archive's member rules and proves the result against its manifest when it
// has one. The payload is read to its very end.
Result<LegacyExtraction> ExtractAndVerify(const Context& ctx, const ConfinedDir& staging, Reader& payload,
                                          const ProgressFunc& progress);

// Writes one restored file `name` below `staging` from `data` (creating its
// parent folders), exclusively with mode 0600, and flushes it to the
// storage device; stops once `ctx` is canceled.
Status ExtractFile(const Context& ctx, const ConfinedDir& staging, std::string_view name, Reader& data);

}  // namespace velloran
