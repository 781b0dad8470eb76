// Writes PAR2 2.0 repair data for a list of files: an index file
// "<base>.par2" with the set's description and a recovery volume
// "<base>.vol0+<n>.par2" with the same description and n recovery slices,
// which par2 (par2cmdline) and our own repair both read.
//
// Written by hand for the reason given in par2/par2_galois.h.
//
// The input is read first for its first 16 KiB to learn the file IDs
// (which fix the order of the files and so the Reed-Solomon constant of
// every slice), then in full once per pass. A pass holds as many recovery
// slices as the memory budget allows and two batches of input slices: one
// is read and checksummed while the threads add the other into the
// recovery slices (par2/par2_sums.h). A later pass checks that every
// slice is still the one the first pass read. The recovery slices of a
// pass are written to the volume as soon as the pass ends. Each PAR2 file
// is read back after it is written; a set that fails to write or to read
// back is removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/folder_handle.h"
#include "base/io.h"
#include "format/md5_stream.h"

namespace velloran {

// A file to protect; it may not be empty (par2 leaves empty files out of a
// set, so they have nothing to be repaired from).
struct Par2Input {
  // The name stored in the set: a relative "/"-separated path as the
  // repair will find the file beside the PAR2 files.
  std::string name;
  uint64_t size = 0;
  // Opens the content from its start; called twice.
  std::function<Result<std::unique_ptr<Reader>>()> open;
};

struct Par2CreateOptions {
  // "<base>.par2" and "<base>.vol…" are written.
  std::string baseName;
  // Bytes per slice, a multiple of 4.
  uint64_t sliceSize = 0;
  // Recovery blocks, exponents 0 to n-1; at least 1.
  uint32_t recoveryBlocks = 0;
  // Threads of the recovery sums; 0 uses the machine's cores.
  unsigned threads = 0;
  // Bytes of recovery slices held in memory at once (0:
  // kPar2DefaultMemoryBudget). When the recovery slices do not all fit,
  // they are computed in passes over the input, as many per pass as fit
  // and at least one; the files written are the same.
  uint64_t memoryBudget = 0;
  // The Creator packet's text.
  std::string creator = "VELLORAN";
};

inline constexpr uint64_t kPar2DefaultMemoryBudget = 256ull << 20;

// The recovery slices computed per pass over the input.
uint32_t Par2RecoveryPerPass(const Par2CreateOptions& options);
// The memory the encoder holds beside the recovery slices of a pass: two
// batches of input slices.
uint64_t Par2EncoderOverhead(uint64_t sliceSize);

struct Par2Created {
  Md5Digest setId{};
  uint32_t inputSlices = 0;
  std::vector<std::string> files;  // the PAR2 files written, index first
};

// Writes the PAR2 files as new files of `out` (never over an existing one),
// each flushed to the storage device before it is closed.
Result<Par2Created> CreatePar2(const std::vector<Par2Input>& inputs, const Par2CreateOptions& options,
                               const FolderHandle& out);

// A slice size that keeps `totalBytes` within `maxSlices` input slices:
// the smallest multiple of 4 that is at least `minimum` and fits.
uint64_t Par2SliceSizeFor(uint64_t totalBytes, uint32_t maxSlices, uint64_t minimum);

// An upper bound of the bytes CreatePar2 writes with `options` for input
// files totalling `totalBytes` in `files` files whose stored names have at
// most `nameBytes` bytes each: both files' packets, the recovery slices of
// the volume included.
uint64_t Par2SizeBound(const Par2CreateOptions& options, uint64_t totalBytes, uint64_t files, uint64_t nameBytes);

// Refuses a stored name the repair could not use safely: empty, absolute,
// with a "", "." or ".." component, a backslash or a control character.
bool Par2NameAcceptable(std::string_view name);

}  // namespace velloran
