// TOOLS/age-linux of the recovery distribution, as scripts/distribution/
// build-age-linux.sh builds it from Debian's Go sources: a static program
// that decrypts the PRIVATE packages of this program's writer with the
// password typed on its terminal, refuses a wrong one, and whose output GNU
// tar extracts to the sources. The path of the built tool comes in
// VELLORAN_AGE_LINUX.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/posix/process.h"
#include "create/source_plan.h"
#include "package/package_plan_testing.h"
#include "testing/pty_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::TempDir;

std::string AgeLinux() {
  const char* path = std::getenv("VELLORAN_AGE_LINUX");
  return path != nullptr ? path : "";
}

TEST(AgeLinux, IsAStaticProgramThatNamesItsVersion) {
  ASSERT_TRUE(std::filesystem::exists(AgeLinux())) << "VELLORAN_AGE_LINUX: " << AgeLinux();
  Result<RunOutput> kind = RunCapture({"file", "-b", AgeLinux()}, "");
  ASSERT_THAT(kind, IsOk());
  EXPECT_NE(kind->out.find("statically linked"), std::string::npos) << kind->out;
  Result<RunOutput> version = RunCapture({AgeLinux(), "--version"}, "");
  ASSERT_THAT(version, IsOk());
  EXPECT_EQ(version->status.code, 0);
  EXPECT_EQ(version->out.rfind("v", 0), 0u) << version->out;
}

TEST(AgeLinux, DecryptsPrivatePackagesWithTheTypedPassword) {
  ASSERT_TRUE(std::filesystem::exists(AgeLinux())) << "VELLORAN_AGE_LINUX: " << AgeLinux();
  TempDir tmp;
  testing_support::MakeTree(tmp / "src", testing_support::VariedTree());
  auto plan = ScanSources(Context::Background(), {tmp / "src/koreň", tmp / "src/samostatný.txt"}, "", nullptr);
  ASSERT_THAT(plan, IsOk());
  SourcePlan sources = std::move(*plan);
  for (const char* dir : {"out", "plain", "tree"}) std::filesystem::create_directory(tmp / dir);
  auto a = testing_support::WriteArchive(sources, true, 100000, tmp / "out");
  ASSERT_THAT(a, IsOk());
  ASSERT_GE(a->paths.size(), 2u);

  // A wrong password is refused and leaves no plaintext.
  const std::string wrong = tmp / "plain/wrong.tar";
  testing_support::PtyRun refused = testing_support::RunOnPty({AgeLinux(), "-d", "-o", wrong, a->paths[0]}, {"nesprávne heslo"});
  EXPECT_NE(refused.exitCode, 0) << refused.terminal;
  EXPECT_NE(refused.terminal.find("incorrect passphrase"), std::string::npos) << refused.terminal;
  EXPECT_FALSE(std::filesystem::exists(wrong) && std::filesystem::file_size(wrong) > 0);

  for (size_t k = 0; k < a->paths.size(); ++k) {
    SCOPED_TRACE(a->paths[k]);
    const std::string tarPath = tmp / ("plain/" + std::to_string(k) + ".tar");
    testing_support::PtyRun run = testing_support::RunOnPty({AgeLinux(), "-d", "-o", tarPath, a->paths[k]}, {testing_support::kPassword});
    ASSERT_EQ(run.exitCode, 0) << run.terminal;
    Result<RunOutput> tar =
        RunCapture({"tar", "--warning=no-timestamp", "-xf", tarPath, "-C", tmp / "tree"}, "");
    ASSERT_THAT(tar, IsOk());
    EXPECT_EQ(tar->status.code, 0) << tar->err;
    EXPECT_EQ(tar->err, "");
  }
  EXPECT_EQ(testing_support::ExtractedContents(*a, tmp / "tree"), testing_support::SourceContents(sources));
  sources.Close();
}

}  // namespace
}  // namespace velloran
