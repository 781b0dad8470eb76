// The first steps of a creation over a large selection, timed step by step:
// the scan of the sources (against an output folder, as a job scans them),
// the archive names and the package plan the job writes from.
//
//   scan_bench plan DESTINATION SOURCE...
//
// Prints one line per step ("scan", "names", "plan": seconds, the peak
// resident memory after it, from getrusage, and its processor time), then
// "entries <n>", "packages <n>", "total <seconds>", "peak-kib <KiB>" and
// "base-kib <KiB>" (the peak before the scan, what the program takes
// without a plan), so that a script can put the figures beside
// `find -printf`.
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/context.h"
#include "create/portable_names.h"
#include "create/source_plan.h"
#include "format/directories.h"
#include "format/package_planner.h"

namespace velloran {
namespace {

using Clock = std::chrono::steady_clock;

// The processor time of the process so far (user and system), which a
// busy machine disturbs less than the wall time.
double CpuSeconds() {
  struct timespec t {};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long PeakKib() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int Failed(const Error& err) {
  std::fprintf(stderr, "%s\n", err.text().c_str());
  return 1;
}

int Main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 3 || args[0] != "plan") {
    std::fprintf(stderr, "usage: scan_bench plan DESTINATION SOURCE...\n");
    return 2;
  }
  const Context ctx = Context::Background();
  const std::vector<std::string> sources(args.begin() + 2, args.end());
  const long base = PeakKib();
  double total = 0;
  double cpuStart = CpuSeconds();
  auto step = [&](const char* name, Clock::time_point start) {
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;
    total += s;
    std::printf("%-6s %8.3f s, peak %ld KiB, cpu %.3f s\n", name, s, PeakKib(), cpu);
    cpuStart = CpuSeconds();
  };

  auto t = Clock::now();
  auto destination = CanonicalDirectory(args[1]);
  if (!destination) return Failed(destination.error());
  auto plan = ScanSources(ctx, sources, *destination, {});
  if (!plan) return Failed(plan.error());
  step("scan", t);

  t = Clock::now();
  cpuStart = CpuSeconds();
  if (Status named = PlanPortableNames(ctx, *plan); !named) return Failed(named.error());
  step("names", t);

  t = Clock::now();
  cpuStart = CpuSeconds();
  auto packages = PlanPackages(ctx, *plan, false, 0);
  if (!packages) return Failed(packages.error());
  step("plan", t);

  std::printf("entries %zu\n", plan->items.size());
  std::printf("packages %zu\n", packages->size());
  std::printf("total %.3f\n", total);
  std::printf("peak-kib %ld\n", PeakKib());
  std::printf("base-kib %ld\n", base);
  plan->Close();
  return 0;
}

}  // namespace
}  // namespace velloran

int main(int argc, char** argv) { return velloran::Main(argc, argv); }
