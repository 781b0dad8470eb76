// Telling a failure to write to the destination storage (a full or broken
// disc, a refused folder) from other failures such as a damaged package.
#pragma once

#include "base/error.h"

namespace velloran {

// True when `err` or anything it wraps or joins is a file-path error of one
// of the operations "sync", "fsync", "mkdir", "mkdirat", "write", "openat",
// "rename" or "renameat". Opening a source for reading ("open") is not one.
bool IsStorageFailure(const Error& err);

}  // namespace velloran
