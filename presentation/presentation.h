// The text of the presentation script that draws every full-window screen.
#pragma once

#include <string_view>

namespace velloran::embedded {
extern const std::string_view presentation_script;
}  // namespace velloran::embedded
