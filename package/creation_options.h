// The options of one creation job, handed over by the creation screens or
// rebuilt from a checkpoint: the mode and its password, the operator's
// confirmations, the medium and number of sets, the texts for medium.json,
// the recovery distribution and the two test overrides. The password lives
// only in memory, wiped when the options are dropped; it is no JSON field,
// so that no record written from the options can hold it.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "base/password.h"
#include "package/program_asset.h"
#include "format/record.h"

namespace velloran {

struct CreationOptions {
  bool isPrivate = false;     // mode PRIVATE: packages encrypted with the password
  Password password;          // empty in mode STANDARD; never written to disk
  bool acknowledged = false;  // a lost password means lost data: confirmed
  bool approvedNames = false; // the list of archive-name changes was approved
  std::string medium;         // "dvd", "bd25" or "bd100"
  int64_t sets = 0;           // complete disc sets; below 2 counts as 1
  std::string productLabel;   // optional texts for every medium.json
  std::string productCode;
  std::vector<ProgramAsset> programs;  // the recovery distribution
  int64_t packageLimit = 0;   // bytes per package; 0 or less: the default
  int64_t testCapacity = 0;   // positive: replaces the medium's capacity
  // Repair data per disc (the folder OPRAVA): 0 (none), 5 or 10 percent of
  // the disc's covered bytes, counted in PAR2 slices. Left at 0 here; the
  // screens and the command line propose 5.
  int64_t repairPercent = 0;

  static constexpr auto kFields = std::tuple{
      Field("private", &CreationOptions::isPrivate),
      Field("acknowledged", &CreationOptions::acknowledged),
      Field("approved_names", &CreationOptions::approvedNames),
      Field("medium", &CreationOptions::medium),
      Field("sets", &CreationOptions::sets),
      Field("product_label", &CreationOptions::productLabel),
      Field("product_code", &CreationOptions::productCode),
      Field("programs", &CreationOptions::programs),
      Field("package_limit", &CreationOptions::packageLimit),
      Field("test_capacity", &CreationOptions::testCapacity),
      Field("repair_percent", &CreationOptions::repairPercent, kOmitEmpty),
  };
};

}  // namespace velloran
