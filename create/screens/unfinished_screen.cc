// The form that explains an unfinished creation job, and the offer to
// remove the work folder of a job that can never be resumed.
#include "create/screens/unfinished_screen.h"

#include "base/format.h"
#include "base/operator_text.h"
#include "base/storage.h"
#include "base/text_format.h"
#include "base/version.h"
#include "create/creation_job.h"
#include "create/creation_pipeline.h"
#include "create/unfinished_job.h"
#include "create/work_folder.h"
#include "ui/dialogs.h"
#include "ui/screen.h"

namespace velloran {
namespace {

// The error that carries a detail of type T, found through wraps and joins.
template <class T>
const Error* FindCarrier(const Error& err) {
  if (dynamic_cast<const T*>(err.detail()) != nullptr) return &err;
  for (const Error& cause : err.causes()) {
    if (const Error* found = FindCarrier<T>(cause)) return found;
  }
  return nullptr;
}

// A published archive whose work folder stayed: where it is, the folder,
// and why the folder stayed. Entries the job did not make are named in
// Slovak by their own error; another failure gets the operator's form.
std::string PublishedText(const Error& published, const UnfinishedJob& job) {
  const auto* result = dynamic_cast<const PublishedWithWorkFolder*>(published.detail());
  const bool foreign = AsError<ForeignWorkEntries>(published) != nullptr;
  if (published.causes().empty()) {
    return PublishedWithWorkFolderText(result->result.output, job.directory, published.text(), foreign);
  }
  const Error& removal = published.causes().front();
  return PublishedWithWorkFolderText(result->result.output, job.directory,
                                     foreign ? removal.text() : OperatorText(removal), foreign);
}

// The unfinished job's text with its cause in the operator's form: a
// failure of the file system (a full disk, a folder without the right to
// write) gets its Slovak sentence with the item and a way out in front of
// the system's text.
std::string ExplanationText(const Error& unfinished, const UnfinishedJob& job) {
  if (unfinished.causes().empty()) return unfinished.text();
  return UnfinishedJobText(job.directory, IsUnresumable(unfinished), OperatorText(unfinished.causes().front()));
}

// After a confirmation that names the folder and its size, removes what
// the job made in it. Declining keeps it.
Status OfferRemoval(const std::string& folder) {
  const int64_t size = VL_TRY(WorkFolderSize(folder));
  Status confirmed = AskQuestion(
      {.text = Sprintf("Naozaj odstrániť pracovný priečinok %q (%s)?\n\nOdstránia sa rozpracované balíky a stav "
                       "tejto prípravy. Čo do priečinka príprava nevložila, ostane na mieste.",
                       folder, FormatBytes(size)),
       .title = std::string(kProgramTitle),
       .okLabel = "Odstrániť",
       .cancelLabel = "Ponechať"});
  if (!confirmed) {
    if (IsError(confirmed.error(), DialogCanceled())) return Ok();
    return confirmed;
  }
  VL_TRY(DiscardWorkFolder(SystemStorage(), folder));
  ShowInfo(Sprintf("Pracovný priečinok %q bol odstránený.", folder), kProgramTitle);
  return Ok();
}

}  // namespace

Status ExplainUnfinished(std::string_view iconPath, const Error& err) {
  const Error* unfinished = FindCarrier<UnfinishedJob>(err);
  if (unfinished == nullptr) return Fail(err);
  const auto* job = dynamic_cast<const UnfinishedJob*>(unfinished->detail());
  if (const Error* published = FindCarrier<PublishedWithWorkFolder>(*unfinished)) {
    // The archive is done: resuming is no way to finish it, only a way to
    // remove the work folder once what kept it there is gone.
    VL_TRY(ShowForm(iconPath, "Archív je dokončený", PublishedText(*published, *job),
                    "Pracovný priečinok zaberá miesto na disku.", {}, {{"Späť na úvod", "done", true}}));
    return Ok();
  }
  if (IsUnresumable(*unfinished)) {
    // No resumption can finish it: a new creation is needed, and the work
    // folder, as large as the archive, may go.
    FormAnswer answer = VL_TRY(ShowForm(iconPath, "Prípravu nemožno dokončiť", ExplanationText(*unfinished, *job),
                                        "Pracovný priečinok zaberá miesto na disku.", {},
                                        {{"Odstrániť pracovný priečinok", "remove", false},
                                         {"Späť na úvod", "done", true}}));
    if (answer.action == "remove") return OfferRemoval(job->directory);
    return Ok();
  }
  // The unfinished job's own text is the explanation: what to do next, the
  // work folder and the cause.
  VL_TRY(ShowForm(iconPath, "Príprava zostala rozpracovaná", ExplanationText(*unfinished, *job),
                  "Pred odovzdaním dokončite prípravu.",
                  {}, {{"Späť na úvod", "done", true}}));
  return Ok();
}

}  // namespace velloran
