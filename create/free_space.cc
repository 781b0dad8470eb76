// The peak space of a creation job and the check of the free space.
#include "create/free_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/text_format.h"
#include "create/creation_pipeline.h"
#include "create/disc_repair.h"
#include "create/media_preparation.h"
#include "format/job_manifest.h"
#include "package/package_planner.h"
#include "verify/medium_identity.h"

namespace velloran {
namespace {

// Room for what a real package holds beyond its one-package size.
constexpr int64_t kPackageMargin = 65'536;
// README, manifests, medium identity and checksum list of one disc.
constexpr int64_t kDiscBase = 2'097'152;
// Added to each program file's own size, and so counted again on every disc.
constexpr int64_t kPerProgramFile = 512;
// Charged on every disc for each package of the whole job, not just for the packages that lie on
// that disc.
constexpr int64_t kPerPackage = 2'048;

// Guards testQuery, which may be replaced while another thread asks for the free space.
std::mutex queryMutex;
std::function<Result<int64_t>(const std::string&)> testQuery;

Result<int64_t> StatvfsFree(const std::string& folder) {
  struct statvfs vfs;
  if (::statvfs(folder.c_str(), &vfs) != 0) return Fail(PathErrorFromErrno("statvfs", folder));
  // f_bavail leaves out the blocks reserved for privileged users and is counted in units of
  // f_frsize, not f_bsize. Both are widened before the product so that it is computed in 64 bits.
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

}  // namespace

Result<int64_t> FreeSpace(const std::string& folder) {
  std::function<Result<int64_t>(const std::string&)> query;
  {
    // Only the copy is made under the lock. The query runs after its release, so it may take long
    // or set another query without a deadlock.
    std::lock_guard<std::mutex> guard(queryMutex);
    query = testQuery;
  }
  if (query) return query(folder);
  return StatvfsFree(folder);
}

// An empty function brings back the statvfs query.
void SetFreeSpaceQueryForTesting(std::function<Result<int64_t>(const std::string&)> query) {
  std::lock_guard<std::mutex> guard(queryMutex);
  testQuery = std::move(query);
}

// Estimates the job from planned sizes alone, without writing anything: it builds a provisional
// manifest, spreads it over discs, then adds up all sets.
Result<int64_t> JobPeakSpace(const Context& ctx, const SourcePlan& plan, const CreationOptions& options) {
  const int64_t limit = EffectivePackageLimit(options.packageLimit);
  std::vector<int64_t> sizes = VL_TRY(PlannedPackageSizes(ctx, plan, options.isPrivate, limit));
  JobManifest manifest;
  int64_t packages = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    PackageInfo row;
    row.index = static_cast<int64_t>(i) + 1;
    // With a limit of 1,000,000, a planned 980,000 plus the margin would be 1,045,536 and is cut
    // to 1,000,000.
    row.sizeBytes = std::min(sizes[i] + kPackageMargin, limit);
    packages += row.sizeBytes;
    manifest.packages.push_back(std::move(row));
  }
  int64_t fixedPerDisc = kDiscBase + kPerPackage * static_cast<int64_t>(sizes.size());
  for (const ProgramAsset& asset : options.programs) {
    struct stat st;
    if (::stat(asset.source.c_str(), &st) != 0) return Fail(PathErrorFromErrno("stat", asset.source));
    fixedPerDisc += static_cast<int64_t>(st.st_size) + kPerProgramFile;
  }
  const MediumSpace space = VL_TRY(JobMediaSpace(options));
  // Must precede the sums below, which read the manifest's discs and each package's disc number.
  VL_TRY(AssignDiscs(manifest, options.medium, space.capacity, space.reserve, fixedPerDisc,
                     options.repairPercent));
  const int64_t sets = SetCount(options);
  const int64_t discs = std::max<int64_t>(1, static_cast<int64_t>(manifest.discs.size()));
  // Each disc's repair data, bounded as the assignment bounds it.
  int64_t repair = 0;
  for (const DiscInfo& disc : manifest.discs) {
    int64_t bytes = 0, count = 0;
    for (const PackageInfo& package : manifest.packages) {
      if (package.disc == disc.index) bytes += package.sizeBytes, ++count;
    }
    // The extra file is the disc's manifest.json. Passing all of fixedPerDisc, programs included,
    // keeps the bound on the high side.
    repair += DiscRepairBound(options.repairPercent, fixedPerDisc + bytes, count + 1);
  }
  // Every set is a full copy. Packages of 300, 2 sets, 2 discs of 10 fixed and 15 of repair give
  // 600 + 2 × (20 + 15) = 670.
  return packages * sets + sets * (discs * fixedPerDisc + repair);
}

Status CheckFreeSpace(const Context& ctx, const SourcePlan& plan, const CreationOptions& options,
                      const std::string& destination, int64_t alreadyUsed) {
  const int64_t peak = VL_TRY(JobPeakSpace(ctx, plan, options));
  // A peak of 100 with 30 already used needs 70 more; use beyond the peak needs 0, not a negative
  // amount.
  const int64_t need = std::max<int64_t>(0, peak - alreadyUsed);
  const int64_t free = VL_TRY(FreeSpace(destination));
  if (free >= need) return Ok();
  return Fail(Errorf(
      "Na disku s priečinkom %q nie je dosť miesta: príprava potrebuje ešte %s, voľných je len %s. Uvoľnite miesto "
      "na tomto disku alebo zvoľte priečinok na inom disku a skúste to znova.",
      destination, FormatBytes(need), FormatBytes(free)));
}

}  // namespace velloran
