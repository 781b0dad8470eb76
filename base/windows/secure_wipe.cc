// SecureWipe on Windows: SecureZeroMemory, which the compiler cannot drop.
#include "base/secure_wipe.h"

#include <windows.h>

namespace velloran {

void SecureWipe(char* bytes, std::size_t size) { SecureZeroMemory(bytes, size); }

}  // namespace velloran
