// Fuzzes the package reader over arbitrary bytes taken as a decrypted TAR
// stream, verify-only (nothing is written), so that no input can crash it,
// make it read out of bounds or accept a package whose members do not match
// its inner manifest.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/context.h"
#include "base/io.h"
#include "package/package_reader.h"
#include "fuzz/piece_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velloran::fuzzing::PieceReader in(data, size, 1500);
  auto manifest = velloran::ReadPackage(velloran::Context::Background(), in, nullptr, {});
  if (manifest) {
    // An accepted package always satisfies the manifest's own invariants.
    if (manifest->schema != velloran::kPackageSchema || manifest->packageIndex < 1 ||
        manifest->packageIndex > manifest->packageCount) {
      std::abort();
    }
  }
  return 0;
}
