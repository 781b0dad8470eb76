// Repair of a disc's damaged files from the disc's own repair data (the
// PAR2 set in OPRAVA, format/repair_folder.h): the covered files (the
// packages in ARCHIV and manifest.json) are checked against the set, and
// when the recovery blocks suffice every damaged one is rebuilt into a new
// folder outside the disc, confirmed by its MD5 (format/par2_repair.h). The
// disc is only read; the new folder is created with the folder handle's
// no-replace creation beside whatever already exists, never over it, under
// a working name until every repaired file is complete.
//
// A repaired package is trusted only once it matches its manifest row in
// size and SHA-256 (VerifyRepairedPackage); the restore then reads and
// proves it again like any package.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "format/job_manifest.h"
#include "format/par2_repair.h"

namespace velloran::win {

// The PAR2 files of the repair data of the disc at `root`, as paths from
// the root ("OPRAVA/oprava.par2", "OPRAVA/oprava.vol0+5.par2"); empty when
// the disc has none (or its folder cannot be read).
std::vector<std::string> RepairDataFiles(const std::string& root);

// The disc folder holding the package file `path` (…\ARCHIV\<name>), or ""
// when the package does not lie in an ARCHIV folder.
std::string DiscOfPackage(const std::string& path);

struct DiscRepair {
  // The new folder holding the repaired files under their paths from the
  // disc's root; "" when the set found nothing damaged and nothing was
  // written.
  std::string folder;
  Par2Check check;
  // The path in `folder` of the repaired file `rel` ("ARCHIV/x.tar"), or
  // "" when it was not repaired.
  std::string RepairedPath(const std::string& rel) const;
};

// Repairs the damaged files of the disc at `root` from `par2Files` into a
// new folder of `parent` named `stem` (or `stem`-2, -3, … when that name is
// taken). `parent` must be a folder that does not lie on the disc:
// otherwise nothing is read and an error names it. Damage beyond the
// recovery blocks fails with an error wrapping Par2RepairImpossible(), an
// unusable set with one wrapping Par2SetUnusable(); nothing is written then.
Result<DiscRepair> RepairDisc(const std::string& root, const std::vector<std::string>& par2Files,
                              const std::string& parent, const std::string& stem);

// Refuses the repaired package at `path` unless it has the size and
// SHA-256 of `row`.
Status VerifyRepairedPackage(const Context& ctx, const std::string& path, const PackageInfo& row);

}  // namespace velloran::win
