// The one initialisation libgcrypt needs before its first use: the version
// check that sets up the library and the end of its initialisation, without
// the secure memory pool (the program keeps its secrets in SecretBytes and
// wipes them itself).
#pragma once

#include "base/error.h"

namespace velloran {

// Initialises libgcrypt once per process; later calls return the first
// outcome.
Status EnsureGcrypt();

}  // namespace velloran
