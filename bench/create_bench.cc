// The whole creation of an archive through the engine (no screens), timed
// by phase: the source digests, the hashing of split files, the writing and
// the verification of the packages, their copy into the output folder and
// the media preparation (disc folders, checksum lists, reference); a
// resumption also scans the sources again.
//
//   create_bench create standard|private DESTINATION DISTRIBUTION LIMIT SOURCE...
//   create_bench resume standard|private DESTINATION DISTRIBUTION LIMIT SOURCE...
//
// "create" runs a new job to its end. "resume" runs a new job until every
// package is recorded, stops it there (cancelled as the copy begins), and
// times only the resumption, which re-verifies and keeps every package. One
// set, medium "bd100". The password of PRIVATE is VELLORAN_BENCH_PASSWORD.
// Prints one line per phase ("phase <name> <seconds>") and the total.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "base/confined_dir.h"
#include "base/context.h"
#include "base/storage.h"
#include "create/creation_job.h"
#include "create/portable_names.h"
#include "create/recovery_programs.h"
#include "create/work_folder.h"

namespace velloran {
namespace {

using Clock = std::chrono::steady_clock;

const char* PhaseOf(const std::string& activity) {
  if (activity.starts_with("Kontrolujem zdroje")) return "scan";
  if (activity.starts_with("Overujem zdroj")) return "digest";
  if (activity.starts_with("Kontrolujem veľké súbory")) return "split hashing";
  if (activity.starts_with("Vytváram balík")) return "write";
  if (activity.starts_with("Overujem balík") || activity.starts_with("Čítam a overujem")) return "verify";
  if (activity.starts_with("Kopírujem balíky")) return "copy";
  return "media";
}

// Attributes the time between two reports to the phase of the first.
class PhaseClock {
 public:
  void Report(const ProgressEvent& ev) {
    const auto now = Clock::now();
    if (!phase_.empty()) seconds_[phase_] += std::chrono::duration<double>(now - last_).count();
    phase_ = PhaseOf(ev.activity);
    if (order_.empty() || order_.back() != phase_) {
      bool seen = false;
      for (const std::string& p : order_) seen |= p == phase_;
      if (!seen) order_.push_back(phase_);
    }
    last_ = now;
  }
  void Print(double total) {
    Report(ProgressEvent{});  // closes the last phase
    for (const std::string& p : order_) std::printf("phase %-14s %8.2f\n", p.c_str(), seconds_[p]);
    std::printf("total %8.2f\n", total);
  }

 private:
  std::string phase_;
  Clock::time_point last_;
  std::vector<std::string> order_;
  std::map<std::string, double> seconds_;
};

int Failed(const Error& err) {
  std::fprintf(stderr, "%s\n", err.text().c_str());
  return 1;
}

// The recovery distribution in `folder` (PROGRAM, LICENSES and TOOLS), found
// the way the program finds one beside itself.
Result<RecoveryDistribution> Distribution(const std::string& folder) {
  ::setenv("VELLORAN_PROGRAM_DIR", folder.c_str(), 1);
  return FindRecoveryPrograms();
}

int Main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 6 || (args[0] != "create" && args[0] != "resume")) {
    std::fprintf(stderr, "usage: create_bench create|resume standard|private DEST DIST LIMIT SOURCE...\n");
    return 2;
  }
  const bool isPrivate = args[1] == "private";
  const char* pw = std::getenv("VELLORAN_BENCH_PASSWORD");
  CreationOptions options;
  options.isPrivate = isPrivate;
  options.acknowledged = isPrivate;
  std::string typed = isPrivate ? (pw ? pw : "bench-heslo") : "";
  options.password = Password(typed);
  options.approvedNames = true;
  options.medium = "bd100";
  options.sets = 1;
  auto distribution = Distribution(args[3]);
  if (!distribution) return Failed(distribution.error());
  options.programs = distribution->assets();
  options.packageLimit = std::strtoll(args[4].c_str(), nullptr, 10);
  const std::vector<std::string> sources(args.begin() + 5, args.end());

  PhaseClock phases;
  const auto start = Clock::now();
  auto plan = PreparePortableSources(Context::Background(), sources, args[2], {});
  if (!plan) return Failed(plan.error());
  if (args[0] == "create") {
    auto result = CreateResumableJob(Context::Background(), SystemStorage(), *plan,
                                     [&](const ProgressEvent& ev) { phases.Report(ev); },
                                     static_cast<int64_t>(std::time(nullptr)), options);
    plan->Close();
    if (!result) return Failed(result.error());
    phases.Print(std::chrono::duration<double>(Clock::now() - start).count());
    return 0;
  }
  // Every package recorded, then stopped as the copy begins.
  Context ctx = Context::New();
  auto first = CreateResumableJob(ctx, SystemStorage(), *plan,
                                  [&](const ProgressEvent& ev) {
                                    if (PhaseOf(ev.activity) == std::string("copy")) ctx.Cancel();
                                  },
                                  static_cast<int64_t>(std::time(nullptr)), options);
  plan->Close();
  if (first) {
    std::fprintf(stderr, "the job was not stopped\n");
    return 1;
  }
  std::string work;
  auto dest = ConfinedDir::Open(args[2]);
  if (!dest) return Failed(dest.error());
  for (const DirEntry& e : dest->ReadDir().value_or(std::vector<DirEntry>{})) {
    if (e.name.starts_with(kWorkFolderPrefix)) work = args[2] + "/" + e.name;
  }
  const auto resumeStart = Clock::now();
  auto resumed = ResumeCreation(Context::Background(), SystemStorage(), work, options.password, options.programs,
                                [&](const ProgressEvent& ev) { phases.Report(ev); });
  if (!resumed) return Failed(resumed.error());
  phases.Print(std::chrono::duration<double>(Clock::now() - resumeStart).count());
  return 0;
}

}  // namespace
}  // namespace velloran

int main(int argc, char** argv) { return velloran::Main(argc, argv); }
