// Random bytes from the operating system's generator, for salts, keys and
// unguessable names. One implementation per system: base/posix/ (getrandom)
// and base/windows/ (BCryptGenRandom).
#pragma once

#include "base/error.h"
#include "base/io.h"

namespace velloran {

// Fills `out` completely or fails; never returns fewer bytes.
Status RandomBytes(ByteSpan out);

}  // namespace velloran
