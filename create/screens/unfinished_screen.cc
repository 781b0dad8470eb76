// The form that explains an unfinished creation job.
#include "create/screens/unfinished_screen.h"

#include "base/operator_text.h"
#include "create/unfinished_job.h"
#include "ui/screen.h"

namespace velloran {
namespace {

// The error that carries the unfinished job, found through wraps and joins.
const Error* FindUnfinished(const Error& err) {
  if (dynamic_cast<const UnfinishedJob*>(err.detail()) != nullptr) return &err;
  for (const Error& cause : err.causes()) {
    if (const Error* found = FindUnfinished(cause)) return found;
  }
  return nullptr;
}

// The unfinished job's own text, which ends with its cause's text; a cause
// that is a failure of the file system (a full disk, a folder without the
// right to write) gets its Slovak sentence with the item and a way out in
// front of the system's text.
std::string ExplanationText(const Error& unfinished) {
  std::string text = unfinished.text();
  if (unfinished.causes().empty()) return text;
  const Error& cause = unfinished.causes().front();
  if (!text.ends_with(cause.text())) return text;
  text.resize(text.size() - cause.text().size());
  return text + OperatorText(cause);
}

}  // namespace

Status ExplainUnfinished(std::string_view iconPath, const Error& err) {
  const Error* unfinished = FindUnfinished(err);
  if (unfinished == nullptr) return Fail(err);
  // The unfinished job's own text is the explanation: what to do next, the
  // work folder and the cause.
  VL_TRY(ShowForm(iconPath, "Príprava zostala rozpracovaná", ExplanationText(*unfinished),
                  "Pred odovzdaním dokončite prípravu.",
                  {}, {{"Späť na úvod", "done", true}}));
  return Ok();
}

}  // namespace velloran
