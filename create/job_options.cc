// Validation of a creation job's options.
#include "create/job_options.h"

#include "format/ids.h"

namespace velloran {

// The rules run in a fixed order and the first broken one returns its message, so 21 sets hide a
// missing password. Zero sets pass, and a password given without isPrivate is refused, not
// silently ignored.
Status ValidateOptions(const CreationOptions& options) {
  if (options.sets < 0 || options.sets > 20 || !TextOption(options.productLabel) ||
      !TextOption(options.productCode)) {
    return Fail(Error("Neplatný počet sád alebo označenie média"));
  }
  if (!ValidRepairPercent(options.repairPercent)) {
    return Fail(Error("Neplatný podiel údajov na opravu: zvoľte žiadne, 5 % alebo 10 %"));
  }
  if (options.isPrivate) {
    if (!options.acknowledged || options.password.empty()) {
      return Fail(Error("PRIVATE vyžaduje potvrdenie upozornenia na stratu hesla a neprázdne heslo"));
    }
  } else if (!options.password.empty()) {
    return Fail(Error("STANDARD nepoužíva heslo"));
  }
  return Ok();
}

}  // namespace velloran
