// The portable launcher from start to exit status: its own switches, the
// runtime folder (unpacked afresh into a temporary folder removed on every
// way out, or given with --runtime-dir), the configuration files and
// environment of the runtime, the graphics check, and the main program
// started as a child that receives the operator's first interrupt.
//
// Exit status: the main program's own status; 1 for every failure of the
// launcher itself (a main program ended by a signal included), printed once
// as "VELLORAN: <text> " followed by two line breaks, the advice of
// LinuxHelp and a line break. An interrupt or termination signal that
// arrives before the main program runs ends the launcher with that signal,
// after the temporary runtime folder is removed.
#pragma once

#include <span>
#include <string_view>

namespace velloran {

// `args` are the arguments after the program's name.
int RunLauncher(std::span<const std::string_view> args);

}  // namespace velloran
