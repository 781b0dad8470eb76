// The creation job proven against faulty reads of its sources: a small job
// (STANDARD and PRIVATE, two sets, three packages of which two hold the
// parts of one split file) is run once for every read of every source file
// it makes, k = 1..N, with that one read failing with EIO or returning its
// data with one bit flipped (a flaky USB bridge, a bit error in memory).
// Each run must either stop as an unfinished job with nothing published,
// or publish an archive that tools other than ours accept byte for byte:
// `sha256sum -c` in every disc folder of both sets, and the packages of the
// first set opened by `age -d` (PRIVATE) and GNU tar, every file and the
// joined split file equal to its source. A stopped job is then resumed
// without the fault; it must finish the same way or refuse clearly.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/read_fault_storage_testing.h"
#include "create/creation_testing.h"
#include "create/unfinished_job.h"
#include "package/file_digests.h"
#include "package/package_writer.h"
#include "testing/pty_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using creationtest::Exists;
using creationtest::JobFixture;
using creationtest::Run;
using testing_support::EntryNames;
using Fault = ReadFaultStorage::Fault;

// The disc folders of a published result, both sets.
std::vector<std::string> DiscFolders(const std::string& published) {
  std::vector<std::string> discs;
  for (const std::string& name : EntryNames(published)) {
    if (name.starts_with("disk")) discs.push_back(published + "/" + name);
    if (name.starts_with("sada")) {
      for (const std::string& disc : EntryNames(published + "/" + name)) discs.push_back(published + "/" + name + "/" + disc);
    }
  }
  return discs;
}

// The shell script that checks every disc folder with sha256sum, extracts
// the packages of the first set (the TAR files in $1) with GNU tar into $2
// and joins the split file's parts in part order. The disc folders follow
// as further arguments (and, for PRIVATE, the encrypted packages, which
// are not folders).
constexpr char kCheckScript[] = R"(
set -e
plain=$1; into=$2; shift 2
for disc in "$@"; do if [ -d "$disc" ]; then (cd "$disc" && sha256sum --strict --quiet -c SHA256SUMS.txt); fi; done
for pkg in "$plain"/*; do tar --warning=no-timestamp --exclude=.velloran/package.json -xf "$pkg" -C "$into"; done
cat "$into"/.velloran/chunks/*/*.part > "$into"/velky.bin
)";

// Whether the published archive verifies with tools that are not ours;
// failures are reported as test failures (the enumeration stops at the
// first one, so none came before).
bool VerifiedByOtherTools(const JobFixture& job, const std::string& scratch) {
  const std::vector<std::string> discs = DiscFolders(job.published());
  EXPECT_EQ(discs.size(), 2u);
  std::vector<std::string> packages;
  for (const std::string& disc : discs) {
    if (disc.find("/sada") != std::string::npos) continue;
    for (const std::string& name : EntryNames(disc + "/ARCHIV")) packages.push_back(disc + "/ARCHIV/" + name);
  }
  const std::string plain = scratch + "/tar";
  const std::string into = scratch + "/rozbalene";
  (void)SystemStorage().RemoveTree(plain);
  (void)SystemStorage().RemoveTree(into);
  ::mkdir(plain.c_str(), 0700);
  ::mkdir(into.c_str(), 0700);
  std::vector<std::string> argv = {"sh", "-c", kCheckScript, "sh", plain, into};
  argv.insert(argv.end(), discs.begin(), discs.end());
  if (job.isPrivate()) {
    // age asks for the password on the terminal once for each package.
    argv[2] = std::string("for f in \"$@\"; do case $f in *.age) age -d -o \"$1/${f##*/}.tar\" \"$f\" || exit 1;; "
                          "esac; done\n") + kCheckScript;
    argv.insert(argv.end(), packages.begin(), packages.end());
    testing_support::PtyRun run =
        testing_support::RunOnPty(argv, std::vector<std::string>(packages.size(), job.password()));
    EXPECT_EQ(run.exitCode, 0) << run.terminal;
  } else {
    for (const std::string& pkg : packages) {
      const std::string link = plain + "/" + pkg.substr(pkg.rfind('/') + 1);
      EXPECT_EQ(::symlink(pkg.c_str(), link.c_str()), 0) << link;
    }
    std::string output;
    EXPECT_EQ(Run(argv, &output), 0) << output;
  }
  creationtest::ExpectSameTree(job.src() + "/dokumenty", into + "/dokumenty");
  creationtest::ExpectSameTree(job.src() + "/velky.bin", into + "/velky.bin");
  (void)SystemStorage().RemoveTree(plain);
  (void)SystemStorage().RemoveTree(into);
  return !::testing::Test::HasFailure();
}

