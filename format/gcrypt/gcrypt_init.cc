// libgcrypt's initialisation, run once.
#include "format/gcrypt/gcrypt_init.h"

#include <gcrypt.h>

#include "base/format.h"

namespace velloran {

// Sets libgcrypt up in a static initialiser, which C++ runs once even with several threads: the
// version check comes first, and initialisation is declared finished last. A failure is kept and
// not retried.
Status EnsureGcrypt() {
  static const Status initialised = []() -> Status {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
      return Fail(Errorf("libgcrypt %s or newer is needed, %s was found", std::string_view(GCRYPT_VERSION),
                         std::string_view(gcry_check_version(nullptr))));
    }
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return Ok();
  }();
  return initialised;
}

}  // namespace velloran
