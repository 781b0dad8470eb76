// Benchmark program of the package planner and writer, driven by
// bench/writer_bench.sh:
//   writer_bench write standard|private SRC OUT [LIMIT]
//       scans SRC, plans, hashes split files and writes every package into
//       OUT (PRIVATE with the password of VELLORAN_BENCH_PASSWORD);
//   writer_bench plan SRC
//       scans SRC, plans portable archive names and plans the packages.
// Each prints one line with what it did on standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/context.h"
#include "create/portable_names.h"
#include "create/source_plan.h"
#include "package/creation_options.h"
#include "package/package_planner.h"
#include "package/package_writer.h"

using namespace velloran;

namespace {

// The peak resident memory so far in KiB (VmHWM), or 0 when unknown.
long PeakKib() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long kib = 0;
  // The scan matches only on the VmHWM line; on others it stores nothing, so kib stays 0 if the
  // line never appears.
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

// Returns the exit status 1, so that main can report and leave in one statement.
int Die(const Error& e) {
  std::fprintf(stderr, "%s\n", e.text().c_str());
  return 1;
}

}  // namespace

// Both commands start with a scan and a package plan. "plan" stops there and reports times and
// memory, while "write" goes on to produce the packages. An unknown command or a wrong number of
// arguments falls through to the usage text and status 2.
int main(int argc, char** argv) {
  const Context ctx = Context::Background();
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "plan" && argc == 3) {
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    auto sources = ScanSources(ctx, {argv[2]}, "", nullptr);
    if (!sources) return Die(sources.error());
    const auto t1 = Clock::now();
    // The peak is a high-water mark of the whole process, so the figures are cumulative: the one
    // after the names step includes what the scan had reached, and a step that needs less than an
    // earlier one shows no rise.
    const long peakScan = PeakKib();
    if (auto st = PlanPortableNames(ctx, *sources); !st) return Die(st.error());
    const auto t2 = Clock::now();
    const long peakNames = PeakKib();
    auto plan = PlanPackages(ctx, *sources, false, 0);
    if (!plan) return Die(plan.error());
    const auto t3 = Clock::now();
    // Converts to fractional milliseconds; a step of 1.5 s prints as 1500 ms.
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::fprintf(stderr,
                 "%zu entries, %zu packages; scan %.0f ms, names %.0f ms, plan %.0f ms; "
                 "peak KiB after scan %ld, names %ld, plan %ld\n",
                 sources->items.size(), plan->size(), ms(t1 - t0), ms(t2 - t1), ms(t3 - t2), peakScan, peakNames,
                 PeakKib());
    sources->Close();
    return 0;
  }
  if (cmd == "write" && (argc == 5 || argc == 6)) {
    const bool isPrivate = std::string(argv[2]) == "private";
    // The same limit goes to the planner and to WritePackage below, so that packages are written
    // under the bound they were planned for.
    const int64_t limit = argc == 6 ? std::atoll(argv[5]) : kMaxPackageBytes;
    auto sources = ScanSources(ctx, {argv[3]}, "", nullptr);
    if (!sources) return Die(sources.error());
    auto plan = PlanPackages(ctx, *sources, isPrivate, limit);
    if (!plan) return Die(plan.error());
    // Takes the finished plan, so it has to follow PlanPackages, and it runs before the first
    // package is written.
    if (auto st = HashSplitSources(ctx, *sources, *plan, nullptr); !st) return Die(st.error());
    CreationOptions options;
    options.isPrivate = isPrivate;
    if (isPrivate) {
      const char* pw = std::getenv("VELLORAN_BENCH_PASSWORD");
      // The fixed password applies only when the variable is unset; a variable set to an empty
      // string is used as it is.
      std::string typed = pw ? pw : "bench-heslo";
      options.password = Password(typed);
    }
    const int64_t count = static_cast<int64_t>(plan->size());
    int64_t bytes = 0;
    // Package numbers start at 1 in names and manifests, while the plan is indexed from 0: package
    // 1 is written from element 0. The first failure ends the run and leaves the packages already
    // written in OUT.
    for (int64_t k = 1; k <= count; ++k) {
      // Each package gets a fresh manifest, so nothing recorded for one carries over into the
      // next.
      PackageManifest m;
      m.schema = std::string(kPackageSchema);
      m.formatVersion = kPackageFormatVersion;
      m.archiveId = std::string(32, 'a');
      m.packageIndex = k;
      m.packageCount = count;
      m.encryption = std::string(isPrivate ? kEncryptionAgeScrypt : kEncryptionNone);
      auto info = WritePackage(ctx, *sources, (*plan)[static_cast<size_t>(k - 1)], limit, m,
                               std::string(argv[4]) + "/" + PackageFileName(k, isPrivate), options);
      if (!info) return Die(info.error());
      bytes += info->sizeBytes;
    }
    std::fprintf(stderr, "%lld packages, %lld bytes\n", static_cast<long long>(count), static_cast<long long>(bytes));
    sources->Close();
    return 0;
  }
  std::fprintf(stderr, "usage: writer_bench write standard|private SRC OUT [LIMIT] | plan SRC\n");
  return 2;
}