// A short name for what stopped a job, for the figures.
std::string CauseOf(const Error& err) {
  if (AsError<SourceContentMismatch>(err) != nullptr) return "source read differs from the digest";
  if (auto* pe = AsError<PathError>(err); pe && pe->errnum == EIO) return "EIO";
  const Error* cause = &err;
  while (!cause->causes().empty()) cause = &cause->causes().front();
  return cause->text();
}

struct Figures {
  int64_t enumerated = 0;
  int64_t noEffect = 0;  // a bit flip in a read at the end of a file
  int64_t refused = 0;
  int64_t published = 0;
  int64_t publishedVerified = 0;
  int64_t resumedPublished = 0;
  int64_t resumedVerified = 0;
  int64_t resumeRefused = 0;
  std::map<std::string, int64_t> refusals;
  std::map<std::string, int64_t> resumeRefusals;
};

class ReadFaultTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    SetPackageWorkFactorForTesting(10);
    if (::access("/dev/shm", W_OK | X_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
  }
  static void TearDownTestSuite() { SetPackageWorkFactorForTesting(0); }
};

// Runs a job of its own with `fault` at every source read k = 1..N and
// counts the outcomes; stops at the first point that does not hold.
Figures Enumerate(bool isPrivate, Fault fault, int64_t N) {
  const char* mode = isPrivate ? "PRIVATE" : "STANDARD";
  const char* kind = fault == Fault::kFlipBit ? "bit flip" : "EIO";
  JobFixture job(isPrivate);
  testing_support::TempDir scratch;
  Figures f;
  for (int64_t k = 1; k <= N; ++k) {
    SCOPED_TRACE(testing::Message() << mode << " " << kind << " at source read " << k << " of " << N);
    ++f.enumerated;
    ReadFaultStorage storage;
    storage.Arm(fault, k);
    auto result = job.Start(storage);
    if (!storage.fired()) ++f.noEffect;
    if (result) {
      ++f.published;
      if (VerifiedByOtherTools(job, scratch.path())) ++f.publishedVerified;
    } else {
      ++f.refused;
      ++f.refusals[std::string(kind) + ": " + CauseOf(result.error())];
      EXPECT_TRUE(storage.fired()) << result.error().text();
      EXPECT_NE(AsError<UnfinishedJob>(result.error()), nullptr) << result.error().text();
      EXPECT_FALSE(Exists(job.published()));
      const std::vector<std::string> folders = job.WorkFolders();
      EXPECT_EQ(folders.size(), 1u);
      if (folders.size() == 1) {
        auto resumed =
            ResumeCreation(Context::Background(), SystemStorage(), folders[0], job.secret(), job.programs(), {});
        if (resumed) {
          ++f.resumedPublished;
          if (VerifiedByOtherTools(job, scratch.path())) ++f.resumedVerified;
        } else {
          ++f.resumeRefused;
          ++f.resumeRefusals[std::string(kind) + ": " + CauseOf(resumed.error())];
          EXPECT_NE(AsError<UnfinishedJob>(resumed.error()), nullptr) << resumed.error().text();
          EXPECT_FALSE(Exists(job.published()));
        }
      }
    }
    job.Reset();
    if (::testing::Test::HasFailure()) break;
  }
  for (const auto& [cause, count] : f.refusals) {
    std::printf("  %s refused: %lld x %s\n", mode, static_cast<long long>(count), cause.c_str());
  }
  for (const auto& [cause, count] : f.resumeRefusals) {
    std::printf("  %s resumption refused: %lld x %s\n", mode, static_cast<long long>(count), cause.c_str());
  }
  return f;
}

