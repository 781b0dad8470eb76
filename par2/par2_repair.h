// Checks files against their PAR2 2.0 repair data and repairs them.
//
// Written by hand for the reason given in par2/par2_galois.h. The PAR2
// files are untrusted data from a disc: a packet counts only when its MD5
// matches, lengths are bounded before anything is read or allocated, and a
// stored file name is used only when it is a plain relative path. The data
// files are found beside the PAR2 files under their stored names and
// checked slice by slice (MD5 and CRC32 at the slice's place, a slice that
// cannot be read counts as damaged); the damaged and missing slices are
// rebuilt from as many recovery slices by solving the PAR2 Reed-Solomon
// system over GF(2^16). Every intact slice and recovery slice is read and
// checked again when it is used, and every rebuilt slice and repaired file
// must match its MD5. Repaired files go into a new folder, never over
// anything; the originals are only read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/folder_handle.h"
#include "format/md5_stream.h"

namespace velloran {

// Wrapped when the damage exceeds the recovery slices that can be read (or
// they do not make the system solvable); nothing has been written.
const Error& Par2RepairImpossible();
// Wrapped when the PAR2 files hold no complete, intact description of one
// recovery set.
const Error& Par2SetUnusable();

struct Par2FileCheck {
  enum class State { kIntact, kDamaged, kMissing };
  std::string name;
  uint64_t length = 0;
  State state = State::kIntact;
  uint32_t slices = 0;
  uint32_t damagedSlices = 0;  // all of them when missing
  bool repaired = false;       // written into the repair folder
};

struct Par2Check {
  Md5Digest setId{};
  uint64_t sliceSize = 0;
  std::vector<Par2FileCheck> files;  // in the set's order
  uint32_t damagedSlices = 0;
  uint32_t recoveryBlocks = 0;  // intact recovery slices found
  bool Intact() const;
  bool Repairable() const { return damagedSlices <= recoveryBlocks; }
};

// Reads the recovery set of the PAR2 files `par2Files` (names below `dir`)
// and checks the data files below `dir` against it.
Result<Par2Check> CheckPar2(const FolderHandle& dir, const std::vector<std::string>& par2Files);

// Checks like CheckPar2 and, when something is damaged and the recovery
// slices suffice, creates the folder `newFolder` below `parent` (which must
// not exist) and writes every damaged or missing file there, repaired and
// confirmed by its MD5. Too little recovery data fails with an error
// wrapping Par2RepairImpossible() before anything is written. An intact set
// writes nothing.
Result<Par2Check> RepairPar2(const FolderHandle& dir, const std::vector<std::string>& par2Files,
                             const FolderHandle& parent, std::string_view newFolder, unsigned threads = 0);

}  // namespace velloran
