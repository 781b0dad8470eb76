// The checks of a new job's medium and number of sets.
#include "create/medium_choice.h"

#include "create/disc_estimate.h"
#include "create/media_preparation.h"

namespace velloran {

// Turns the operator's raw answers into a MediumChoice, stopping at the first one that fails;
// repairPercent stays 0 for the caller to fill.
Result<MediumChoice> CheckMediumChoice(std::string_view medium, std::string_view sets,
                                       const std::array<int64_t, 3>& estimates, std::string_view mode) {
  MediumChoice choice;
  if (sets != "1" && sets != "2") return Fail(std::string("Neplatný počet sád"));
  choice.sets = sets == "1" ? 1 : 2;
  choice.medium = std::string(medium);
  // Stays 0 for a medium not offered, so that one is refused below like a medium without an
  // estimate.
  int64_t estimate = 0;
  for (size_t i = 0; i < kOfferedMedia.size(); ++i) {
    if (kOfferedMedia[i] == choice.medium) estimate = estimates[i];
  }
  if (estimate < 1) return Fail(std::string("Vyberte médium"));
  // The limit covers all sets together: 33 discs pass once but not twice.
  if (choice.sets * estimate > kMaxJobMedia) return Fail(std::string(kTooManyMedia));
  if (mode != kModePrivate && mode != kModeStandard) return Fail(std::string("Vyberte ochranu údajov"));
  return choice;
}

}  // namespace velloran
