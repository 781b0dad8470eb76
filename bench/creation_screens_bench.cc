// Benchmark program of the creation screens' way from the size screen to
// the medium screen, driven by bench/creation_screens_bench.sh:
//   creation_screens_bench once SRC
//       what the dialogue does after the size screen: the recovery programs
//       (found through VELLORAN_PROGRAM_DIR), the selection scanned again
//       with its progress reports passing the window's throttle, the
//       archive names planned and the three media estimated from one
//       package plan;
//   creation_screens_bench thrice SRC
//       the same, but each medium estimated by a planning of its own, for
//       the comparison of the figures and of the time.
// Each prints the three estimates and the time in milliseconds on one line
// of standard error.
#include <chrono>
#include <cstdio>
#include <string>

#include "base/context.h"
#include "create/portable_names.h"
#include "create/recovery_programs.h"
#include "create/disc_estimate.h"
#include "create/source_plan.h"
#include "ui/progress.h"

using namespace velloran;

namespace {

int Die(const Error& e) {
  std::fprintf(stderr, "%s\n", e.text().c_str());
  return 1;
}

// The three estimates with a planning per medium.
Result<std::array<int64_t, 3>> EstimateThrice(const Context& ctx, const std::string& source,
                                              const std::vector<ProgramAsset>& programs,
                                              const ProgressFunc& progress) {
  SourcePlan plan = VL_TRY(ScanSources(ctx, {source}, "", progress));
  VL_TRY(PlanPortableNames(ctx, plan));
  std::array<int64_t, 3> counts{};
  for (size_t i = 0; i < kOfferedMedia.size(); ++i) {
    counts[i] = VL_TRY(EstimateDiscCount(plan, false, programs, kOfferedMedia[i]));
  }
  plan.Close();
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "once" && mode != "thrice") {
    std::fprintf(stderr, "usage: creation_screens_bench once|thrice SRC\n");
    return 2;
  }
  const Context ctx = Context::Background();
  int64_t events = 0;
  // The progress window's throttle in front of a window that only counts.
  const ProgressFunc progress = ThrottleProgress([&events](const ProgressEvent&) { ++events; });
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  auto distribution = RecoveryPrograms(ctx);
  if (!distribution) return Die(distribution.error());
  auto counts = mode == "once" ? EstimateSelection(ctx, {argv[2]}, false, distribution->assets(), progress)
                               : EstimateThrice(ctx, argv[2], distribution->assets(), progress);
  distribution->Cleanup();
  if (!counts) return Die(counts.error());
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  std::fprintf(stderr, "dvd %lld, bd25 %lld, bd100 %lld discs; %.0f ms; %lld window updates\n",
               static_cast<long long>((*counts)[0]), static_cast<long long>((*counts)[1]),
               static_cast<long long>((*counts)[2]), ms, static_cast<long long>(events));
  return 0;
}
