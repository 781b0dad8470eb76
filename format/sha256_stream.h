// An incremental SHA-256 over streamed data, giving the digest text the
// package format uses (64 lower-case hexadecimal digits).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/io.h"

namespace velloran {

class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Update(ConstByteSpan data);
  // The digest text of everything given so far; the stream starts anew.
  std::string Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The bytes that every Sha256Stream of this process has taken so far: lets a
// benchmark show how many times its data was hashed.
int64_t Sha256BytesHashed();

}  // namespace velloran
