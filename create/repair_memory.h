// The memory that the repair data of a job needs, checked before the job
// starts or resumes, and the share of memory the encoder may use. The PAR2
// encoder computes a disc's recovery slices in passes over its packages,
// each pass holding as many recovery slices as its budget allows: half of
// the memory available when the disc's repair data is made, so that a DVD
// or a BD-R of 25 GB at 5 or 10 % needs one pass on an ordinary machine,
// and a full BD-R of 100 GB at 10 % (about 10 GB of recovery slices) a few
// passes on a smaller one. The least it works with is one recovery slice
// beside its buffers; a job that could not hold even that is refused at its
// start with the amounts and the ways out, instead of failing after hours
// of packing.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "create/available_memory.h"
#include "package/creation_options.h"

namespace velloran {

// The least memory the repair data of the fullest possible disc of the job
// needs (0 without repair data): one recovery slice and the encoder's
// buffers; `dataBytes` bounds a disc of a medium without a capacity.
Result<int64_t> RepairMemoryNeeded(const CreationOptions& options, int64_t dataBytes);

// Refuses a job whose repair data would need more than the available memory.
Status CheckRepairMemory(const CreationOptions& options, int64_t dataBytes);

}  // namespace velloran
