// The disc estimate of the creation screens.
#include "create/disc_estimate.h"

#include <sys/stat.h>

#include <algorithm>

#include "create/media_preparation.h"
#include "create/portable_names.h"
#include "create/source_plan.h"
#include "format/job_manifest.h"
#include "package/package_planner.h"

namespace velloran {
namespace {

// Serves twice: packages are planned with this limit, and each size with its margin added is cut
// back to it.
constexpr int64_t kEstimatePackageLimit = 4'000'000'000;
// Room for what a real package holds beyond its one-package size: its
// number and count in the inner manifest, split-file digests.
constexpr int64_t kPackageMargin = 65'536;
// README, manifests, medium identity and checksum list of one disc.
constexpr int64_t kDiscBase = 2'097'152;
constexpr int64_t kPerProgramFile = 512;
// Counted on each disc for all packages of the archive, not just those the disc holds: 33 packages
// add 67,584 bytes to every disc.
constexpr int64_t kPerPackage = 2'048;

}  // namespace

// Nothing here depends on the medium or the repair percentage, so one basis can be passed to
// DiscCountOn repeatedly.
Result<DiscEstimateBasis> PrepareDiscEstimate(const Context& ctx, const SourcePlan& plan, bool isPrivate,
                                              const std::vector<ProgramAsset>& programs) {
  DiscEstimateBasis basis;
  basis.packageSizes = VL_TRY(PlannedPackageSizes(ctx, plan, isPrivate, kEstimatePackageLimit));
  // Without the cap, a package planned at 3,999,990,000 bytes would count as 4,000,055,536, more
  // than the limit it was planned with.
  for (int64_t& size : basis.packageSizes) size = std::min(size + kPackageMargin, kEstimatePackageLimit);
  basis.fixedPerDisc = kDiscBase;
  for (const ProgramAsset& asset : programs) {
    struct stat st;
    // A program that can't be queried fails the whole estimate, since leaving it out would make
    // the fixed part too small.
    if (::stat(asset.source.c_str(), &st) != 0) return Fail(PathErrorFromErrno("stat", asset.source));
    basis.fixedPerDisc += static_cast<int64_t>(st.st_size) + kPerProgramFile;
  }
  return basis;
}

Result<int64_t> DiscCountOn(const DiscEstimateBasis& basis, std::string_view medium, int64_t repairPercent) {
  const MediumSpace space = VL_TRY(MediaSpace(medium));
  JobManifest manifest;
  manifest.packages.reserve(basis.packageSizes.size());
  for (size_t i = 0; i < basis.packageSizes.size(); ++i) {
    PackageInfo row;
    // Package numbers start at 1, in plan order; only number and size are filled in for the
    // assignment.
    row.index = static_cast<int64_t>(i) + 1;
    row.sizeBytes = basis.packageSizes[i];
    manifest.packages.push_back(std::move(row));
  }
  const int64_t overhead = basis.fixedPerDisc + kPerPackage * static_cast<int64_t>(basis.packageSizes.size());
  // Fills manifest.discs, counted below. A package that doesn't fit beside the overhead comes back
  // as an error, not as a count.
  VL_TRY(AssignDiscs(manifest, medium, space.capacity, space.reserve, overhead, repairPercent));
  return static_cast<int64_t>(manifest.discs.size());
}

Result<int64_t> EstimateDiscCount(const SourcePlan& plan, bool isPrivate, const std::vector<ProgramAsset>& programs,
                                  std::string_view medium) {
  const DiscEstimateBasis basis = VL_TRY(PrepareDiscEstimate(Context::Background(), plan, isPrivate, programs));
  // Leaves the repair percentage at its default of 0, so no room for repair data is counted.
  return DiscCountOn(basis, medium);
}

Result<std::array<int64_t, 3>> EstimateOfferedMedia(const Context& ctx, const SourcePlan& plan, bool isPrivate,
                                                    const std::vector<ProgramAsset>& programs,
                                                    int64_t repairPercent) {
  const DiscEstimateBasis basis = VL_TRY(PrepareDiscEstimate(ctx, plan, isPrivate, programs));
  std::array<int64_t, 3> counts{};
  // The first medium that fails ends the call with its error; no partial counts are returned.
  for (size_t i = 0; i < kOfferedMedia.size(); ++i) counts[i] = VL_TRY(DiscCountOn(basis, kOfferedMedia[i], repairPercent));
  return counts;
}

Result<std::array<int64_t, 3>> EstimateSelection(const Context& ctx, const std::vector<std::string>& sources,
                                                 bool isPrivate, const std::vector<ProgramAsset>& programs,
                                                 const ProgressFunc& progress, int64_t repairPercent) {
  SourcePlan plan = VL_TRY(ScanSources(ctx, sources, "", progress));
  Report(progress, ProgressEvent{"Odhadujem počet diskov", "", 0, 0});
  // The lambda confines the early returns of VL_TRY, so that the plan is closed below on failure
  // and cancellation too.
  Result<std::array<int64_t, 3>> counts = [&]() -> Result<std::array<int64_t, 3>> {
    VL_TRY(PlanPortableNames(ctx, plan));
    return EstimateOfferedMedia(ctx, plan, isPrivate, programs, repairPercent);
  }();
  plan.Close();
  return counts;
}

}  // namespace velloran
