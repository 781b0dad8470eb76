// The text and identity of an unfinished creation job.
#include "create/unfinished_job.h"

#include <memory>

namespace velloran {

Error UnfinishedJobError(const std::string& directory, const Error& cause) {
  std::string text =
      "Príprava nie je dokončená. Dokončené balíky ostali bezpečne rozpracované. Zvoľte Vytvoriť archív → "
      "Pokračovať v rozpracovanej príprave.\nPracovný priečinok: ";
  text += directory;
  text += '\n';
  text += cause.text();
  return Error(std::move(text), std::make_shared<UnfinishedJob>(directory), {cause});
}

}  // namespace velloran
