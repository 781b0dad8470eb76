// The memory that the repair data of a job needs, checked before the job
// starts or resumes. The PAR2 encoder keeps every recovery slice of a disc
// in memory while it reads that disc's packages once, so a disc of C bytes
// at a share of p needs about p × C (a full BD-R of 100 GB at 10 % needs
// about 10 GB). A job that could not hold it is refused at its start with
// the amounts and the ways out, instead of failing after hours of packing.
#pragma once

#include <cstdint>
#include <functional>

#include "base/error.h"
#include "package/creation_options.h"

namespace velloran {

// The bytes that the repair data of the fullest possible disc of the job
// needs in memory (0 without repair data); `dataBytes` bounds a disc of a
// medium without a capacity.
Result<int64_t> RepairMemoryNeeded(const CreationOptions& options, int64_t dataBytes);

// The memory the system can give without swapping (MemAvailable).
Result<int64_t> AvailableMemory();

// Tests only: replaces the query behind AvailableMemory; an empty function
// restores the real one.
void SetAvailableMemoryQueryForTesting(std::function<Result<int64_t>()> query);

// Refuses a job whose repair data would need more than the available memory.
Status CheckRepairMemory(const CreationOptions& options, int64_t dataBytes);

}  // namespace velloran
