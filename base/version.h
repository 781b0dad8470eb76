// The program's version and the names that go with it, shared by every
// subsystem that records which program wrote a file.
#pragma once

#include <string_view>

namespace velloran {

inline constexpr std::string_view kVersion = "0.9.0";
// Heads every dialog and is the output of --version.
inline constexpr std::string_view kProgramTitle = "VELLORAN 0.9.0";
inline constexpr std::string_view kCompany = "KAVERO, s.r.o.";

}  // namespace velloran
