// The launcher's command line, tested in its fixed order: --version alone,
// --extract-runtime with exactly one folder, --runtime-dir followed by
// anything, and any other arguments for the main program.
#include "launcher/launcher_command.h"

namespace velloran {

LauncherCommand ParseLauncherCommand(std::span<const std::string_view> args) {
  LauncherCommand command;
  if (args.size() == 1 && args[0] == "--version") {
    command.action = LauncherAction::kVersion;
  } else if (args.size() == 2 && args[0] == "--extract-runtime") {
    command.action = LauncherAction::kExtractRuntime;
    command.dir = args[1];
  } else if (args.size() >= 2 && args[0] == "--runtime-dir") {
    command.givenRuntime = true;
    command.dir = args[1];
    command.args.assign(args.begin() + 2, args.end());
  } else {
    command.args.assign(args.begin(), args.end());
  }
  return command;
}

bool IsDiagnose(const std::vector<std::string>& args) { return args.size() == 1 && args[0] == "--diagnose"; }

bool NeedsGraphicsCheck(const std::vector<std::string>& args) { return args.empty() || IsDiagnose(args); }

}  // namespace velloran
