// The number of discs an archive would take on each medium, estimated
// before the job exists, so that the operator can choose the medium (on the
// creation screens) and a medium too small for the selection is refused
// (on the screens and on the command line alike).
//
// The package plan does not depend on the medium, so the selection is
// planned once and the three media are estimated from that one plan; a
// selection of a million entries is walked and planned once instead of
// three times. Each package counts with its exact size as the only package
// of an archive plus room for the metadata that a real job adds, and every
// disc with a fixed part for the recovery programs, the README, the
// manifests and the checksum list; the packages are then assigned to discs
// exactly as the job assigns them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/progress.h"
#include "package/program_asset.h"
#include "package/source_item.h"

namespace velloran {

// The media offered for a new job, in the order the screens show them.
inline constexpr std::array<std::string_view, 3> kOfferedMedia = {"dvd", "bd25", "bd100"};

// What the estimate of every medium shares: the estimated package sizes in
// package order and the fixed part of each disc.
struct DiscEstimateBasis {
  std::vector<int64_t> packageSizes;
  int64_t fixedPerDisc = 0;
};

// Plans the packages of `plan` once (package limit 4,000,000,000 bytes),
// taking only their sizes, and sizes the fixed part of a disc from the
// recovery programs, whose files are queried on the file system.
Result<DiscEstimateBasis> PrepareDiscEstimate(const Context& ctx, const SourcePlan& plan, bool isPrivate,
                                              const std::vector<ProgramAsset>& programs);

// The discs of one set on `medium` with repair data at `repairPercent`;
// "Neznámy druh média" for a medium that is not one of the three.
Result<int64_t> DiscCountOn(const DiscEstimateBasis& basis, std::string_view medium, int64_t repairPercent = 0);

// The estimate for one medium: PrepareDiscEstimate with a context that is
// never canceled, then DiscCountOn.
Result<int64_t> EstimateDiscCount(const SourcePlan& plan, bool isPrivate, const std::vector<ProgramAsset>& programs,
                                  std::string_view medium);

// The estimates of kOfferedMedia, in that order, from one planning.
Result<std::array<int64_t, 3>> EstimateOfferedMedia(const Context& ctx, const SourcePlan& plan, bool isPrivate,
                                                    const std::vector<ProgramAsset>& programs,
                                                    int64_t repairPercent = 0);

// The estimates the medium screen shows for a selection: the sources are
// scanned again (reporting to `progress`), their archive names planned and
// the three media estimated from one package plan, all of it stopped by
// `ctx`. The plan is closed before returning.
Result<std::array<int64_t, 3>> EstimateSelection(const Context& ctx, const std::vector<std::string>& sources,
                                                 bool isPrivate, const std::vector<ProgramAsset>& programs,
                                                 const ProgressFunc& progress, int64_t repairPercent = 0);

}  // namespace velloran
