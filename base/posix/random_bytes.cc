// RandomBytes on Linux: getrandom from the kernel's generator, repeated
// until the buffer is full (a call may return fewer bytes or be interrupted
// by a signal).
#include "base/random_bytes.h"

#include <sys/random.h>

#include <cerrno>

#include "base/format.h"

namespace velloran {

Status RandomBytes(ByteSpan out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errorf("getrandom: %s", ErrnoText(errno)));
    }
    done += static_cast<size_t>(n);
  }
  return Ok();
}

}  // namespace velloran
