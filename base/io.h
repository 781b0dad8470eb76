// Byte streams: the reader and writer interfaces that engines use for file
// data, the context-aware counting reader through which every engine
// reads, so that reading stops as soon as the operation is canceled, the
// one copy from a reader to a writer and the one bounded read of a whole
// stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace velloran {

using ByteSpan = std::span<uint8_t>;
using ConstByteSpan = std::span<const uint8_t>;

inline ConstByteSpan AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view AsChars(ConstByteSpan b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes; 0 means end of data.
  virtual Result<size_t> Read(ByteSpan buf) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data` or fails.
  virtual Status Write(ConstByteSpan data) = 0;
};

// Reads until `buf` is full or the data ends; returns the count read.
Result<size_t> ReadFull(Reader& r, ByteSpan buf);

// Refuses to read once its context is canceled and reports every positive
// count to `onRead`.
class OperationReader : public Reader {
 public:
  OperationReader(Context ctx, Reader& reader, std::function<void(size_t)> onRead = {})
      : ctx_(std::move(ctx)), reader_(reader), onRead_(std::move(onRead)) {}
  Result<size_t> Read(ByteSpan buf) override;

 private:
  Context ctx_;
  Reader& reader_;
  std::function<void(size_t)> onRead_;
};

// Copies everything `from` gives to `to` through `buffer` and returns the
// count of bytes copied. Every chunk written is passed to `onChunk` (a
// digest, progress) when given. Stops at the first failure of either side
// and, before every read, once `ctx` is canceled (OperationCanceled()).
Result<int64_t> CopyStream(const Context& ctx, Reader& from, Writer& to, ByteSpan buffer,
                           const std::function<void(ConstByteSpan)>& onChunk = {});

// The failure of ReadAtMost when the data go on beyond its limit;
// recognised by identity, also when wrapped.
const Error& ReadLimitExceeded();

// Everything `r` gives when that is at most `limit` bytes, else
// ReadLimitExceeded() as soon as byte `limit` + 1 arrives, so that an
// oversized or endless source is never held whole. `expected` (a size the
// caller knows, 0 when none) only sizes the first allocation.
Result<std::string> ReadAtMost(Reader& r, int64_t limit, int64_t expected = 0);

}  // namespace velloran
