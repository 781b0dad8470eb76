// Lower-case hexadecimal text of bytes.
#include "base/hex.h"

namespace velloran {

std::string HexLower(ConstByteSpan bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace velloran
