// Where a disc keeps its repair data: the folder OPRAVA at the disc's root
// with a PAR2 2.0 set "oprava.par2" and "oprava.vol0+<n>.par2" (the same
// names on every disc). The set stores the covered files (the packages
// ARCHIV/… and manifest.json) under their paths from the disc's root, so a
// repair reads them below the root and the PAR2 files below OPRAVA.
#pragma once

namespace velloran {

inline constexpr char kRepairFolderName[] = "OPRAVA";
inline constexpr char kRepairBaseName[] = "oprava";

}  // namespace velloran
