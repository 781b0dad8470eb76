// The recovery distribution: the programs, tools and licences that every
// disc carries so that an archive can be restored without installing
// anything (PROGRAM/VELLORAN-Windows.exe, PROGRAM/VELLORAN-Linux.run, the
// age tools in TOOLS/ and the licence texts in LICENSES/).
//
// The distributed program carries them as a built-in ZIP archive, unpacked
// into a private temporary folder for as long as a creation needs them; a
// program without that archive (the one on a disc) finds the three folders
// beside itself. Either way the list is checked before it is used, and it
// can be exported into a new folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/posix/folder_lock.h"
#include "base/stale_folders.h"
#include "package/program_asset.h"

namespace velloran {

// The name prefix of the temporary folder the built-in archive is unpacked
// into.
inline constexpr char kProgramsTempPrefix[] = "velloran-programs-";

// The name prefix of the folder an export is built in, beside the folder
// it is exported to; only a complete export gets the final name.
inline constexpr char kExportTempPrefix[] = ".Velloran-neuplny-export-";

// At most this many bytes of declared uncompressed content in the built-in
// archive.
inline constexpr uint64_t kRecoveryArchiveLimit = 1ull << 30;

// The two programs without which no archive may be prepared.
inline constexpr std::string_view kWindowsProgram = "PROGRAM/VELLORAN-Windows.exe";
inline constexpr std::string_view kLinuxProgram = "PROGRAM/VELLORAN-Linux.run";

// The files of the distribution and the temporary folder that holds them,
// if any. The folder is removed by Cleanup() or, at the latest, when the
// owner is destroyed; a distribution found beside the program owns nothing.
class RecoveryDistribution {
 public:
  RecoveryDistribution() = default;
  RecoveryDistribution(std::vector<ProgramAsset> assets, std::string tempDir, FolderLock lock = {})
      : assets_(std::move(assets)), tempDir_(std::move(tempDir)), lock_(std::move(lock)) {}
  RecoveryDistribution(RecoveryDistribution&& o) noexcept;
  RecoveryDistribution& operator=(RecoveryDistribution&& o) noexcept;
  RecoveryDistribution(const RecoveryDistribution&) = delete;
  RecoveryDistribution& operator=(const RecoveryDistribution&) = delete;
  ~RecoveryDistribution() { Cleanup(); }

  const std::vector<ProgramAsset>& assets() const { return assets_; }
  // The temporary folder the archive was unpacked into ("" when found
  // beside the program).
  const std::string& tempDir() const { return tempDir_; }

  // Removes the temporary folder with everything in it; does nothing when
  // there is none or once it ran.
  void Cleanup();

 private:
  std::vector<ProgramAsset> assets_;
  std::string tempDir_;
  // Held on the temporary folder while it exists, so that a folder left by
  // a killed process is recognisable (RemoveStaleProgramFolders).
  FolderLock lock_;
};

// Removes the temporary distribution folders that killed processes of this
// user left in the system's temporary folder; folders in use stay.
void RemoveStaleProgramFolders();

// The distribution of this program: the built-in archive unpacked when the
// program carries one, else the folders beside the program.
Result<RecoveryDistribution> RecoveryPrograms(const Context& ctx);

// Unpacks the ZIP archive `archive` into a new private temporary folder and
// checks the result. Every failure removes the folder again.
Result<RecoveryDistribution> UnpackRecoveryArchive(const Context& ctx, std::string_view archive);

// Looks for PROGRAM/, LICENSES/ and TOOLS/ in VELLORAN_PROGRAM_DIR, beside
// the origin (VELLORAN_ORIGIN, else this executable) and in the folder above
// it, and takes the first complete distribution. A folder holding anything
// that is neither a folder nor a regular file (a link, a named pipe), or a
// folder that cannot be read, is refused as a whole; when no folder is
// complete, the first such refusal, naming the entry, is the error.
Result<RecoveryDistribution> FindRecoveryPrograms();

// Checks that the list is a complete, sound distribution; the first
// failure decides.
Status ValidatePrograms(const std::vector<ProgramAsset>& assets);

// Copies the distribution into the new folder `folder` (mode 0700): the
// Linux programs with mode 0700, everything else 0600. An existing folder
// is never touched. The copy is built in a locked folder named
// kExportTempPrefix and a random suffix beside `folder`, reaches the
// storage device and only then is renamed to `folder`; a failed copy
// removes it, and one killed on the way is left under that name only,
// where RemoveStaleExports finds it.
Status ExportRecoveryPrograms(const Context& ctx, const std::string& folder);

// One folder of an interrupted export and the failure to remove it, if any.
struct LeftExport {
  StaleFolder folder;
  std::optional<Error> failure;
};

// Removes the folders that exports killed on the way (SIGKILL, a power cut)
// left beside `folder` (base/stale_folders.h: prefix, owner, no lock, a
// quiet minute) and tells which they were.
std::vector<LeftExport> RemoveStaleExports(const std::string& folder);

}  // namespace velloran
