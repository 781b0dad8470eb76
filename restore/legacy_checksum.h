// The SHA-256 side file of an older single-file archive
// ("archive.tar.age.sha256", in sha256sum's text format): when present, it
// must be well formed and name the archive, and the archive file must have
// exactly its digest before anything is decrypted.
#pragma once

#include <string>
#include <string_view>

#include "base/posix/confined_dir.h"
#include "base/context.h"
#include "base/error.h"
#include "base/progress.h"

namespace velloran {

inline constexpr std::string_view kSideFileSuffix = ".sha256";
inline constexpr int64_t kMaxSideFileBytes = 4096;
inline constexpr std::string_view kProgressVerifyingEncrypted = "Overujem šifrovaný archív";

// Checks the side file of the archive at `archivePath`, whose open file is
// `archiveFile`. Returns false when there is no side file, true when it
// matched (the archive file is then positioned at its start again), and an
// error when it is malformed, is not a regular file or does not match.
Result<bool> VerifyExternalChecksum(const Context& ctx, File& archiveFile, const std::string& archivePath,
                                    const ProgressFunc& progress);

}  // namespace velloran
