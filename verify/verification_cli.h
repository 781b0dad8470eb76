// The command-line check: one session over the media given as arguments,
// the protocol saved to a new file and one summary line on standard output.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "verify/optical_drives.h"

namespace velloran {

// Runs "--check-archive NOVY_PROTOKOL.json REFERENCIA.json|- DISK [DISK…]"
// with the arguments after the switch. A saved check whose outcome is not
// "verified" fails with an error carrying VerificationOutcomeError.
Status VerificationCLI(const std::vector<std::string>& args, const KernelFiles& kernel = {});

}  // namespace velloran
