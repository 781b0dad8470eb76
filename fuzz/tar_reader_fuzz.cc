// Fuzz target of the strict TAR reader: reads every member and its data to
// the end, then whatever follows the end-of-archive marker. Any input must
// end in an error or the end of the archive, never in a crash or a hang.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "base/io.h"
#include "format/tar_reader.h"

namespace {

// Hands out the input in uneven pieces, so that short reads are exercised.
class PieceReader final : public velloran::Reader {
 public:
  PieceReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  velloran::Result<size_t> Read(velloran::ByteSpan buf) override {
    size_t n = std::min({buf.size(), size_ - pos_, size_t(1) + (pos_ * 7919) % 1021});
    if (n > 0) std::memcpy(buf.data(), data_ + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PieceReader in(data, size);
  velloran::TarReader tar(in);
  uint8_t buf[4096];
  for (;;) {
    auto member = tar.Next();
    if (!member || !*member) {
      if (!member) return 0;
      break;
    }
    // Half the members are read to their end; the others are left for
    // Next() to skip.
    if (((*member)->name.size() & 1) == 0) {
      for (;;) {
        auto n = tar.Read(velloran::ByteSpan(buf, sizeof buf));
        if (!n) return 0;
        if (*n == 0) break;
      }
    }
  }
  for (;;) {
    auto n = tar.Trailing().Read(velloran::ByteSpan(buf, sizeof buf));
    if (!n || *n == 0) break;
  }
  return 0;
}
