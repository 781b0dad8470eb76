// The command-line tasks of the main program and their exit statuses.
#include "shell/command_line.h"

#include <cstdio>
#include <cstring>

#include "assets/assets.h"
#include "base/error.h"
#include "base/operator_text.h"
#include "base/format.h"
#include "base/interruption.h"
#include "base/process.h"
#include "base/text_format.h"
#include "create/recovery_programs.h"
#include "shell/flow_table.h"
#include "shell/interactive.h"
#include "ui/dialogs.h"
#include "ui/identity.h"
#include "verify/verification_cli.h"
#include "verify/verification_result.h"

namespace velloran {
namespace {

// Writes `text` to `stream` completely; a failed write (a full disk behind
// a redirection, a closed descriptor) must not pass for success.
bool WriteAll(FILE* stream, std::string_view text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size()) return false;
  return std::fflush(stream) == 0 && std::ferror(stream) == 0;
}

void PrintError(const Error& err) {
  std::string line = OperatorText(err) + "\n";
  WriteAll(stderr, line);
}

// Prints a result on standard output; a failed write is a failure of the
// task (status 1) with the system's reason on standard error.
int PrintResult(std::string_view text) {
  if (WriteAll(stdout, text)) return 0;
  PrintError(PathErrorFromErrno("write", "/dev/stdout"));
  return 1;
}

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

// Whether an error of an interrupted task tells more than that the work
// was canceled: a failure of another kind, or a cancellation joined with
// another failure (a folder that could not be removed). Wrappers of a
// single cancellation add nothing the signal's line does not say.
bool SaysMoreThanCancellation(const Error& err) {
  if (err.SameAs(OperationCanceled()) || err.SameAs(ProgramEnding())) return false;
  if (!IsError(err, OperationCanceled())) return true;
  if (err.causes().size() != 1) return true;
  return SaysMoreThanCancellation(err.causes().front());
}

// A task ended by a signal: one line naming the signal, then the task's
// error when it says more than that the work was canceled (a folder that
// stayed behind); the status tells the signal (128 + its number).
int ReportInterruption(int signal, const Error* err) {
  const char* abbrev = sigabbrev_np(signal);
  std::string text = Sprintf("Prerušené signálom SIG%s.\n", abbrev ? abbrev : std::to_string(signal).c_str());
  if (err != nullptr && SaysMoreThanCancellation(*err)) text += OperatorText(*err) + "\n";
  WriteAll(stderr, text);
  return InterruptedExitStatus(signal);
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
