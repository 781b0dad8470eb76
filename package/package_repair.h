// Repairing one package of a disc from the disc's own repair data: the
// folder OPRAVA with a PAR2 2.0 set ("oprava.par2" and its volumes) that
// covers the disc's packages under "ARCHIV/<name>" and its manifest.json.
//
// The repair never touches the disc: the repaired files go into a new
// folder that must not exist yet, and the repaired package counts only once
// its size and SHA-256 match its row of the job manifest; a repair that
// does not is removed again. Damage beyond the recovery slices is refused
// before anything is written. Damaged repair files are used as far as
// their packets still pass their checksums.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/folder_handle.h"
#include "base/progress.h"
#include "format/job_manifest.h"
#include "par2/par2_repair.h"
#include "format/repair_folder.h"

namespace velloran {

// The PAR2 files of a disc among the names `names` listed in its folder
// OPRAVA, as paths from the disc's root: "OPRAVA/oprava.par2" first, then
// the other "oprava….par2" files in name order. Empty: no repair data.
std::vector<std::string> DiscRepairFiles(std::vector<std::string> names);

// The repair data of one disc as the restore and the check meet it.
struct DiscRepairData {
  std::unique_ptr<FolderHandle> disc;  // the disc's root, read only
  std::vector<std::string> par2Files;  // DiscRepairFiles
  bool present() const { return disc != nullptr && !par2Files.empty(); }
};

// The path of the package `name` from the disc's root.
std::string DiscPackagePath(std::string_view name);

// What the repair data says about one package of the disc.
struct PackageRepairState {
  bool damaged = false;     // some slice of the package is damaged or missing
  bool repairable = false;  // damaged, and the recovery slices suffice for the whole disc
  uint32_t damagedSlices = 0;   // of the whole disc
  uint32_t recoveryBlocks = 0;  // intact recovery slices found
};

// The activities reported while a disc's repair data is read and while a
// package is repaired, with the bytes read from the disc so far.
inline constexpr std::string_view kProgressCheckingRepair = "Overujem údaje na opravu disku";
inline constexpr std::string_view kProgressRepairingPackage = "Opravujem balík z údajov na opravu disku";

// Reads the repair set `par2Files` of the disc `disc` and checks every
// covered file against it; writes nothing. Every read of the disc is
// refused once `ctx` is canceled, and the check then fails with
// OperationCanceled().
Result<Par2Check> CheckDiscRepair(const Context& ctx, const FolderHandle& disc,
                                  const std::vector<std::string>& par2Files, const ProgressFunc& progress = {});

// The state of the package `name` in the check of a disc's repair set.
PackageRepairState PackageRepairStateOf(const Par2Check& check, std::string_view name);

// Reads the repair set `par2Files` of the disc `disc` and every covered
// file and tells the state of the package `name`; writes nothing. An
// unusable set fails with an error wrapping Par2SetUnusable().
Result<PackageRepairState> CheckPackageRepair(const Context& ctx, const FolderHandle& disc,
                                              const std::vector<std::string>& par2Files, std::string_view name,
                                              const ProgressFunc& progress = {});

// Repairs every damaged file of the disc `disc` that the repair set
// `par2Files` covers into the new folder `newFolder` below `parent` (which
// must not exist), under its path from the disc's root, each confirmed by
// its MD5; returns the check of the set, its repaired files marked. An
// intact set writes nothing; too much damage fails with an error wrapping
// Par2RepairImpossible(), an unusable set with one wrapping
// Par2SetUnusable(), and nothing is written. Canceling `ctx` stops the
// reading of the disc; the repair then fails with OperationCanceled() and
// leaves nothing.
Result<Par2Check> RepairDiscFiles(const Context& ctx, const FolderHandle& disc,
                                  const std::vector<std::string>& par2Files, const FolderHandle& parent,
                                  std::string_view newFolder, const ProgressFunc& progress = {});

// Refuses the repaired package `rel` below `folder` unless it has the size
// and SHA-256 of `row`.
Status ProveRepairedPackage(const Context& ctx, const FolderHandle& folder, std::string_view rel,
                            const PackageInfo& row);

// Repairs the package of `row` from the disc's repair set into the new
// folder `newFolder` below `parent` (which must not exist; every damaged
// file of the disc goes there) and confirms the repaired package against
// `row`. Returns the path of the repaired package relative to `parent`.
// Too much damage fails with an error wrapping Par2RepairImpossible() and
// nothing written; a repair that does not yield a package matching `row`
// fails and leaves nothing behind. Canceling `ctx` stops the reading of the
// disc; the repair then fails with OperationCanceled() and leaves nothing.
Result<std::string> RepairPackage(const Context& ctx, const FolderHandle& disc,
                                  const std::vector<std::string>& par2Files, const PackageInfo& row,
                                  const FolderHandle& parent, std::string_view newFolder,
                                  const ProgressFunc& progress = {});

}  // namespace velloran
