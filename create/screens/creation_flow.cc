// The creation dialogue, screen by screen.
#include "create/screens/creation_flow.h"

#include <utility>
#include <vector>

#include "base/format.h"
#include "base/storage.h"
#include "base/text_format.h"
#include "create/creation_job.h"
#include "create/disc_estimate.h"
#include "create/job_options.h"
#include "create/media_preparation.h"
#include "create/portable_names.h"
#include "create/recovery_programs.h"
#include "create/screens/creation_result.h"
#include "create/screens/resume_flow.h"
#include "create/screens/source_selection.h"
#include "create/screens/unfinished_screen.h"
#include "package/creation_options.h"
#include "ui/desktop.h"
#include "ui/dialogs.h"
#include "ui/password_forms.h"
#include "ui/progress.h"

namespace velloran {
namespace {

// What the dialogue holds until it ends, released on every way out: the
// plan of the job and the clean-up of the recovery distribution. The
// password lives in the options, which wipe it themselves.
class CreationHoldings {
 public:
  // Copying is deleted because a second owner would close the same plan and clean up the same
  // distribution again when it is destroyed.
  CreationHoldings() = default;
  CreationHoldings(const CreationHoldings&) = delete;
  CreationHoldings& operator=(const CreationHoldings&) = delete;
  ~CreationHoldings() {
    // Both members start out default-constructed, so this also runs on a plan that was never made,
    // for example when the dialogue ends at the medium screen.
    plan.Close();
    distribution.Cleanup();
  }

