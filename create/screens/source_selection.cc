// The source form of the creation dialogue.
#include "create/screens/source_selection.h"

#include <utility>

#include "base/format.h"
#include "base/operator_text.h"
#include "base/text_format.h"
#include "base/version.h"
#include "create/source_plan.h"
#include "ui/desktop.h"
#include "ui/dialogs.h"
#include "ui/progress.h"

namespace velloran {
namespace {

// The list after the operator's action on the form, or DialogCanceled()
// when a picker was canceled.
Result<std::vector<std::string>> ChangedList(const std::string& action, std::vector<std::string> list) {
  // The list is a copy, so a canceled picker leaves the caller's selection as it was.
  if (action == "files") {
    std::vector<std::string> chosen = VL_TRY(PickSeveral("Vyberte zdrojové súbory"));
    for (std::string& path : chosen) list.push_back(std::move(path));
  } else if (action == "folder") {
    list.push_back(VL_TRY(
        PickOne({.title = "Vyberte zdrojový priečinok", .startName = DirectoryStart(), .folder = true})));
  } else if (action == "remove") {
    // Takes off the entry added last; on an empty list the button does nothing.
    if (!list.empty()) list.pop_back();
  }
  return list;
}

// The total size of `list`, scanned under a progress window.
Result<int64_t> ScannedTotal(std::string_view iconPath, const std::vector<std::string>& list) {
  int64_t total = 0;
  VL_TRY(WithProgress(iconPath, [&](const Context& ctx, const ProgressFunc& progress) -> Status {
    // The destination is empty because none is passed to this form, and ScanSources then skips its
    // check that the destination does not lie inside a source.
    SourcePlan plan = VL_TRY(ScanSources(ctx, list, "", progress));
    total = plan.bytes;
    // Only the byte count is kept. The plan holds an open folder handle for each source, and this
    // form scans after each change, so the handles are released here. A failed scan closes its own
    // plan.
    plan.Close();
    return Ok();
  }));
  return total;
}

}  // namespace

std::string SourceFormText(int64_t total) {
  // The total appears twice, as a rounded decimal volume and as the exact number of bytes.
  return Sprintf(
      "Vybrané zdrojové údaje: %s (%d bajtov)\nPridajte súbory alebo celé priečinky. Rozdelenie archívu "
      "zabezpečí program.",
      DecimalVolume(total), total);
}

std::vector<UiField> SourceFormFields(std::string_view mode) {
  return {{"mode",
           "Ochrana údajov",
           "choice",
           std::string(mode),
           {{std::string(kModePrivate), "PRIVATE – šifrovaný, s heslom"},
            {std::string(kModeStandard), "STANDARD – bez šifrovania"}},
           true}};
}

std::vector<UiAction> SourceFormActions() {
  // The second value of each entry is the action that ChooseSources and ChangedList compare
  // against, so the strings must be changed together. An action neither of them knows would only
  // scan the unchanged list again.
  return {{"Pridať súbory", "files", false},
          {"Pridať priečinok", "folder", false},
          {"Odobrať posledný", "remove", false},
          {"Pokračovať →", "next", true}};
}

Status ChooseSources(std::string_view iconPath, SourceSelection& selection) {
  for (;;) {
    const FormAnswer answer = VL_TRY(ShowForm(iconPath, "Vyberte údaje", SourceFormText(selection.total), "",
                                              SourceFormFields(selection.mode), SourceFormActions(),
                                              selection.sources));
    // Stored before the action is looked at, so the chosen mode survives a canceled picker or a
    // failed scan when the form is drawn again.
    selection.mode = answer.Value("mode");
    if (answer.action == "next") {
      if (!selection.sources.empty()) return Ok();
      continue;
    }
    Result<std::vector<std::string>> list = ChangedList(answer.action, selection.sources);
    if (!list) {
      if (IsError(list.error(), DialogCanceled())) continue;
      return Fail(list.error());
    }
    // ScanSources refuses an empty list with an error, so removing the last source is settled here
    // without a scan.
    if (list->empty()) {
      selection.sources.clear();
      selection.total = 0;
      continue;
    }
    // The whole list is scanned, not just the new entry, because an entry reached through two
    // sources shows up only when they are scanned together. Adding a file from a folder already
    // chosen therefore fails, and the list stays without it.
    Result<int64_t> total = ScannedTotal(iconPath, *list);
    if (!total) {
      // The list and total stay as they were: a stopped scan silently, a
      // failed one after its error box.
      if (!IsError(total.error(), OperationCanceled())) ShowError(OperatorText(total.error()), kProgramTitle);
      continue;
    }
    // List and total are replaced together and only after a successful scan, so the total on the
    // form belongs to the list beside it.
    selection.sources = std::move(*list);
    selection.total = *total;
  }
}

}  // namespace velloran
