// The fuzz targets' source over the fuzzer's input: it hands the bytes out
// in uneven pieces of at most `maxPiece` bytes, so that every buffering path
// of the reader under test meets short reads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/error.h"
#include "base/io.h"

namespace velloran::fuzzing {

class PieceReader final : public Reader {
 public:
  PieceReader(const uint8_t* data, size_t size, size_t maxPiece) : data_(data), size_(size), maxPiece_(maxPiece) {}
  Result<size_t> Read(ByteSpan buf) override {
    size_t n = std::min({buf.size(), size_ - pos_, size_t{1} + (pos_ * 7919) % maxPiece_});
    if (n > 0) std::memcpy(buf.data(), data_ + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t maxPiece_;
  size_t pos_ = 0;
};

}  // namespace velloran::fuzzing
