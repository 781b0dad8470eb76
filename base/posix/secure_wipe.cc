// SecureWipe on Linux: OpenSSL's cleanse, which the compiler cannot drop.
#include "base/secure_wipe.h"

#include <openssl/crypto.h>

namespace velloran {

void SecureWipe(char* bytes, std::size_t size) { OPENSSL_cleanse(bytes, size); }

}  // namespace velloran
