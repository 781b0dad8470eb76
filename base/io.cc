// Helpers over the byte-stream interfaces.
#include "base/io.h"

namespace velloran {

Result<size_t> ReadFull(Reader& r, ByteSpan buf) {
  size_t done = 0;
  while (done < buf.size()) {
    size_t n = VL_TRY(r.Read(buf.subspan(done)));
    if (n == 0) break;
    done += n;
  }
  return done;
}

Result<size_t> OperationReader::Read(ByteSpan buf) {
  if (ctx_.Canceled()) return Fail(OperationCanceled());
  auto n = reader_.Read(buf);
  if (n && *n > 0 && onRead_) onRead_(*n);
  return n;
}

}  // namespace velloran
