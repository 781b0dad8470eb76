// A test driver built from the program's own libraries that starts or
// resumes a creation job from the command line, since the program itself
// starts jobs only from its screens. The kill test runs it as a real
// process and ends it with SIGKILL in the middle of a job.
//
//   creation_driver start [--sets N] [--capacity BYTES] DESTINATION LIMIT DISTRIBUTION SOURCE...
//   creation_driver resume WORKFOLDER DISTRIBUTION
//
// Mode STANDARD, medium "dvd", one set unless --sets says otherwise;
// --capacity replaces the medium's capacity (the job's test capacity), so
// that a small archive needs several discs. LIMIT is the package size in
// bytes. DISTRIBUTION is a folder with the
// PROGRAM, LICENSES and TOOLS folders of a recovery distribution. Every new
// progress activity is printed on its own line; the published folder is
// printed last. Exit status 0 on success, 1 on failure (the error's text
// on standard error), 2 on a usage error. SIGINT, SIGTERM and SIGHUP stop
// the job as the program's signal handling does; the status is then
// 128 + the signal's number.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/interruption.h"
#include "base/storage.h"
#include "create/creation_job.h"
#include "create/portable_names.h"
#include "create/recovery_programs.h"

namespace velloran {
namespace {

// The recovery distribution in `folder` (PROGRAM, LICENSES and TOOLS), found
// the way the program finds one beside itself.
Result<RecoveryDistribution> Distribution(const std::string& folder) {
  ::setenv("VELLORAN_PROGRAM_DIR", folder.c_str(), 1);
  return FindRecoveryPrograms();
}

ProgressFunc Printer() {
  auto last = std::make_shared<std::string>();
  return [last](const ProgressEvent& ev) {
    if (ev.activity == *last) return;
    *last = ev.activity;
    std::printf("%s\n", ev.activity.c_str());
    std::fflush(stdout);
  };
}

int Finish(const Result<JobResult>& result) {
  if (int sig = InterruptingSignal(); sig != 0 && !result) return InterruptedExitStatus(sig);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", result->output.c_str());
  return 0;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "start") {
    CreationOptions options;
    options.medium = "dvd";
    options.sets = 1;
    while (args.size() >= 3 && (args[1] == "--sets" || args[1] == "--capacity")) {
      const int64_t value = std::strtoll(args[2].c_str(), nullptr, 10);
      (args[1] == "--sets" ? options.sets : options.testCapacity) = value;
      args.erase(args.begin() + 1, args.begin() + 3);
    }
    if (args.size() >= 5) {
      options.packageLimit = std::strtoll(args[2].c_str(), nullptr, 10);
      auto distribution = Distribution(args[3]);
      if (!distribution) return Finish(Fail(distribution.error()));
      options.programs = distribution->assets();
      const std::vector<std::string> sources(args.begin() + 4, args.end());
      auto plan = PreparePortableSources(Context::Background(), sources, args[1], {});
      if (!plan) return Finish(Fail(plan.error()));
      options.approvedNames = true;
      auto result = CreateResumableJob(InterruptionContext(), SystemStorage(), *plan, Printer(),
                                       static_cast<int64_t>(std::time(nullptr)), options);
      plan->Close();
      return Finish(result);
    }
  }
  if (args.size() == 3 && args[0] == "resume") {
    auto distribution = Distribution(args[2]);
    if (!distribution) return Finish(Fail(distribution.error()));
    return Finish(ResumeCreation(InterruptionContext(), SystemStorage(), args[1], Password(), distribution->assets(),
                                 Printer()));
  }
  std::fprintf(stderr,
               "usage: creation_driver start [--sets N] [--capacity BYTES] DEST LIMIT DIST SOURCE...\n"
               "       creation_driver resume WORKFOLDER DIST\n");
  return 2;
}

}  // namespace
}  // namespace velloran

int main(int argc, char** argv) {
  velloran::HandleInterruptions();
  return velloran::Main(argc, argv);
}
