// The creation dialogue started by "Vytvoriť archív" on the home screen:
// the sources and the protection mode, the size, the medium and the number
// of sets with the disc estimates, the password of a PRIVATE archive, the
// work folder, the approval of changed archive names, and the job under a
// progress window up to its result. A stopped job is explained, never
// reported as a failure; its work folder is continued from the start
// screen's second button.
//
// The dialogue owns what it gathers only while it runs: on every way out it
// drops the password, closes every scanned plan and removes the unpacked
// recovery distribution.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "create/medium_choice.h"
#include "ui/screen.h"

namespace velloran {

// The whole creation dialogue.
Status CreateFlow(const std::string& iconPath);

// The texts and fields of its screens.
std::string SizeScreenText(int64_t total);
std::string MediumScreenText(const std::array<int64_t, 3>& estimates);
std::vector<UiField> MediumScreenFields();
std::string ReadyScreenText(int64_t bytes, int64_t sets, std::string_view resultFolder);

// The checks of the medium screen's answer (create/medium_choice.h).
Result<MediumChoice> CheckMediumChoice(const FormAnswer& answer, const std::array<int64_t, 3>& estimates,
                                       std::string_view mode);

}  // namespace velloran
