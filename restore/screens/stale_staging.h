// Staging folders that killed restores left in a destination folder.
//
// A restore removes its staging folder on every way out it can handle; one
// ended by SIGKILL or a power cut cannot. When a restore into the same
// destination starts, the operator is told of every such folder, with its
// path and size, and may have it removed; a folder another restore is
// still using is never offered.
#pragma once

#include <string>

#include "base/error.h"

namespace velloran {

// Asks about the stale staging folders in `destination` and removes them
// after the operator's consent. "Ponechať" (or closing the question) keeps
// them and lets the restore go on; a failed removal is the error.
Status OfferStaleStagingRemoval(const std::string& destination);

}  // namespace velloran
