// The gzip decompressor of the launcher's payload: a Reader that inflates a
// gzip stream read from another Reader, verifying every member's CRC-32 and
// length, and that reports the end of data only when the compressed input
// has ended after a complete member.
//
// Failures are sticky and short English texts in the style of the TAR
// facility: "gzip: invalid header", "gzip: invalid checksum",
// "gzip: unexpected EOF" (the input ended inside a member) and
// "gzip: corrupt data (...)" with zlib's reason. Concatenated members are
// read one after the other, as gzip -d does; bytes after a member that do
// not begin another one are an invalid header.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace velloran {

class GzipReader final : public Reader {
 public:
  explicit GzipReader(Reader& in);
  ~GzipReader() override;
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  Result<size_t> Read(ByteSpan buf) override;

 private:
  Status Refill();
  Error Sticky(Error e);

  Reader& in_;
  z_stream zs_{};
  bool initialized_ = false;
  bool inputEnded_ = false;
  bool memberEnded_ = false;  // the last member's trailer was verified
  bool done_ = false;
  std::vector<uint8_t> input_;
  std::optional<Error> err_;
};

}  // namespace velloran
