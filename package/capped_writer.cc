// The package size cap in front of the package file.
#include "package/capped_writer.h"

namespace velloran {

Status CappedWriter::Write(ConstByteSpan data) {
  const int64_t n = static_cast<int64_t>(data.size());
  if (limit_ - count_ < n) return Fail(Error(kPackageTooLargeMessage));
  VL_TRY(writer_.Write(data));
  count_ += n;
  return Ok();
}

}  // namespace velloran
