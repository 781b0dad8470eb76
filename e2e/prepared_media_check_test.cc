// The command-line check of the built main program over what the media
// preparation made: every disc folder of a prepared two-set output, checked
// against the pre-write reference written beside them, matches; as folder
// copies are never a physical check, the outcome is a diagnostic pass with
// exit status 2.
#include <gtest/gtest.h>

#include <filesystem>

#include "create/media_preparation.h"
#include "create/media_testing.h"
#include "e2e/program_testing.h"
#include "testing/file_test_support.h"
#include "verify/prewrite_reference.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::RunProgram;
using testing_support::ReadFile;
using testing_support::TempDir;

TEST(PreparedMediaCheck, EveryDiscOfBothSetsMatchesTheReference) {
  TempDir tmp;
  const std::string out = tmp / "out";
  JobManifest m = mediatest::FillerJob(out, {4000, 5000, 6000}, true);
  CreationOptions o;
  o.medium = "bd25";
  o.sets = 2;
  std::filesystem::create_directories(tmp / "dist");
  o.programs = mediatest::WriteDistribution(tmp / "dist");
  o.testCapacity = (DiscOverhead(m, o).value() + 8000) * 100 / 99;
  auto prepared = PrepareMedia(Context::Background(), SystemStorage(), out, m, {}, o);
  ASSERT_THAT(prepared, IsOk());
  ASSERT_EQ(m.discs.size(), 3u);

  std::vector<std::string> args = {"--check-archive", tmp / "protokol.json", out + "/predzapisova-referencia.json"};
  for (int64_t set = 1; set <= 2; ++set) {
    for (const DiscInfo& d : m.discs) args.push_back(PreparedDiscDir(out, m, set, d.index).value());
  }
  RunOutput run = RunProgram(args);
  EXPECT_EQ(run.status.code, 2) << run.err;
  EXPECT_EQ(run.out, "Kontrola: diagnostic_pass · výsledok: protokol.json\n");
  EXPECT_NE(ReadFile(tmp / "protokol.json").find("\"outcome\": \"diagnostic_pass\""), std::string::npos);
}

}  // namespace
}  // namespace velloran
