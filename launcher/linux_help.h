// The advice printed under every failure of the launcher, chosen from the
// failure's text: graphical session, free space, permissions, a missing
// component of the runtime or of the system, or the request to run
// --diagnose and hand its output to support.
#pragma once

#include <string>
#include <string_view>

namespace velloran {

std::string LinuxHelp(std::string_view errorText);

}  // namespace velloran
