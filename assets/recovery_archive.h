// The recovery distribution archive that the distributed build carries:
// the disc programs, the tools and the licences packed as one ZIP file
// ("recovery-assets/recovery.zip"). Builds without it find the same files
// beside the program instead.
#pragma once

#include <optional>
#include <string_view>

namespace velloran {

// The bytes of the built-in archive, or nothing when this build carries none.
std::optional<std::string_view> BuiltInRecoveryArchive();

}  // namespace velloran
