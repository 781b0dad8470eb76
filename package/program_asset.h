// One file of the recovery distribution that goes onto every disc: its
// path inside the distribution ("PROGRAM/VELLORAN-Linux.run") and where the
// file lies on the local file system.
#pragma once

#include <string>
#include <tuple>

#include "format/record.h"

namespace velloran {

struct ProgramAsset {
  std::string name;    // "/"-separated path below PROGRAM/, LICENSES/ or TOOLS/
  std::string source;  // local path of the file

  static constexpr auto kFields = std::tuple{
      Field("name", &ProgramAsset::name),
      Field("source", &ProgramAsset::source),
  };
  bool operator==(const ProgramAsset&) const = default;
};

}  // namespace velloran
