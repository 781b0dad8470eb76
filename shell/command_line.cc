// The command-line tasks of the main program and their exit statuses.
#include "shell/command_line.h"

#include <cstdio>
#include <cstring>

#include "assets/assets.h"
#include "base/error.h"
#include "base/operator_text.h"
#include "base/format.h"
#include "base/interruption.h"
#include "base/posix/process.h"
#include "base/text_format.h"
#include "create/recovery_programs.h"
#include "shell/command_output.h"
#include "shell/flow_table.h"
#include "shell/script_arguments.h"
#include "shell/script_tasks.h"
#include "shell/interactive.h"
#include "ui/dialogs.h"
#include "ui/identity.h"
#include "verify/verification_cli.h"
#include "verify/verification_result.h"

namespace velloran {
namespace {

// ---------------------------------------------------------------------------
// The command-line tasks of the engines. The operator cannot cancel the
// export; a signal to the program ends it and removes what it made.
// Folders of earlier exports that were killed on the way are named on
// standard error and removed first; nothing in them was ever complete.
Status ExportRecoveryProgramsTask(const std::string& dir) {
  for (const LeftExport& left : RemoveStaleExports(dir)) {
    if (left.failure) {
      WriteAll(stderr,
               Sprintf("Neúplný export prerušeného behu %q (%s) sa nepodarilo odstrániť; odstráňte ho ručne.\n%s\n",
                       left.folder.path, FormatBytes(left.folder.bytes), OperatorText(*left.failure)));
    } else {
      WriteAll(stderr, Sprintf("Odstránený neúplný export prerušeného behu: %q (%s)\n", left.folder.path,
                               FormatBytes(left.folder.bytes)));
    }
  }
  return ExportRecoveryPrograms(InterruptionContext(), dir);
}

Status CheckArchiveTask(const std::vector<std::string>& args) { return VerificationCLI(args); }

// A check that ran and saved its protocol but did not pass ends with 2,
// every other failure with 1.
int CheckArchiveStatus(const Error& err) { return AsError<VerificationOutcomeError>(err) != nullptr ? 2 : 1; }
// ---------------------------------------------------------------------------

}  // namespace

Command ParseCommandLine(std::span<const std::string_view> args) {
  Command command;
  if (!args.empty() && args[0] == "--check-archive") {
    command.kind = CommandKind::kCheckArchive;
    command.args.assign(args.begin() + 1, args.end());
  } else if (args.size() == 2 && args[0] == "--export-recovery-programs") {
    command.kind = CommandKind::kExportRecoveryPrograms;
    command.args.emplace_back(args[1]);
  } else if (args.size() == 1 && args[0] == "--font-license") {
    command.kind = CommandKind::kFontLicense;
  } else if (args.size() == 1 && args[0] == "--version") {
    command.kind = CommandKind::kVersion;
  } else if (args.size() == 1 && args[0] == "--help") {
    command.kind = CommandKind::kHelp;
  } else if (!args.empty() && (args[0] == "--create" || args[0] == "--resume" || args[0] == "--restore")) {
    command.kind = args[0] == "--create"   ? CommandKind::kCreate
                   : args[0] == "--resume" ? CommandKind::kResume
                                           : CommandKind::kRestore;
    command.args.assign(args.begin() + 1, args.end());
  } else if (args.empty()) {
    command.kind = CommandKind::kInteractive;
  } else {
    command.kind = CommandKind::kUsage;
  }
  return command;
}

int RunCommand(const Command& command) {
  switch (command.kind) {
    case CommandKind::kCheckArchive: {
      Status st = CheckArchiveTask(command.args);
      if (st) return 0;
      if (int sig = InterruptingSignal()) return ReportInterruption(sig, &st.error());
      PrintError(st.error());
      return CheckArchiveStatus(st.error());
    }
    case CommandKind::kExportRecoveryPrograms: {
      Status st = ExportRecoveryProgramsTask(command.args.at(0));
      if (!st) {
        if (int sig = InterruptingSignal()) return ReportInterruption(sig, &st.error());
        PrintError(st.error());
        return 1;
      }
      return PrintResult("Programy, nástroje, licencie a dostupné zdroje boli exportované.\n");
    }
    case CommandKind::kFontLicense:
      return PrintResult(embedded::font_license);
    case CommandKind::kVersion:
      return PrintResult(std::string(kProgramTitle) + "\n");
    case CommandKind::kHelp:
      return PrintResult(kHelpText);
    case CommandKind::kCreate:
      return RunCreateCommand(command.args);
    case CommandKind::kResume:
      return RunResumeCommand(command.args);
    case CommandKind::kRestore:
      return RunRestoreCommand(command.args);
    case CommandKind::kInteractive: {
      Status st = Run(HomeFlows());
      // Interactive mode ends after a signal once the current flow has
      // unwound; no dialog can be shown any more.
      if (int sig = InterruptingSignal()) return ReportInterruption(sig, st ? nullptr : &st.error());
      if (st) return 0;
      PrintError(st.error());
      ShowError(OperatorText(st.error()), kProgramTitle);
      return 1;
    }
    case CommandKind::kUsage:
      break;
  }
  WriteAll(stderr, std::string(kUsageText) + "\n");
  return 2;
}

}  // namespace velloran
