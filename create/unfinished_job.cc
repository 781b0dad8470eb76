// The text and identity of an unfinished creation job.
#include "create/unfinished_job.h"

#include <memory>

#include "base/format.h"
#include "create/job_result.h"
#include "create/work_folder.h"

namespace velloran {

// The mark is the detail and `cause` goes along as the wrapped error. The operator therefore reads
// the same text as without the mark, while IsUnresumable finds the mark and other checks still
// reach the cause.
Error UnresumableError(const Error& cause) {
  return Error(cause.text(), std::make_shared<UnresumableJob>(), {cause});
}

bool IsUnresumable(const Error& err) { return AsError<UnresumableJob>(err) != nullptr; }

// The folder and the cause each get a line of their own and no line feed follows the cause: with
// "/d/w" and "x" the text ends in "/d/w\nx".
std::string UnfinishedJobText(const std::string& directory, bool unresumable, const std::string& causeText) {
  std::string text =
      unresumable
          ? "Príprava nie je dokončená a pokračovať v nej už nemožno. Vytvorte nový archív (Vytvoriť archív → "
            "Pokračovať →); pracovný priečinok tejto prípravy môžete odstrániť.\nPracovný priečinok: "
          : "Príprava nie je dokončená. Dokončené balíky ostali bezpečne rozpracované. Zvoľte Vytvoriť archív → "
            "Pokračovať v rozpracovanej príprave.\nPracovný priečinok: ";
  text += directory;
  text += '\n';
  text += causeText;
  return text;
}

std::string PublishedWithWorkFolderText(const std::string& output, const std::string& directory,
                                        const std::string& causeText, bool foreignEntries) {
  std::string text = Sprintf(
      "Archív je dokončený a uložený v priečinku %s; môžete ho použiť. Jeho pracovný priečinok sa však nepodarilo "
      "odstrániť.\nPracovný priečinok: %s\n%s\n\n",
      output, directory, causeText);
  text += foreignEntries
              ? "Presuňte uvedené položky inam a potom pracovný priečinok odstráňte ručne; archív ho už nepotrebuje."
              : "Odstráňte príčinu uvedenú vyššie a zvoľte Vytvoriť archív → Pokračovať v rozpracovanej príprave: "
                "dokončený archív sa overí a pracovný priečinok sa odstráni. Pracovný priečinok môžete odstrániť aj "
                "ručne; archív ho už nepotrebuje.";
  return text;
}

Error UnfinishedJobError(const std::string& directory, const Error& cause) {
  // The published case is tested first, so it wins even over an unresumable cause: both other
  // texts say that the creation is not finished, which would be untrue for an archive that is
  // already in place.
  if (const auto* published = AsError<PublishedWithWorkFolder>(cause)) {
    return Error(PublishedWithWorkFolderText(published->result.output, directory, cause.text(),
                                             AsError<ForeignWorkEntries>(cause) != nullptr),
                 std::make_shared<UnfinishedJob>(directory), {cause});
  }
  // Both returns attach UnfinishedJob, so a caller can get the work folder from the detail
  // whichever text was chosen.
  return Error(UnfinishedJobText(directory, IsUnresumable(cause), cause.text()),
               std::make_shared<UnfinishedJob>(directory), {cause});
}

}  // namespace velloran
