// Overwrites secret bytes so that the compiler cannot remove the writes, as
// it may remove a plain memset of memory about to be freed. One
// implementation per system: base/posix/ (OpenSSL's cleanse) and
// base/windows/ (SecureZeroMemory).
#pragma once

#include <cstddef>

namespace velloran {

void SecureWipe(char* bytes, std::size_t size);

}  // namespace velloran
