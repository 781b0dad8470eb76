// Recognising failures of the destination storage by the operation of the
// file-path errors an error carries.
#include "package/storage_failure.h"

#include <array>
#include <string_view>

namespace velloran {

bool IsStorageFailure(const Error& err) {
  static constexpr std::array<std::string_view, 8> kOps = {"sync",   "fsync",  "mkdir",  "mkdirat",
                                                           "write",  "openat", "rename", "renameat"};
  if (auto* p = dynamic_cast<const PathError*>(err.detail())) {
    for (std::string_view op : kOps) {
      if (p->op == op) return true;
    }
  }
  for (const Error& cause : err.causes()) {
    if (IsStorageFailure(cause)) return true;
  }
  return false;
}

}  // namespace velloran
