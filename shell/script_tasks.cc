// The creation, resumption and restore tasks of the command line.
#include "shell/script_tasks.h"

#include <memory>
#include <optional>
#include <string_view>

#include "base/format.h"
#include "base/interruption.h"
#include "base/password.h"
#include "base/storage.h"
#include "create/creation_checkpoint.h"
#include "create/creation_job.h"
#include "create/disc_estimate.h"
#include "create/medium_choice.h"
#include "create/password_check.h"
#include "create/portable_names.h"
#include "create/recovery_programs.h"
#include "create/source_plan.h"
#include "create/unfinished_job.h"
#include "package/creation_options.h"
#include "format/job_manifest.h"
#include "format/package_format.h"
#include "format/path_clean.h"
#include "package/restore_checks.h"
#include "restore/job_restore.h"
#include "shell/command_output.h"
#include "shell/console_input.h"
#include "shell/console_progress.h"
#include "shell/script_arguments.h"
#include "package/job_location.h"
#include "package/directories.h"

namespace velloran {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitIncomplete = 2;

// The mark of a creation refused because archive names would change
// without --accept-renames; its status is 2, like a usage error.
class NamesNotAccepted : public ErrorDetail {};

Error NamesNotAcceptedError(const std::vector<NameChange>& changes) {
  std::string text = Sprintf(
      "Niektoré názvy nemožno uložiť do archívu tak, aby ich obnovil Windows aj Linux. Program ich v archíve "
      "upraví takto (%d):",
      static_cast<int64_t>(changes.size()));
  for (const NameChange& change : changes) {
    text += Sprintf("\n  %q → %q: %s", change.original, change.archived, change.reason);
  }
  text += "\nAk s úpravami súhlasíte, spustite prípravu znova s --accept-renames. Nič sa nevytvorilo.";
  return Error(std::move(text), std::make_shared<NamesNotAccepted>());
}

int UsageError(const Error& err) {
  WriteAll(stderr, err.text() + "\n\n" + std::string(kHelpText));
  return kExitIncomplete;
}

// A folder in single quotes for a shell command line.
std::string ShellQuoted(std::string_view path) {
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The way on for a job that stopped with its work folder in place.
void PrintResumeHint(const Error& err) {
  const UnfinishedJob* job = AsError<UnfinishedJob>(err);
  if (job == nullptr || IsUnresumable(err)) return;
  WriteAll(stderr, "Prípravu dokončíte príkazom: velloran --resume " + ShellQuoted(job->directory) + "\n");
}

// The status and the messages of a creation or resumption that failed.
int CreationFailure(const Error& err) {
  if (int sig = InterruptingSignal()) {
    const int status = ReportInterruption(sig, &err);
    if (const UnfinishedJob* job = AsError<UnfinishedJob>(err)) {
      WriteAll(stderr, "Pracovný priečinok: " + job->directory + "\n");
    }
    PrintResumeHint(err);
    return status;
  }
  if (AsError<NamesNotAccepted>(err) != nullptr) {
    WriteAll(stderr, err.text() + "\n");
    return kExitIncomplete;
  }
  PrintError(err);
  PrintResumeHint(err);
  return kExitFailure;
}

// What a creation holds until it ends, released on every way out.
struct CreationHoldings {
  CreationHoldings() = default;
  CreationHoldings(const CreationHoldings&) = delete;
  CreationHoldings& operator=(const CreationHoldings&) = delete;
  ~CreationHoldings() {
    selection.Close();
    plan.Close();
    distribution.Cleanup();
  }

  SourcePlan selection;  // planned without a destination, for the estimate
  SourcePlan plan;       // planned against the work folder's location
  RecoveryDistribution distribution;
};

// The selection scanned and its names planned, the recovery programs
// located, the discs estimated and the medium and sets checked.
Status ChooseMedium(const Context& ctx, const CreateRequest& request, const std::vector<std::string>& sources,
                    const ProgressFunc& progress, CreationOptions& options, CreationHoldings& holdings) {
  holdings.selection = VL_TRY(ScanSources(ctx, sources, "", progress));
  VL_TRY(PlanPortableNames(ctx, holdings.selection));
  Report(progress, ProgressEvent{"Pripravujem programy na obnovu", "", 0, 0});
  holdings.distribution = VL_TRY(RecoveryPrograms(ctx));
  options.programs = holdings.distribution.assets();
  Report(progress, ProgressEvent{"Odhadujem počet diskov", "", 0, 0});
  const std::array<int64_t, 3> estimates =
      VL_TRY(EstimateOfferedMedia(ctx, holdings.selection, request.isPrivate, options.programs, request.repairPercent));
  holdings.selection.Close();
  const std::string_view mode = request.isPrivate ? kModePrivate : kModeStandard;
  const MediumChoice choice = VL_TRY(CheckMediumChoice(request.medium, request.sets, estimates, mode));
  options.isPrivate = request.isPrivate;
  options.medium = choice.medium;
  options.sets = choice.sets;
  options.repairPercent = request.repairPercent;
  return Ok();
}

Result<JobResult> CreateJob(const Context& ctx, const CreateRequest& request, ConsoleProgress& console) {
  const ProgressFunc progress = console.Callback();
  std::vector<std::string> sources;
  for (const std::string& source : request.sources) sources.push_back(AbsoluteCleanPath(source));
  CreationHoldings holdings;
  CreationOptions options;
  VL_TRY(ChooseMedium(ctx, request, sources, progress, options, holdings));
  if (options.isPrivate) {
    console.EndLine();
    options.password = VL_TRY(ReadNewPassword(ctx));
    options.acknowledged = true;
  }
  const std::string destination = AbsoluteCleanPath(request.workFolder.empty() ? "." : request.workFolder);
  holdings.plan = VL_TRY(PreparePortableSources(ctx, sources, destination, progress));
  if (!holdings.plan.changes.empty()) {
    if (!request.acceptRenames) return Fail(NamesNotAcceptedError(holdings.plan.changes));
    options.approvedNames = true;
  }
  Storage& storage = SystemStorage();
  return CreateResumableJob(ctx, storage, holdings.plan, progress, storage.Now(), options);
}

Result<JobResult> ResumeJob(const Context& ctx, const std::string& workFolder, ConsoleProgress& console) {
  const ProgressFunc progress = console.Callback();
  const std::string folder = AbsoluteCleanPath(workFolder);
  const CreationCheckpoint checkpoint = VL_TRY(ReadCheckpoint(folder));
  const bool typedTwice = PasswordMustBeTypedTwice(folder, checkpoint);
  Password password;
  if (checkpoint.isPrivate) {
    password = VL_TRY(typedTwice ? ReadNewPassword(ctx) : ReadPassword(ctx, "Heslo archívu: "));
  }
  return ResumeWithRecoveryPrograms(ctx, folder, password, progress, typedTwice);
}

// The disc request of a restore: with --skip-missing every missing package
// is skipped; otherwise the operator inserts the disc and presses Enter
// (the folder given last is searched again, at first the archive's own) or
// types the folder of the disc, "preskočiť" or "zrušiť". The end of input
// cancels the restore.
RequestDiscFunc DiscRequest(const Context& ctx, bool skipMissing, std::string lastFolder,
                            ConsoleProgress& console) {
  auto last = std::make_shared<std::string>(std::move(lastFolder));
  return [&ctx, skipMissing, last, &console](const DiscInfo& disc, int64_t discCount,
                                             const std::string& reason) -> Result<std::string> {
    if (skipMissing) return Fail(PackageSkipped());
    console.EndLine();
    WriteAll(stderr,
             Sprintf("Na pokračovanie obnovy vložte disk VELLORAN %d/%d.\n%s\nVložte disk a stlačte Enter "
                     "(prehľadá sa %s), alebo zadajte cestu k priečinku disku; \"preskočiť\" preskočí balík, "
                     "\"zrušiť\" zruší obnovu: ",
                     disc.index, discCount, reason, *last));
    const std::optional<std::string> answer = VL_TRY(ReadInputLine(ctx));
    if (!answer || *answer == "zrušiť" || *answer == "zrusit") return Fail(DialogCanceled());
    if (*answer == "preskočiť" || *answer == "preskocit") return Fail(PackageSkipped());
    if (!answer->empty()) *last = *answer;
    return *last;
  };
}

// The repair offer of a restore: with --repair-damaged every package that
// the disc's repair data can mend is repaired; with --skip-missing alone
// (a script that answers nothing) none is; otherwise the operator types
// "opraviť" to repair it, and Enter or the end of input leaves the package
// out as before.
RepairOfferFunc RepairOfferOnConsole(const Context& ctx, const RestoreRequest& request, ConsoleProgress& console) {
  return [&ctx, repair = request.repairDamaged, ask = !request.skipMissing, &console](
             const PackageInfo& row, const std::string& damage, const std::string& folder) -> Result<bool> {
    if (!repair && !ask) return false;
    console.EndLine();
    const std::string what = Sprintf(
        "Balík %s z disku %d sa nedá prečítať: %s\nDisk obsahuje údaje na opravu (priečinok OPRAVA), ktoré na jeho "
        "opravu stačia. Opravená kópia vznikne v novom priečinku %s vnútri rozpracovanej obnovy; použije sa, až keď "
        "jej SHA-256 a veľkosť súhlasia s manifestom, a po obnove sa odstráni. Disk sa nemení.\n",
        row.name, row.disc, damage, folder);
    if (repair) {
      WriteAll(stderr, what + "Balík sa opraví (--repair-damaged).\n");
      return true;
    }
    WriteAll(stderr, what + "Zadajte \"opraviť\" a balík sa opraví; Enter ho vynechá: ");
    const std::optional<std::string> answer = VL_TRY(ReadInputLine(ctx));
    return answer && (*answer == "opraviť" || *answer == "opravit");
  };
}

}  // namespace

int RunCreateCommand(const std::vector<std::string>& args) {
  const Result<CreateRequest> request = ParseCreateArguments(args);
  if (!request) return UsageError(request.error());
  ConsoleProgress console;
  const Result<JobResult> result = CreateJob(InterruptionContext(), *request, console);
  console.EndLine();
  if (!result) return CreationFailure(result.error());
  return PrintResult(result->output + "\n");
}

int RunResumeCommand(const std::vector<std::string>& args) {
  const Result<std::string> folder = ParseResumeArguments(args);
  if (!folder) return UsageError(folder.error());
  ConsoleProgress console;
  const Result<JobResult> result = ResumeJob(InterruptionContext(), *folder, console);
  console.EndLine();
  if (!result) return CreationFailure(result.error());
  return PrintResult(result->output + "\n");
}

int RunRestoreCommand(const std::vector<std::string>& args) {
  const Result<RestoreRequest> request = ParseRestoreArguments(args);
  if (!request) return UsageError(request.error());
  const Context& ctx = InterruptionContext();
  ConsoleProgress console;
  const Result<JobRestoreResult> result = [&]() -> Result<JobRestoreResult> {
    const LoadedJob job = VL_TRY(LoadJob(request->archive));
    Password password;
    if (job.manifest.encryption == kEncryptionAgeScrypt) password = VL_TRY(ReadPassword(ctx, "Heslo k archívu: "));
    Result<JobRestoreResult> restored =
        RestoreJob(ctx, request->archive, request->target, password.view(),
                   DiscRequest(ctx, request->skipMissing, job.folder, console), console.Callback(),
                   RepairOfferOnConsole(ctx, *request, console));
    password.Wipe();
    return restored;
  }();
  console.EndLine();
  if (!result) {
    if (int sig = InterruptingSignal()) return ReportInterruption(sig, &result.error());
    if (IsError(result.error(), DialogCanceled())) {
      WriteAll(stderr, "Obnova bola zrušená. Nič sa neuložilo.\n");
      return kExitFailure;
    }
    PrintError(result.error());
    return kExitFailure;
  }
  WriteAll(stderr, std::string(result->partial ? "Obnova je čiastočná" : "Obnova je dokončená") + "\n\n" +
                       RestoreSummaryText(*result) + "\n");
  const int printed = PrintResult(result->output + "\n");
  if (printed != 0) return printed;
  return result->partial ? kExitIncomplete : 0;
}

}  // namespace velloran
