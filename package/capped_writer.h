// The writer that keeps a package file below its limit: it passes bytes on
// to the next writer and counts them, and refuses (writing nothing) the
// first write that would take the count beyond the limit, so that an
// oversized package is never completed.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/io.h"

namespace velloran {

inline constexpr char kPackageTooLargeMessage[] =
    "Balík by prekročil maximálnu veľkosť; neúplný výstup sa odstráni";

class CappedWriter final : public Writer {
 public:
  CappedWriter(Writer& next, int64_t limit) : writer_(next), limit_(limit) {}

  // Fails with kPackageTooLargeMessage, passing nothing on, when the data
  // does not fit below the limit. The next writer writes all or fails, so
  // what it accepted is counted only when it succeeded.
  Status Write(ConstByteSpan data) override;

  int64_t Count() const { return count_; }
  int64_t Limit() const { return limit_; }

 private:
  Writer& writer_;
  int64_t count_ = 0;
  int64_t limit_;
};

}  // namespace velloran
