// The question about stale staging folders and their removal.
#include "restore/screens/stale_staging.h"

#include <vector>

#include "base/format.h"
#include "base/stale_folders.h"
#include "base/text_format.h"
#include "package/directories.h"
#include "ui/dialogs.h"
#include "ui/identity.h"

namespace velloran {

// Looks for leftovers once, puts them all into a single question and, after consent, deletes
// exactly the folders from that list, so one that turns up while the question is open stays
// untouched.
Status OfferStaleStagingRemoval(const std::string& destination) {
  const std::vector<StaleFolder> stale = FindStaleFolders(destination, kStagingPrefix);
  if (stale.empty()) return Ok();
  std::string list;
  // Each entry brings its own leading newline; after the "\n" that ends the heading, the first one
  // leaves a blank line.
  for (const StaleFolder& folder : stale) list += Sprintf("\n%s (%s)", folder.path, FormatBytes(folder.bytes));
  Status asked = AskQuestion(
      {.text = "V cieľovom priečinku zostali neúplné údaje prerušenej obnovy:\n" + list +
               "\n\nObnova, ktorá ich vytvorila, už nebeží a údaje v nich nie sú overené. Chcete ich odstrániť?",
       .title = std::string(kProgramTitle),
       .okLabel = "Odstrániť",
       .cancelLabel = "Ponechať"});
  if (!asked) {
    // Only a cancel counts as an answer; any other dialog error goes to the caller with nothing
    // removed.
    if (IsError(asked.error(), DialogCanceled())) return Ok();
    return Fail(asked.error());
  }
  for (const StaleFolder& folder : stale) {
    // The first failure ends the loop: if the second of three fails, the first is already gone and
    // the third remains.
    if (Status removed = RemoveStaleFolder(folder.path); !removed) {
      return Fail(Errorf("Neúplné údaje prerušenej obnovy %q sa nepodarilo odstrániť: %w", folder.path, removed.error()));
    }
  }
  return Ok();
}

}  // namespace velloran
