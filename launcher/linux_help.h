// The advice printed under every failure of the launcher: graphical
// session, free space, permissions, a missing component of the runtime or
// of the system, or the request to run --diagnose and hand its output to
// support.
//
// The advice is chosen by what the failure is, never by its text: the
// graphics check and the runtime's helper programs give their failures a
// typed detail where they arise (a missing graphical session, a missing
// system component with the packages that provide it), and a failed
// file-system operation carries its errno in its PathError.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velloran {

// No graphical session can be used: no display is named, or GTK cannot
// open the one named.
class GraphicalSessionError : public ErrorDetail {};

// A helper program of the runtime failed for want of a part of the system;
// `packages` names the distribution packages that provide it.
class MissingComponentError : public ErrorDetail {
 public:
  explicit MissingComponentError(std::string packages) : packages(std::move(packages)) {}
  std::string packages;
};

// `err` (whose text stays the same) carrying `detail`, found by AsError.
Error WithLauncherDetail(Error err, std::shared_ptr<const ErrorDetail> detail);

// The failure of a runtime helper program as `err` with the detail that
// the helper's own captured `output` shows: a graphical session it could
// not open, or the module or library it could not load (the packages that
// provide it); `fallbackPackages` when it names none ("" for none at all).
// The output is another program's diagnostic, read once here where the
// failure arises.
Error HelperFailure(Error err, std::string_view output, std::string_view fallbackPackages);

std::string LinuxHelp(const Error& err);

}  // namespace velloran
