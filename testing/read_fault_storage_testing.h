// A Storage for tests that counts every read of a source file's contents
// and, at a chosen read k (counted over all files, from 1), either fails it
// with EIO or returns its data with one bit flipped: a flaky USB bridge or
// a bit error in memory while a job reads its sources. Every change of the
// file system goes unchanged to the storage below.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/storage.h"

namespace velloran {

class ReadFaultStorage final : public StorageWrapper {
 public:
  enum class Fault { kNone, kFlipBit, kIoError };

  explicit ReadFaultStorage(Storage& base = SystemStorage()) : StorageWrapper(base) {}

  // Arms `fault` at source read number `at` (from 1); kNone disarms. The
  // count starts again.
  void Arm(Fault fault, int64_t at) {
    fault_ = fault;
    at_ = at;
    count_ = 0;
    fired_ = false;
    hitPath_.clear();
  }
  // Source reads attempted since the last Arm.
  int64_t reads() const { return count_; }
  // Whether the armed fault changed or failed a read (a bit cannot be
  // flipped in a read that reached the end of the file).
  bool fired() const { return fired_; }
  // The file whose read was hit.
  const std::string& hitPath() const { return hitPath_; }

  Result<size_t> ReadSource(Reader& file, const std::string& path, ByteSpan buf) override {
    const bool hit = fault_ != Fault::kNone && ++count_ == at_;
    if (fault_ == Fault::kNone) ++count_;
    if (hit && fault_ == Fault::kIoError) {
      fired_ = true;
      hitPath_ = path;
      return Fail(MakePathError("read", path, EIO));
    }
    Result<size_t> n = base().ReadSource(file, path, buf);
    if (hit && n && *n > 0) {
      buf[*n / 2] ^= 0x10;
      fired_ = true;
      hitPath_ = path;
    }
    return n;
  }

 private:
  Fault fault_ = Fault::kNone;
  int64_t at_ = 0;
  int64_t count_ = 0;
  bool fired_ = false;
  std::string hitPath_;
};

}  // namespace velloran
