// A new folder under a unique random name, made through the storage seam.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/storage.h"

namespace velloran {

// How the random part of a unique name is written: 16 hexadecimal digits,
// or the decimal number of the same 64 random bits (the form of the names
// that other code recognises by their digits, such as creation's work
// folders and the legacy restore's staging folder).
enum class UniqueSuffix { kHex, kDecimal };

// A new folder in `parent` named `prefix` followed by a random suffix, made
// through `storage` with mode 0700 and never an existing one; returns its
// name.
Result<std::string> MakeUniqueFolder(Storage& storage, const std::string& parent, std::string_view prefix,
                                     UniqueSuffix suffix = UniqueSuffix::kHex);

}  // namespace velloran
