// The repair data of a disc folder: the folder OPRAVA with a PAR2 2.0 set
// ("oprava.par2" and "oprava.vol0+<n>.par2", the same names on every disc,
// so that the README's commands apply to each) covering the
// disc's packages (ARCHIV/…) and its manifest.json under their paths from
// the disc's root, so that par2 (par2cmdline) repairs a damaged disc copied
// to a hard disk from that disc alone.
//
// The share is counted in PAR2 slices: a disc whose covered files make S
// slices carries ceil(share × S) recovery slices, and any damage that spoils
// no more slices than that is repaired, wherever the slices lie. A damaged
// byte spoils its whole slice, so scattered damage can spoil more slices
// than its share of the bytes. The slice size keeps S at most 32768 and is
// at least 64 KiB.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/storage.h"
#include "package/package_repair.h"
#include "par2/par2_create.h"
#include "format/repair_folder.h"
#include "package/verified_copy.h"

namespace velloran {

inline constexpr uint32_t kRepairMaxSlices = 32768;
inline constexpr uint64_t kRepairMinSliceBytes = 65536;
// Stored names of covered files are shorter than this (the bound of the
// PAR2 size counts it for every file).
inline constexpr uint64_t kRepairNameBound = 256;

// The PAR2 options for `files` covered files of `coveredBytes` in all at
// `percent` (5 or 10) percent: the slice size and the recovery slices for
// `slices` input slices (0: the most the slice size allows).
Par2CreateOptions DiscRepairOptions(int64_t percent, uint64_t coveredBytes, uint64_t files, uint64_t slices = 0);

// An upper bound of the bytes of OPRAVA for `files` covered files of at
// most `coveredBytes` in all; 0 for a share of 0.
int64_t DiscRepairBound(int64_t percent, int64_t coveredBytes, int64_t files);

// A covered file: its path from the disc's root and its size.
struct RepairCovered {
  std::string rel;
  int64_t size = 0;
};

// Writes the folder OPRAVA of the disc folder `disc` through `storage`
// (nothing when `percent` is 0) and returns the SHA-256 of each PAR2 file
// as written, by its path from the disc's root, for the disc's checksum
// list. A covered file that no longer has its size stops the writing.
// `memoryBudget` bounds the recovery slices held at once (the encoder's
// default when not given).
Result<KnownDigests> WriteDiscRepair(Storage& storage, const std::string& disc, const std::string& baseName,
                                     const std::vector<RepairCovered>& covered, int64_t percent,
                                     std::optional<uint64_t> memoryBudget = std::nullopt);

}  // namespace velloran
