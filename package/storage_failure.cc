// Recognising failures of the destination storage by the mark their
// primitives set.
#include "package/storage_failure.h"

#include "base/destination_failure.h"

namespace velloran {

bool IsStorageFailure(const Error& err) { return IsDestinationFailure(err); }

}  // namespace velloran
