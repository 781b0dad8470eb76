// The creation job proven against interruption: a small job (STANDARD and
// PRIVATE, two sets, three packages of which two hold the parts of one
// split file) is interrupted at every change of the file system it makes,
// k = 1..K, in five ways, and must always end as a verified, published,
// restorable archive:
//   - crash: the job runs in a child process that ends itself at change k;
//     another process, which never ran that job, resumes;
//   - power cut: nothing reaches the disk from change k on, and what was
//     not synced is then lost (see FaultStorage); then the job resumes;
//   - torn power cut: the same, but what was written and not synced stays
//     on the disk as garbage of the same length;
//   - full disk and I/O error: change k fails with ENOSPC or EIO; the job
//     must stop with that storage failure inside an unfinished-job error,
//     publish nothing and touch nothing outside its work folder; resuming
//     without the fault completes.
// The program's own checks (verification session, restore) run at every
// point; sha256sum and `velloran --check-archive` at every point of the
// crash enumeration of STANDARD and at every seventh point of the others.
// Each kind is enumerated by a worker process of its own.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/destination_failure.h"
#include "testing/fault_storage_testing.h"
#include "create/creation_testing.h"
#include "create/unfinished_job.h"
#include "package/package_writer.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using creationtest::Exists;
using creationtest::JobFixture;
using testing_support::EntryNames;
using Fault = FaultStorage::Fault;

using Loss = FaultStorage::Loss;

struct Kind {
  const char* name;
  Fault fault;
  int errnum;  // of the failed change, for the failing kinds
  Loss loss = Loss::kCut;  // for the power cuts
};
constexpr Kind kKinds[] = {
    {"crash", Fault::kExit, 0},
    {"power cut", Fault::kPowerCut, 0},
    {"torn power cut", Fault::kPowerCut, 0, Loss::kTorn},
    {"ENOSPC", Fault::kNoSpace, ENOSPC},
    {"EIO", Fault::kIoError, EIO},
};

// Whether `err` or anything it wraps or joins is a file-path error with
// `errnum`.
bool HasErrno(const Error& err, int errnum) {
  if (auto* pe = dynamic_cast<const PathError*>(err.detail()); pe && pe->errnum == errnum) return true;
  for (const Error& cause : err.causes()) {
    if (HasErrno(cause, errnum)) return true;
  }
  return false;
}

// Runs `fn` in a child process; its exit status, or -1 when signalled.
template <class Fn>
int InChild(Fn&& fn) {
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) return -2;
  if (child == 0) ::_exit(fn());
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the program does after the interruption. It runs in the enumerating
// worker, a process that never ran the interrupted job: nothing of that
// job's memory carries over, only what is on the disk. A job whose first
// checkpoint was saved (the pipeline had begun) must never be lost: it is
// either resumed or found finished, never started anew.
void Resume(const JobFixture& job, int64_t k, int64_t pipeline) {
  auto recovery = job.ResumeOrStart(SystemStorage());
  ASSERT_THAT(recovery, IsOk());
  if (k >= pipeline) {
    EXPECT_NE(*recovery, JobFixture::Recovery::kStartedAnew) << "the job was lost";
  }
}

// The first change made by the pipeline (after the work folder and its
// first checkpoint), and the publishing rename.
struct Landmarks {
  int64_t pipeline = 0;
  int64_t publish = 0;
};

Landmarks Find(const std::vector<std::string>& log) {
  Landmarks marks;
  for (size_t i = 0; i < log.size(); ++i) {
    const int64_t k = static_cast<int64_t>(i) + 1;
    if (marks.pipeline == 0 && log[i].starts_with("open-or-create ")) marks.pipeline = k;
    if (log[i].starts_with("rename ") && log[i].ends_with(std::string("/") + kOutputFolder)) marks.publish = k;
  }
  return marks;
}

