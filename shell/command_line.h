// The command line of the main program: which task the arguments select,
// and running it to an exit status.
//
// Arguments are tested in a fixed order: "--check-archive" with anything
// after it, exactly "--export-recovery-programs DIR", exactly
// "--font-license", exactly "--version", exactly "--help", "--create",
// "--resume" or "--restore" with anything after it (the tasks for scripts,
// shell/script_tasks.h, which check their own arguments), no arguments (the
// desktop program); everything else is a usage error with status 2. A task or the
// desktop program ended by SIGINT, SIGTERM or SIGHUP (base/interruption.h)
// cleans up as after a cancel and exits with 128 + the signal's number
// after one line on standard error naming the signal.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velloran {

enum class CommandKind {
  kCheckArchive,
  kExportRecoveryPrograms,
  kFontLicense,
  kVersion,
  kHelp,
  kCreate,
  kResume,
  kRestore,
  kInteractive,
  kUsage,
};

struct Command {
  CommandKind kind = CommandKind::kUsage;
  // The arguments after the switch (the check's arguments, the export's
  // folder, the arguments of a task for scripts).
  std::vector<std::string> args;
};

// The usage text of an unknown switch, without its newline; --help prints
// the full list of forms (kHelpText of shell/script_tasks.h).
inline constexpr std::string_view kUsageText =
    "Spustite VELLORAN bez argumentov, s --version, --font-license alebo --export-recovery-programs "
    "NOVÝ_PRIEČINOK.";

// The arguments after the program name.
Command ParseCommandLine(std::span<const std::string_view> args);

// Runs the selected task and returns the process's exit status.
int RunCommand(const Command& command);

}  // namespace velloran
