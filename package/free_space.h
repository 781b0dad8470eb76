// What a folder's file system can still take: the bytes free for this
// process and whether a new folder with a file in it can be made there.
// The restores ask both before they write anything, so that a full or
// read-only destination is named at once instead of failing half-way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"

namespace velloran {

// The bytes an unprivileged writer may still use on the file system that
// holds `folder` (statvfs: available blocks times the fragment size), or
// nothing when the file system does not tell (it reports no blocks at all,
// as FUSE file systems without a size do). A failed query is an error.
Result<std::optional<int64_t>> FreeBytes(const std::string& folder);

// Creates a probe folder ".Velloran-skuska-<random>" in `folder` with one
// file in it, and removes both again. The error of the first step that
// failed, with any failure of the cleanup joined to it.
Status ProbeWritable(const std::string& folder);

// Makes FreeBytes answer with `fake` instead of asking the file system
// (an empty function: the file system again).
void SetFreeBytesForTesting(std::function<Result<std::optional<int64_t>>(const std::string&)> fake);

}  // namespace velloran
