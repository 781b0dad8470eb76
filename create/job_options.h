// The checks a creation job's options must pass before anything is done.
#pragma once

#include "base/error.h"
#include "format/creation_options.h"

namespace velloran {

// Ok, or the first failing rule: the number of sets (0 to 20) and the
// product texts, then the PRIVATE confirmation and password, then the
// absence of a password in STANDARD.
Status ValidateOptions(const CreationOptions& options);

}  // namespace velloran
