// The form that explains an unfinished creation job.
#include "create/screens/unfinished_screen.h"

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

}  // namespace

Status ExplainUnfinished(std::string_view iconPath, const Error& err) {
  const Error* unfinished = FindUnfinished(err);
  if (unfinished == nullptr) return Fail(err);
  // The unfinished job's own text is the explanation: what to do next, the
  // work folder and the cause.
  VL_TRY(ShowForm(iconPath, "Príprava zostala rozpracovaná", unfinished->text(), "Pred odovzdaním dokončite prípravu.",
                  {}, {{"Späť na úvod", "done", true}}));
  return Ok();
}

}  // namespace velloran
