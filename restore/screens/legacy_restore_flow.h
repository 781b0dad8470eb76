// The screens of restoring an older single-file archive ("*.tar.age"): the
// password, the destination, a confirmation, the restore under a
// cancellable progress window and an information box with what was proved.
#pragma once

#include <string>

#include "base/error.h"

namespace velloran {

// Restores the older archive at `archivePath`; a canceled screen, dialog or
// progress window and every failure of the restore come back as the error.
Status RestoreLegacyFlow(const std::string& iconPath, const std::string& archivePath);

}  // namespace velloran
