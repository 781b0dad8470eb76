// The check that a graphical session can be used with the runtime, made
// before the desktop program starts and by --diagnose: a display is named,
// the runtime's Python opens GTK 3 on it, and the runtime's Zenity runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velloran {

class SignalForwarder;

// The program the runtime's Python runs: it exits with 0 when GTK can be
// initialised on the display and with 3 when it cannot.
extern const std::string_view kGraphicsProbe;

// `runtime` is the runtime folder, `env` the environment of its programs;
// `display` and `wayland` are DISPLAY and WAYLAND_DISPLAY of the launcher's
// own environment.
Status CheckGraphics(SignalForwarder& signals, std::string_view runtime, const std::vector<std::string>& env,
                     std::string_view display, std::string_view wayland);

}  // namespace velloran
