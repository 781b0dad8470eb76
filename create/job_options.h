// The checks a creation job's options must pass before anything is done.
#pragma once

#include "base/error.h"
#include "package/creation_options.h"

namespace velloran {

// The share of repair data (percent) that the medium screen and the
// command line propose.
inline constexpr int kProposedRepairPercent = 5;

// The shares of repair data a job may carry: none, 5 or 10 percent.
inline bool ValidRepairPercent(int64_t percent) { return percent == 0 || percent == 5 || percent == 10; }

// Ok, or the first failing rule: the number of sets (0 to 20) and the
// product texts, the share of repair data, then the PRIVATE confirmation
// and password, then the absence of a password in STANDARD.
Status ValidateOptions(const CreationOptions& options);

}  // namespace velloran
