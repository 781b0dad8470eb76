// Helpers over the byte-stream interfaces.
#include "base/io.h"

#include <algorithm>

namespace velloran {

Result<size_t> ReadFull(Reader& r, ByteSpan buf) {
  size_t done = 0;
  while (done < buf.size()) {
    size_t n = VL_TRY(r.Read(buf.subspan(done)));
    // A read may give less than asked, so the loop goes on until a 0; the caller tells an early
    // end by the short count.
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

Result<int64_t> CopyStream(const Context& ctx, Reader& from, Writer& to, ByteSpan buffer,
                           const std::function<void(ConstByteSpan)>& onChunk) {
  OperationReader reader(ctx, from);
  int64_t copied = 0;
  for (;;) {
    const size_t n = VL_TRY(reader.Read(buffer));
    if (n == 0) return copied;
    const ConstByteSpan chunk(buffer.data(), n);
    // The write comes before the callback and the count, so a refused chunk reaches neither.
    VL_TRY(to.Write(chunk));
    if (onChunk) onChunk(chunk);
    copied += static_cast<int64_t>(n);
  }
}

const Error& ReadLimitExceeded() {
  static const Error e("read limit exceeded");
  return e;
}

Result<std::string> ReadAtMost(Reader& r, int64_t limit, int64_t expected) {
  // One byte beyond the limit tells an oversized source from one that ends
  // exactly at it.
  const size_t want = static_cast<size_t>(std::max<int64_t>(limit, 0)) + 1;
  // The extra byte lets a correct hint find the end of the data without growing the buffer.
  std::string data(std::min(want, static_cast<size_t>(std::max<int64_t>(expected, 0)) + 1), '\0');
  size_t done = 0;
  while (done < want) {
    // Growth is capped at one byte past the limit: with limit 10000 and no hint the sizes are 1,
    // 4098 and 10001.
    if (done == data.size()) data.resize(std::min(want, data.size() * 2 + 4096));
    const size_t n = VL_TRY(r.Read(ByteSpan(reinterpret_cast<uint8_t*>(data.data()) + done, data.size() - done)));
    if (n == 0) break;
    done += n;
  }
  // Only a source with more than `limit` bytes can fill `want`.
  if (done == want) return Fail(ReadLimitExceeded());
  data.resize(done);
  return data;
}

}  // namespace velloran
