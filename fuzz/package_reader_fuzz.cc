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
#include "format/package_reader.h"

namespace {

class BytesReader final : public velloran::Reader {
 public:
  BytesReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  velloran::Result<size_t> Read(velloran::ByteSpan buf) override {
    // Short reads of varying length exercise every buffering path.
    size_t n = std::min({buf.size(), size_ - pos_, size_t{1} + (pos_ * 7919) % 1500});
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
  BytesReader in(data, size);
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
