// The program's identity strings: version and title (base/version.h) and
// the vendor's website, a build setting.
#pragma once

#include <string_view>

#include "base/version.h"

namespace velloran {

#ifndef VELLORAN_WEBSITE
#error "VELLORAN_WEBSITE is a build setting"
#endif
inline constexpr std::string_view kWebsite = VELLORAN_WEBSITE;

}  // namespace velloran
