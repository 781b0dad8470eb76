// The memory the system can give a job without swapping, and the share of
// it the PAR2 encoder may hold in recovery slices at once.
#pragma once

#include <cstdint>
#include <functional>

#include "base/error.h"

namespace velloran {

// The memory the system can give without swapping (MemAvailable).
Result<int64_t> AvailableMemory();

// Tests only: replaces the query behind AvailableMemory; an empty function
// restores the real one.
void SetAvailableMemoryQueryForTesting(std::function<Result<int64_t>()> query);

// The bytes of recovery slices the encoder may hold at once: half of the
// available memory, or kPar2DefaultMemoryBudget when the system does not
// tell.
uint64_t RepairMemoryBudget();

}  // namespace velloran
