// The built-in recovery archive, present when the build was configured with
// VELLORAN_RECOVERY_ZIP.
#include "assets/recovery_archive.h"

#ifdef VELLORAN_RECOVERY_ARCHIVE
namespace velloran::embedded {
extern const std::string_view recovery_zip;
}  // namespace velloran::embedded
#endif

namespace velloran {

std::optional<std::string_view> BuiltInRecoveryArchive() {
#ifdef VELLORAN_RECOVERY_ARCHIVE
  return embedded::recovery_zip;
#else
  return std::nullopt;
#endif
}

}  // namespace velloran
