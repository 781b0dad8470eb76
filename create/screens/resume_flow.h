// Continuing an interrupted creation job from its work folder: the folder
// is chosen, its checkpoint proven, the password of a PRIVATE job asked for
// again, and the job resumed under a progress window up to its result.
#pragma once

#include <string>

#include "base/error.h"

namespace velloran {

Status ResumeCreationFlow(const std::string& iconPath);

}  // namespace velloran
