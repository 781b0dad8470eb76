// Bytes as lower-case hexadecimal digits, two per byte: the form of every
// digest and identifier the program writes, and of random folder names.
#pragma once

#include <string>

#include "base/io.h"

namespace velloran {

std::string HexLower(ConstByteSpan bytes);

}  // namespace velloran
