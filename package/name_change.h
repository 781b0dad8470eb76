// One proposed archive name: an entry whose name Windows or Linux could not
// restore, the name it is stored under in the archive instead, and why. The
// archive-name planner produces the list, the screen protocol shows it and
// the creation screens have the operator approve it.
#pragma once

#include <string>
#include <tuple>

#include "format/record.h"

namespace velloran {

struct NameChange {
  std::string source;    // absolute path of the entry on disk, as found
  std::string original;  // its walked path before the change
  std::string archived;  // the path under which it is stored
  std::string reason;    // Slovak explanation for the operator

  static constexpr auto kFields = std::tuple{
      Field("source", &NameChange::source),
      Field("original", &NameChange::original),
      Field("archived", &NameChange::archived),
      Field("reason", &NameChange::reason),
  };
};

}  // namespace velloran
