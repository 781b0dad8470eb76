// The explanation of a creation job that stopped before it was finished:
// its work folder stays for a later resumption, so the stop is told on a
// form of its own and never reported as a failure.
#pragma once

#include <string_view>

#include "base/error.h"

namespace velloran {

// When `err` is or wraps an unfinished job, shows the form "Príprava
// zostala rozpracovaná" with the work folder and the cause and returns only
// that form's outcome (success after "Späť na úvod", DialogCanceled() after
// closing it). A job whose archive was published but whose work folder
// stayed gets the form "Archív je dokončený" instead, which says where the
// archive is and how to get rid of the folder. Any other error is returned
// unchanged.
Status ExplainUnfinished(std::string_view iconPath, const Error& err);

}  // namespace velloran
