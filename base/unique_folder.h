// A new folder under a unique random name, made through the storage seam.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/storage.h"

namespace velloran {

// A new folder in `parent` named `prefix` followed by 16 random hexadecimal
// digits, made through `storage` and never an existing one; returns its name.
Result<std::string> MakeUniqueFolder(Storage& storage, const std::string& parent, std::string_view prefix);

}  // namespace velloran