// Interrupts the job at change k; returns how many files a torn power cut
// left garbage in.
int64_t InterruptAt(const JobFixture& job, const Kind& kind, int64_t k, const Landmarks& marks) {
  if (kind.fault == Fault::kExit) {
    const int status = InChild([&] {
      FaultStorage fs;
      fs.Arm(kind.fault, k);
      return job.Start(fs) ? 0 : 1;
    });
    EXPECT_EQ(status, FaultStorage::kCrashExitCode);
    Resume(job, k, marks.pipeline);
    return 0;
  }
  FaultStorage fs;
  fs.Arm(kind.fault, k);
  auto result = job.Start(fs);
  EXPECT_TRUE(fs.fired());
  EXPECT_FALSE(result);
  if (!fs.fired() || result) return 0;
  if (kind.fault == Fault::kPowerCut) {
    Status cut = fs.CutPower(kind.loss, static_cast<uint64_t>(k));
    EXPECT_THAT(cut, IsOk());
    Resume(job, k, marks.pipeline);
    return fs.torn();
  }
  // A full disk or an I/O error: the storage failure is the cause, the
  // pipeline's errors come as an unfinished job, and nothing outside the
  // work folder changed unless the result was already published.
  EXPECT_TRUE(HasErrno(result.error(), kind.errnum)) << result.error().text();
  EXPECT_TRUE(IsDestinationFailure(result.error())) << result.error().text();
  EXPECT_EQ(AsError<UnfinishedJob>(result.error()) != nullptr, k >= marks.pipeline) << result.error().text();
  EXPECT_EQ(Exists(job.published()), k > marks.publish);
  for (const std::string& name : EntryNames(job.out())) {
    EXPECT_TRUE(name.starts_with(kWorkFolderPrefix) || (name == kResultFolder && k > marks.publish)) << name;
  }
  if (k < marks.pipeline) {
    EXPECT_TRUE(job.WorkFolders().empty());
  }
  Resume(job, k, marks.pipeline);
  return 0;
}

// Interrupts a job of its own at every change k = 1..K in the way of
// `kind`, resumes it and checks the result; stops at the first point that
// does not hold. The external tools run at every point of the crashes of
// STANDARD and at every seventh point otherwise.
void EnumerateKind(bool isPrivate, const Kind& kind, int64_t K, const Landmarks& marks,
                   const std::vector<std::string>& log) {
  JobFixture job(isPrivate);
  int64_t tornPoints = 0;
  for (int64_t k = 1; k <= K; ++k) {
    SCOPED_TRACE(testing::Message() << (isPrivate ? "PRIVATE " : "STANDARD ") << kind.name << " at change " << k
                                    << " of " << K << ": " << log[static_cast<size_t>(k - 1)]);
    if (InterruptAt(job, kind, k, marks) > 0) ++tornPoints;
    job.ExpectFinished((kind.fault == Fault::kExit && !isPrivate) || k % 7 == 0);
    job.Reset();
    if (::testing::Test::HasFailure()) return;
  }
  std::printf("%s %s: all %lld points held", isPrivate ? "PRIVATE" : "STANDARD", kind.name,
              static_cast<long long>(K));
  if (kind.loss == Loss::kTorn) {
    std::printf(" (garbage left in unsynced files at %lld)", static_cast<long long>(tornPoints));
  }
  std::printf("\n");
}

class InterruptionTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    SetPackageWorkFactorForTesting(10);
    // The enumeration makes thousands of fsyncs that prove nothing here
    // (durability is what the fault storage models): on a memory file
    // system they cost nothing.
    if (::access("/dev/shm", W_OK | X_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
  }
  static void TearDownTestSuite() { SetPackageWorkFactorForTesting(0); }
};

TEST_P(InterruptionTest, EveryChangeOfTheJobCanBeInterrupted) {
  const bool isPrivate = GetParam();
  JobFixture job(isPrivate);
  FaultStorage counter;
  auto dry = job.Start(counter);
  ASSERT_THAT(dry, IsOk());
  ASSERT_EQ(dry->manifest.packageCount, 3);
  job.ExpectFinished(true);
  job.Reset();
  const int64_t K = counter.changes();
  const Landmarks marks = Find(counter.log());
  ASSERT_GT(marks.pipeline, 0);
  ASSERT_GT(marks.publish, marks.pipeline);
  std::printf("%s: K = %lld changes of the file system (pipeline from %lld, publishing rename %lld)\n",
              isPrivate ? "PRIVATE" : "STANDARD", static_cast<long long>(K), static_cast<long long>(marks.pipeline),
              static_cast<long long>(marks.publish));
  RecordProperty("K", static_cast<int>(K));

  // One worker process per kind, each with a job of its own, so that the
  // enumeration uses every core; a worker reports its failures as it meets
  // them and ends with status 1 after the first point that did not hold.
  std::vector<std::pair<const Kind*, pid_t>> workers;
  for (const Kind& kind : kKinds) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      EnumerateKind(isPrivate, kind, K, marks, counter.log());
      std::fflush(nullptr);
      ::_exit(HasFailure() ? 1 : 0);
    }
    workers.emplace_back(&kind, pid);
  }
  for (const auto& [kind, pid] : workers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << kind->name << ": not every point held (the failure is reported above)";
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, InterruptionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Private" : "Standard"; });

}  // namespace
}  // namespace velloran
