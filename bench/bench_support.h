// Shared parts of the benchmark programs that write packages: a writer that
// hashes and counts what passes through it, incompressible filler bytes and
// the password of PRIVATE packages from the environment.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "format/sha256_stream.h"

namespace velloran::bench {

// Hashes and counts what passes to the file.
class HashingWriter final : public Writer {
 public:
  explicit HashingWriter(Writer& out) : out_(out) {}
  Status Write(ConstByteSpan data) override {
    sha.Update(data);
    size += static_cast<int64_t>(data.size());
    return out_.Write(data);
  }
  Sha256Stream sha;
  int64_t size = 0;

 private:
  Writer& out_;
};

// Incompressible bytes from a xorshift generator.
inline void Fill(std::vector<uint8_t>& buf, uint64_t& state) {
  for (size_t i = 0; i + 8 <= buf.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(buf.data() + i, &state, 8);
  }
}

// The password of PRIVATE packages, from VELLORAN_BENCH_PASSWORD.
inline const char* Password() {
  const char* p = std::getenv("VELLORAN_BENCH_PASSWORD");
  return p ? p : "";
}

}  // namespace velloran::bench
