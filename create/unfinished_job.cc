// The text and identity of an unfinished creation job.
#include "create/unfinished_job.h"

#include <memory>

namespace velloran {

Error UnresumableError(const Error& cause) {
  return Error(cause.text(), std::make_shared<UnresumableJob>(), {cause});
}

bool IsUnresumable(const Error& err) { return AsError<UnresumableJob>(err) != nullptr; }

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

Error UnfinishedJobError(const std::string& directory, const Error& cause) {
  return Error(UnfinishedJobText(directory, IsUnresumable(cause), cause.text()),
               std::make_shared<UnfinishedJob>(directory), {cause});
}

}  // namespace velloran
