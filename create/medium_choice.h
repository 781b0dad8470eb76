// The protection mode, the medium and the number of sets of a new creation
// job, checked against the disc estimates of the selection before anything
// of the job exists. The creation screens check the operator's answers with
// it, and so does the command line, so that both refuse the same choices in
// the same order with the same messages.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velloran {

// The protection modes a creation may choose.
inline constexpr std::string_view kModePrivate = "private";
inline constexpr std::string_view kModeStandard = "standard";

// The medium and number of sets that passed the checks.
struct MediumChoice {
  std::string medium;
  int64_t sets = 0;
  // The share of repair data; the command line and the medium screen each
  // read it from their own answer.
  int64_t repairPercent = 0;
};

// The checks, in their order: the number of sets ("1" or "2"), a medium
// with an estimate of at least one disc (`estimates` in the order of
// kOfferedMedia), at most 64 media in all sets, and a known protection
// mode; each failure carries its message for the operator.
Result<MediumChoice> CheckMediumChoice(std::string_view medium, std::string_view sets,
                                       const std::array<int64_t, 3>& estimates, std::string_view mode);

}  // namespace velloran
