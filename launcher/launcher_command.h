// The launcher's command line: its own switches, tried in a fixed order,
// and the arguments that go on to the main program.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velloran {

enum class LauncherAction {
  kVersion,         // exactly --version
  kExtractRuntime,  // exactly --extract-runtime DIR
  kRun,             // everything else, with or without --runtime-dir DIR
};

struct LauncherCommand {
  LauncherAction action = LauncherAction::kRun;
  // The folder of --extract-runtime or --runtime-dir, as given.
  std::string dir;
  // True with --runtime-dir: an unpacked runtime is used and kept.
  bool givenRuntime = false;
  // What the main program receives (with kRun).
  std::vector<std::string> args;
};

// `args` are the arguments after the launcher's own name.
LauncherCommand ParseLauncherCommand(std::span<const std::string_view> args);

// The graphics check runs before the main program is started without
// arguments, and alone for --diagnose.
bool NeedsGraphicsCheck(const std::vector<std::string>& args);
bool IsDiagnose(const std::vector<std::string>& args);

}  // namespace velloran
