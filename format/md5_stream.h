// An incremental MD5 over streamed data, giving the raw 16-byte digest.
//
// MD5 serves only the PAR2 repair data, whose format fixes it for packet,
// file and slice checksums; it is never used to prove that data is
// authentic (SHA-256 does that everywhere else).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/io.h"

namespace velloran {

using Md5Digest = std::array<uint8_t, 16>;

class Md5Stream {
 public:
  Md5Stream();
  ~Md5Stream();
  Md5Stream(const Md5Stream&) = delete;
  Md5Stream& operator=(const Md5Stream&) = delete;

  void Update(ConstByteSpan data);
  // The digest of everything given so far; the stream starts anew.
  Md5Digest Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// MD5 of one buffer.
Md5Digest Md5Of(ConstByteSpan data);

}  // namespace velloran
