// Repair of a disc's damaged files from the disc's own repair data (the
// PAR2 set in OPRAVA, format/repair_folder.h) into a new folder outside the
// disc, for the disc check. The reading of the disc and the repair itself
// are those of every system (package/package_repair.h); what is Windows's
// own is where the repaired files go: the folder the operator chose must
// not lie on the disc, and the new folder is created with the folder
// handle's no-replace creation beside whatever already exists, never over
// it, under a working name until every repaired file is complete.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/progress.h"
#include "par2/par2_repair.h"
#include "package/package_repair.h"

namespace velloran::win {

// The repair data of the disc at `root`: the root opened with the Windows
// folder handle and the PAR2 files listed in its folder OPRAVA; none when
// the disc has none or its folders cannot be read.
DiscRepairData OpenDiscRepairData(const std::string& root);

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

// Repairs the damaged files of the disc at `root` from its repair data
// `data` into a new folder of `parent` named `stem` (or `stem`-2, -3, …
// when that name is taken). `parent` must be a folder that does not lie on
// the disc: otherwise nothing is read and an error names it. Damage beyond
// the recovery blocks fails with an error wrapping Par2RepairImpossible(),
// an unusable set with one wrapping Par2SetUnusable(), a canceled `ctx`
// with OperationCanceled(); nothing is left written then.
Result<DiscRepair> RepairDisc(const Context& ctx, const std::string& root, const DiscRepairData& data,
                              const std::string& parent, const std::string& stem, const ProgressFunc& progress = {});

}  // namespace velloran::win
