// Test-only in-memory streams: a reader over a string that can hand out its
// bytes in short pieces, and a writer that collects everything written into
// a string. Shared by every test that feeds a codec from memory.
#pragma once

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "base/error.h"
#include "base/io.h"

namespace velloran::testing_support {

// Reads `data` from the start; hands out at most `chunk` bytes per call, so
// that readers can be made to cope with short reads.
class StringReader final : public Reader {
 public:
  explicit StringReader(std::string data, size_t chunk = std::numeric_limits<size_t>::max())
      : data_(std::move(data)), chunk_(chunk) {}
  Result<size_t> Read(ByteSpan buf) override {
    size_t n = std::min({buf.size(), data_.size() - pos_, chunk_});
    if (n > 0) std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  // How many bytes have been read so far, and what is left unread.
  size_t pos() const { return pos_; }
  std::string Rest() const { return data_.substr(pos_); }

 private:
  std::string data_;
  size_t pos_ = 0;
  size_t chunk_;
};

class StringWriter final : public Writer {
 public:
  Status Write(ConstByteSpan data) override {
    out.append(AsChars(data));
    return Ok();
  }
  std::string out;
};

}  // namespace velloran::testing_support
