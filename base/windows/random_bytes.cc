// RandomBytes on Windows: the system's preferred generator.
#include "base/random_bytes.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>

#include "base/format.h"

namespace velloran {

Status RandomBytes(ByteSpan out) {
  size_t done = 0;
  while (done < out.size()) {
    // The system call takes a 32-bit length, so a larger buffer is filled in several steps.
    const ULONG step = static_cast<ULONG>(std::min<size_t>(out.size() - done, ULONG_MAX));
    NTSTATUS st = BCryptGenRandom(nullptr, out.data() + done, step, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // Bytes filled by earlier steps stay in `out`; the caller must not use them after a failure.
    if (st != 0) return Fail(Errorf("BCryptGenRandom failed: 0x%x", static_cast<uint32_t>(st)));
    done += step;
  }
  return Ok();
}

}  // namespace velloran