  SourcePlan plan;
  RecoveryDistribution distribution;
};

// The start screen: "start" (or anything else) starts a new archive,
// "resume" continues an interrupted one.
Result<std::string> ShowStartScreen(std::string_view iconPath) {
  const FormAnswer answer = VL_TRY(ShowForm(
      iconPath, "Vytvoriť archív",
      "Vyberiete súbory a priečinky, spôsob ochrany, archivačné médium a miesto pre pracovný priečinok. Program z "
      "nich pripraví priečinky diskov na napálenie.\n\nPrerušenú prípravu môžete dokončiť tlačidlom Pokračovať v "
      "rozpracovanej príprave.",
      "", {}, {{"Pokračovať →", "start", true}, {"Pokračovať v rozpracovanej príprave", "resume", false}}));
  // The action goes back unchecked. The caller compares it with "resume" alone, so a new button
  // here would start a new archive until CreateFlow learns its action.
  return answer.action;
}

// Between the size screen and the medium screen, under one progress
// window: the recovery programs, then the estimates for the three media. The window stays open over the scan and
// the planning, so that a large selection shows what is being done and
// can be canceled.
Result<std::array<int64_t, 3>> PrepareMediumChoice(std::string_view iconPath, const SourceSelection& selection,
                                                   CreationOptions& options, CreationHoldings& holdings) {
  // The order is DVD, 25 GB, 100 GB; MediumScreenText reads the entries by position, so a change
  // of order has to be made in both places.
  std::array<int64_t, 3> estimates{};
  // The callback can return only a Status, so its results leave through the captured references:
  // the distribution, the programs in the options and the estimates.
  VL_TRY(WithProgress(iconPath, [&](const Context& ctx, const ProgressFunc& progress) -> Status {
    Report(progress, ProgressEvent{"Pripravujem programy na obnovu", "", 0, 0});
    // The distribution is stored in the holdings before anything else can fail, so its clean-up
    // also runs when the estimate below returns an error.
    holdings.distribution = VL_TRY(RecoveryPrograms(ctx));
    options.programs = holdings.distribution.assets();
    // The user has not chosen a share of repair data yet, so the estimate takes the proposed one.
    // It is not recalculated after the choice: picking 10 % later leaves these numbers as they
    // were.
    estimates = VL_TRY(EstimateSelection(ctx, selection.sources, selection.mode == kModePrivate, options.programs,
                                         progress, kProposedRepairPercent));
    return Ok();
  }));
  return estimates;
}

Result<MediumChoice> ChooseMedium(std::string_view iconPath, const std::array<int64_t, 3>& estimates,
                                  std::string_view mode) {
  const FormAnswer answer = VL_TRY(ShowForm(iconPath, "Vyberte archivačné médium", MediumScreenText(estimates), "",
                                            MediumScreenFields(), {{"Pokračovať →", "next", true}}));
  // A choice that does not pass the check is returned as an error and ends the dialogue; the form
  // is not shown again.
  return CheckMediumChoice(answer, estimates, mode);
}

// The work folder, the plan of the job against it and the approval of
// changed names.
Status PrepareJobSources(std::string_view iconPath, const SourceSelection& selection, CreationOptions& options,
                         CreationHoldings& holdings) {
  // The folder is asked for first because the plan is made against it.
  const std::string folder = VL_TRY(PickOne(
      {.title = "Kam uložiť pracovný priečinok archívu?", .startName = DirectoryStart(), .folder = true}));
  VL_TRY(WithProgress(iconPath, [&](const Context& ctx, const ProgressFunc& progress) -> Status {
    holdings.plan = VL_TRY(PreparePortableSources(ctx, selection.sources, folder, progress));
    return Ok();
  }));
  // With no changed names there is nothing to approve, and approvedNames keeps the value it had.
  if (holdings.plan.changes.empty()) return Ok();
  const std::string answer = VL_TRY(ShowScreen("rename", iconPath, std::nullopt, holdings.plan.changes));
  // The answer is compared with the full label of the button, so this text must stay identical to
  // the one on the rename screen. Any other answer counts as a cancellation.
  if (answer != "Schváliť úpravy") return Fail(DialogCanceled());
  options.approvedNames = true;
  return Ok();
}

// The ready screen and the job under a progress window; a job that stopped
// is explained, a finished one shown.
Status RunJob(std::string_view iconPath, const SourcePlan& plan, const CreationOptions& options) {
  // The slash is added only where it is missing: "/data" gives "/data/VELLORAN" and "/" gives
  // "/VELLORAN". The path is used just for the text of the ready screen; the job gets the plan
  // itself.
  const std::string resultFolder = plan.destination + (plan.destination.ends_with('/') ? "" : "/") + "VELLORAN";
  VL_TRY(ShowForm(iconPath, "Pripravené na vytvorenie", ReadyScreenText(plan.bytes, options.sets, resultFolder), "",
                  {}, {{"Vytvoriť archív", "start", true}}));
  JobResult result;
  // The status is kept instead of being passed on by VL_TRY, so that a failure reaches
  // ExplainUnfinished. That includes a job refused at its start because memory is too short for
  // its repair data. The result is filled only on success.
  Status ran = WithProgress(iconPath, [&](const Context& ctx, const ProgressFunc& progress) -> Status {
    Storage& storage = SystemStorage();
    result = VL_TRY(CreateResumableJob(ctx, storage, plan, progress, storage.Now(), options));
    return Ok();
  });
  if (!ran) return ExplainUnfinished(iconPath, ran.error());
  return ShowCreationResult(iconPath, result);
}

}  // namespace

std::string SizeScreenText(int64_t total) {
  return Sprintf(
      "Zdrojové údaje: %s (%d bajtov)\n\n%s\n\nPo vytvorení zobrazíme aj presný objem archívnych balíkov. Ten je "
      "rozhodujúci pre evidenciu na webe.",
      DecimalVolume(total), total, VolumeNote(total));
}

// The 5 % in this text is fixed wording, while the estimates are computed with
// kProposedRepairPercent; the two must be changed together.
std::string MediumScreenText(const std::array<int64_t, 3>& estimates) {
  return Sprintf(
      "Špeciálne vybrané médiá na dlhodobé uloženie dát.\nArchivačné DVD 4,7 GB: približne %d diskov; čítanie v DVD "
      "alebo Blu-ray mechanike.\nArchivačné Blu-ray 25 GB: približne %d diskov; potrebná Blu-ray mechanika.\n"
      "Archivačné Blu-ray 100 GB: približne %d diskov; potrebná mechanika s podporou BDXL.\n\nPočty sú orientačné "
      "pre jednu sadu s 5 %% údajov na opravu. Cena za rovnaký objem nezávisí od média. Údaje na opravu (priečinok "
      "OPRAVA) umožnia opraviť poškodenie disku do zvoleného podielu programom par2. Program pripraví archív na "
      "odovzdanie.",
      estimates[0], estimates[1], estimates[2]);
}

// The field names and option values are what CheckMediumChoice reads back, so a new share of
// repair data must be added to its list as well.
std::vector<UiField> MediumScreenFields() {
  return {{"medium",
           "Druh média",
           "choice",
           "bd25",
           {{"dvd", "Archivačné DVD 4,7 GB"},
            {"bd25", "Archivačné Blu-ray 25 GB"},
            {"bd100", "Archivačné Blu-ray 100 GB"}},
           true},
          {"sets", "Počet úplných sád (kópií)", "choice", "1", {{"1", "1 sada"}, {"2", "2 úplné sady"}}, true},
          {"repair",
           "Údaje na opravu",
           "choice",
           "5",
           {{"0", "žiadne"}, {"5", "5 %"}, {"10", "10 %"}},
           true}};
}

std::string ReadyScreenText(int64_t bytes, int64_t sets, std::string_view resultFolder) {
  return Sprintf(
      "Zdrojové údaje: %s\nPočet sád: %d\n\nPracovný výsledok:\n%s\n\nOdovzdajte celý pripravený priečinok. Po "
      "prerušení možno v tejto príprave pokračovať.",
      DecimalVolume(bytes), sets, resultFolder);
}

// The overload called first checks the medium and the number of sets; this one adds the share of
// repair data to its result.
Result<MediumChoice> CheckMediumChoice(const FormAnswer& answer, const std::array<int64_t, 3>& estimates,
                                       std::string_view mode) {
  MediumChoice choice = VL_TRY(CheckMediumChoice(answer.Value("medium"), answer.Value("sets"), estimates, mode));
  // A form that leaves the field out keeps its proposed value.
  std::string repair = answer.Value("repair");
  if (repair.empty()) repair = std::to_string(kProposedRepairPercent);
  // Only these three exact strings reach std::stoi, so it cannot throw; "05" or "5 %" is refused.
  if (repair == "0" || repair == "5" || repair == "10") {
    choice.repairPercent = std::stoi(repair);
  } else {
    // The shares are passed as arguments so that their percent signs are not read as format
    // directives.
    return Fail(Errorf("Neplatný podiel údajov na opravu %q: zvoľte žiadne, %s alebo %s", repair, "5 %", "10 %"));
  }
  return choice;
}

Status CreateFlow(const std::string& iconPath) {
  // Resuming leaves before any holdings exist, so nothing made below is shared with that path.
  if (VL_TRY(ShowStartScreen(iconPath)) == "resume") return ResumeCreationFlow(iconPath);

  SourceSelection selection;
  VL_TRY(ChooseSources(iconPath, selection));
  VL_TRY(ShowForm(iconPath, "Veľkosť vybraných údajov", SizeScreenText(selection.total), "", {},
                  {{"Pokračovať →", "next", true}}));

  // Declared before the options, the holdings are destroyed after them, so the distribution
  // outlives the programs taken from it.
  CreationHoldings holdings;
  CreationOptions options;
  const std::array<int64_t, 3> estimates = VL_TRY(PrepareMediumChoice(iconPath, selection, options, holdings));
  const MediumChoice choice = VL_TRY(ChooseMedium(iconPath, estimates, selection.mode));
  options.isPrivate = selection.mode == kModePrivate;
  options.medium = choice.medium;
  options.sets = choice.sets;
  options.repairPercent = choice.repairPercent;
  // Only a private archive asks for a password and sets the acknowledgement, and it does so before
  // the sources are planned.
  if (options.isPrivate) {
    options.password = VL_TRY(AskPrivatePassword(iconPath));
    options.acknowledged = true;
  }
  VL_TRY(PrepareJobSources(iconPath, selection, options, holdings));
  // The job borrows the plan by reference; the plan is closed only when this function returns,
  // after the result or the explanation was shown.
  return RunJob(iconPath, holdings.plan, options);
}

}  // namespace velloran
