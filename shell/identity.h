// The program's identity strings: version, title, vendor and website.
#pragma once

#include <string_view>

namespace velloran {

inline constexpr std::string_view kVersion = "0.9.0";
// Heads every dialog and is the output of --version.
inline constexpr std::string_view kProgramTitle = "VELLORAN 0.9.0";
inline constexpr std::string_view kCompany = "KAVERO, s.r.o.";

#ifndef VELLORAN_WEBSITE
#error "VELLORAN_WEBSITE is a build setting"
#endif
inline constexpr std::string_view kWebsite = VELLORAN_WEBSITE;

}  // namespace velloran
