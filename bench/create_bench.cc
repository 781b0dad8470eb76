// The whole creation of an archive through the engine (no screens), timed
// by phase: the source digest (which also takes the digests of the parts of
// split files), the writing and the verification of the packages, their
// move into the output folder (a copy only across file systems) and the
// media preparation (disc folders, checksum lists, reference); a resumption
// also scans the sources again.
//
//   create_bench create standard|private DESTINATION DISTRIBUTION LIMIT SOURCE...
//   create_bench resume standard|private DESTINATION DISTRIBUTION LIMIT SOURCE...
//
// "create" runs a new job to its end. "resume" runs a new job until every
// package is recorded, stops it there (cancelled at the first activity
// after the last package's verification, whatever that activity is), and
// times only the resumption, which re-verifies and keeps every package. One
// set, medium "bd100". The password of PRIVATE is VELLORAN_BENCH_PASSWORD.
//
// Prints one line per phase: its seconds, the bytes it read and wrote
// (rchar/wchar: through read and write calls; read_bytes/write_bytes: from
// and to the storage, all from /proc/self/io, which covers every thread) and
// the bytes it hashed (every SHA-256 update of the process is counted), each
// sampled when the progress activity changes from one phase to another;
// then the sums, "total <seconds>" and "data <bytes>" (the source bytes).
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "base/posix/confined_dir.h"
#include "base/context.h"
#include "base/storage.h"
#include "format/sha256_stream.h"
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
  if (activity.starts_with("Vytváram balík")) return "write";
  if (activity.starts_with("Overujem balík") || activity.starts_with("Čítam a overujem")) return "verify";
  if (activity.starts_with("Kopírujem balíky")) return "copy";
  if (activity.starts_with("Pripravujem referenciu")) return "reference";
  if (activity.starts_with("Pripravujem disk")) return "media";
  return "other";
}

bool PackagePhase(std::string_view phase) {
  return phase == "scan" || phase == "digest" || phase == "write" || phase == "verify";
}

// What the process has done so far.
struct Sample {
  double seconds = 0;
  int64_t rchar = 0, wchar = 0, readBytes = 0, writeBytes = 0, hashed = 0;

  static Sample Now() {
    Sample s;
    s.seconds = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    s.hashed = Sha256BytesHashed();
    if (FILE* f = std::fopen("/proc/self/io", "r")) {
      char key[64];
      long long value = 0;
      while (std::fscanf(f, "%63[^:]: %lld\n", key, &value) == 2) {
        const std::string k = key;
        if (k == "rchar") s.rchar = value;
        if (k == "wchar") s.wchar = value;
        if (k == "read_bytes") s.readBytes = value;
        if (k == "write_bytes") s.writeBytes = value;
      }
      std::fclose(f);
    }
    return s;
  }
  Sample operator-(const Sample& o) const {
    return {seconds - o.seconds,       rchar - o.rchar,           wchar - o.wchar,
            readBytes - o.readBytes, writeBytes - o.writeBytes, hashed - o.hashed};
  }
  Sample& operator+=(const Sample& o) {
    seconds += o.seconds;
    rchar += o.rchar;
    wchar += o.wchar;
    readBytes += o.readBytes;
    writeBytes += o.writeBytes;
    hashed += o.hashed;
    return *this;
  }
};

// Attributes the time, I/O and hashing between two phase changes to the
// phase that ran. Progress reports within one phase cost a string compare.
class PhaseClock {
 public:
  void Start() { last_ = Sample::Now(); }
  void Report(const ProgressEvent& ev) {
    const char* phase = PhaseOf(ev.activity);
    if (phase_ != nullptr && std::strcmp(phase, phase_) == 0) return;
    Close();
    phase_ = phase;
  }
  void Print(int64_t dataBytes) {
    Close();
    phase_ = nullptr;
    const auto mb = [](int64_t b) { return static_cast<double>(b) / 1e6; };
    std::printf("%-14s %8s %10s %10s %10s %10s %10s\n", "phase", "seconds", "rchar MB", "wchar MB", "read MB",
                "written MB", "hashed MB");
    Sample all;
    for (const std::string& p : order_) {
      const Sample& s = phases_[p];
      all += s;
      std::printf("%-14s %8.2f %10.0f %10.0f %10.0f %10.0f %10.0f\n", p.c_str(), s.seconds, mb(s.rchar), mb(s.wchar),
                  mb(s.readBytes), mb(s.writeBytes), mb(s.hashed));
    }
    std::printf("%-14s %8.2f %10.0f %10.0f %10.0f %10.0f %10.0f\n", "all phases", all.seconds, mb(all.rchar),
                mb(all.wchar), mb(all.readBytes), mb(all.writeBytes), mb(all.hashed));
    std::printf("hashed %.2f x the data (every SHA-256 update counted)\n",
                dataBytes > 0 ? static_cast<double>(all.hashed) / static_cast<double>(dataBytes) : 0.0);
    std::printf("hashed-bytes %lld\n", static_cast<long long>(all.hashed));
    std::printf("io-bytes %lld %lld %lld %lld\n", static_cast<long long>(all.rchar),
                static_cast<long long>(all.wchar), static_cast<long long>(all.readBytes),
                static_cast<long long>(all.writeBytes));
    std::printf("total %8.2f\n", all.seconds);
    std::printf("data %lld\n", static_cast<long long>(dataBytes));
  }

 private:
  void Close() {
    const Sample now = Sample::Now();
    if (phase_ != nullptr) {
      std::string name = phase_;
      if (phases_.find(name) == phases_.end()) order_.push_back(name);
      phases_[name] += now - last_;
    }
    last_ = now;
  }

  const char* phase_ = "prepare";  // names and scan before the first report
  Sample last_;
  std::vector<std::string> order_;
  std::map<std::string, Sample> phases_;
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
  if (args[0] == "create") {
    phases.Start();
    auto plan = PreparePortableSources(Context::Background(), sources, args[2], {});
    if (!plan) return Failed(plan.error());
    const int64_t dataBytes = plan->bytes;
    auto result = CreateResumableJob(Context::Background(), SystemStorage(), *plan,
                                     [&](const ProgressEvent& ev) { phases.Report(ev); },
                                     static_cast<int64_t>(std::time(nullptr)), options);
    plan->Close();
    if (!result) return Failed(result.error());
    phases.Print(dataBytes);
    return 0;
  }
  // Every package recorded, then stopped at the first activity that
  // follows the packages (the copy or the media preparation).
  auto plan = PreparePortableSources(Context::Background(), sources, args[2], {});
  if (!plan) return Failed(plan.error());
  const int64_t dataBytes = plan->bytes;
  Context ctx = Context::New();
  bool verified = false;
  auto first = CreateResumableJob(ctx, SystemStorage(), *plan,
                                  [&](const ProgressEvent& ev) {
                                    const std::string phase = PhaseOf(ev.activity);
                                    if (phase == "verify") verified = true;
                                    if (verified && !PackagePhase(phase)) ctx.Cancel();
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
  phases.Start();
  auto resumed = ResumeCreation(Context::Background(), SystemStorage(), work, options.password, options.programs,
                                [&](const ProgressEvent& ev) { phases.Report(ev); });
  if (!resumed) return Failed(resumed.error());
  phases.Print(dataBytes);
  return 0;
}

}  // namespace
}  // namespace velloran

int main(int argc, char** argv) { return velloran::Main(argc, argv); }