TEST_P(ReadFaultTest, EveryReadOfEverySourceFileCanFail) {
  const bool isPrivate = GetParam();
  JobFixture job(isPrivate);
  testing_support::TempDir scratch;
  ReadFaultStorage counter;
  auto dry = job.Start(counter);
  ASSERT_THAT(dry, IsOk());
  ASSERT_EQ(dry->manifest.packageCount, 3);
  ASSERT_TRUE(VerifiedByOtherTools(job, scratch.path()));
  job.Reset();
  job.Reset();
  const int64_t N = counter.reads();
  ASSERT_GT(N, 0);

  // One worker process per kind of fault, so that the enumeration uses two
  // cores; each hands its figures back through a file.
  std::vector<std::pair<std::string, pid_t>> workers;
  for (Fault fault : {Fault::kFlipBit, Fault::kIoError}) {
    const std::string figures = scratch / (fault == Fault::kFlipBit ? "flip" : "eio");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const Figures f = Enumerate(isPrivate, fault, N);
      if (FILE* out = std::fopen(figures.c_str(), "w")) {
        std::fprintf(out, "%lld %lld %lld %lld %lld %lld %lld %lld\n", static_cast<long long>(f.enumerated),
                     static_cast<long long>(f.noEffect), static_cast<long long>(f.refused),
                     static_cast<long long>(f.published), static_cast<long long>(f.publishedVerified),
                     static_cast<long long>(f.resumedPublished), static_cast<long long>(f.resumedVerified),
                     static_cast<long long>(f.resumeRefused));
        std::fclose(out);
      }
      std::fflush(nullptr);
      ::_exit(HasFailure() ? 1 : 0);
    }
    workers.emplace_back(figures, pid);
  }
  Figures sum;
  for (const auto& [figures, pid] : workers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << figures << ": not every point held (the failure is reported above)";
    long long v[8] = {};
    FILE* in = std::fopen(figures.c_str(), "r");
    ASSERT_NE(in, nullptr) << figures;
    const int got = std::fscanf(in, "%lld %lld %lld %lld %lld %lld %lld %lld", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                &v[6], &v[7]);
    std::fclose(in);
    ASSERT_EQ(got, 8) << figures;
    sum.enumerated += v[0];
    sum.noEffect += v[1];
    sum.refused += v[2];
    sum.published += v[3];
    sum.publishedVerified += v[4];
    sum.resumedPublished += v[5];
    sum.resumedVerified += v[6];
    sum.resumeRefused += v[7];
  }
  std::printf(
      "%s: %lld source reads; %lld faulty runs (a bit flip and an EIO at each read; %lld flips fell on an "
      "end-of-file read and changed nothing): %lld refused, %lld published, %lld of them verified by other tools; "
      "after a refusal, resumed without the fault: %lld published (%lld verified), %lld refused\n",
      isPrivate ? "PRIVATE" : "STANDARD", static_cast<long long>(N), static_cast<long long>(sum.enumerated),
      static_cast<long long>(sum.noEffect), static_cast<long long>(sum.refused), static_cast<long long>(sum.published),
      static_cast<long long>(sum.publishedVerified), static_cast<long long>(sum.resumedPublished),
      static_cast<long long>(sum.resumedVerified), static_cast<long long>(sum.resumeRefused));
  EXPECT_EQ(sum.enumerated, 2 * N);
  EXPECT_EQ(sum.published, sum.publishedVerified);
  EXPECT_EQ(sum.resumedPublished, sum.resumedVerified);
  // A fault that changed or failed a read never goes unnoticed.
  EXPECT_EQ(sum.published, sum.noEffect);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadFaultTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Private" : "Standard"; });

}  // namespace
}  // namespace velloran
