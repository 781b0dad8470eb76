// The settings of a test build.
#include "shell/test_settings.h"

#ifdef VELLORAN_TEST_SETTINGS
#include <cstdlib>
#include <string>

#include "format/age_crypto.h"
#include "package/package_writer.h"
#endif

namespace velloran {

// Reads the environment on each call and passes a valid factor on to the package writer; a
// rejected value is dropped without a message.
void ApplyTestSettings() {
#ifdef VELLORAN_TEST_SETTINGS
  const char* factor = std::getenv("VELLORAN_TEST_SCRYPT_WORK_FACTOR");
  if (factor == nullptr || *factor == '\0') return;
  char* end = nullptr;
  const long value = std::strtol(factor, &end, 10);
  // The whole string must be a number in range: "10" is applied, "10x" stops at the x and "0" is
  // too low. An overflowing number saturates in strtol and fails the range test too, so the cast
  // to int loses nothing.
  if (*end == '\0' && value >= 1 && value <= kAgeDefaultWorkFactor) {
    SetPackageWorkFactorForTesting(static_cast<int>(value));
  }
#endif
}

}  // namespace velloran
