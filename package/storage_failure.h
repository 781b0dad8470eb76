// Telling a failure to write to the destination storage (a full or broken
// disc, a refused folder) from other failures such as a damaged package.
#pragma once

#include "base/error.h"

namespace velloran {

// True when `err` or anything it wraps or joins was marked as a failure of
// the destination storage where it happened (base/destination_failure.h):
// creating, writing, syncing or renaming a file or folder. Opening or
// reading a source is not one.
bool IsStorageFailure(const Error& err);

}  // namespace velloran
