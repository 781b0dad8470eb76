// The command-line check of the built main program, run as a process over
// prepared disc folders: the printed line, the saved protocol and the exit
// statuses of a check that is not a full pass and of a refused check.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/posix/process.h"
#include "e2e/program_testing.h"
#include "testing/file_test_support.h"
#include "verify/disc_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::RunProgram;
using testing_support::ReadFile;
using testing_support::TempDir;

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

class CheckArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ArchiveSpec spec;
    spec.sets = 2;
    auto a = testing_support::PrepareArchive(tmp_.path(), spec);
    ASSERT_THAT(a, IsOk());
    out_ = a->output;
  }
  TempDir tmp_;
  std::string out_;
};

// Folder copies that all pass are a diagnostic pass, not a verified set:
// the protocol is saved and the status is 2.
TEST_F(CheckArchiveTest, FolderCopiesAreSavedWithStatusTwo) {
  const std::string protocol = tmp_.path() + "/protokol.json";
  RunOutput run = RunProgram({"--check-archive", protocol, out_ + "/predzapisova-referencia.json", out_ + "/disk01",
                              out_ + "/disk02", out_ + "/sada02/disk01", out_ + "/sada02/disk02"});
  EXPECT_EQ(run.status.code, 2);
  EXPECT_EQ(run.out, "Kontrola: diagnostic_pass · výsledok: protokol.json\n");
  EXPECT_EQ(run.err,
            "Výsledok kontroly: diagnostic_pass. Protokol bol uložený; nejde o úspešnú fyzickú kontrolu.\n");
  EXPECT_NE(ReadFile(protocol).find("\"outcome\": \"diagnostic_pass\""), std::string::npos);

  // Without a reference, one disc of two sets: incomplete.
  const std::string partial = tmp_.path() + "/partial.json";
  run = RunProgram({"--check-archive", partial, "-", out_ + "/disk01"});
  EXPECT_EQ(run.status.code, 2);
  EXPECT_EQ(run.out, "Kontrola: incomplete · výsledok: partial.json\n");
  EXPECT_TRUE(Exists(partial));

  // A protocol path ending in "/" names the file written without it.
  run = RunProgram({"--check-archive", tmp_.path() + "/novy/", "-", out_ + "/disk01"});
  EXPECT_EQ(run.status.code, 2);
  EXPECT_EQ(run.out, "Kontrola: incomplete · výsledok: novy\n");
  EXPECT_NE(ReadFile(tmp_.path() + "/novy").find("\"outcome\": \"incomplete\""), std::string::npos);
}

TEST_F(CheckArchiveTest, RefusedChecksWriteNoProtocolAndExitOne) {
  const std::string protocol = tmp_.path() + "/p.json";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"reference on the checked disc",
       {protocol, out_ + "/predzapisova-referencia.json", out_},
       "Predzápisová referencia musí byť mimo kontrolovaného média/priečinka\n"},
      {"protocol on the checked disc",
       {out_ + "/disk01/p.json", out_ + "/predzapisova-referencia.json", out_ + "/disk01"},
       "Výsledok uložte mimo kontrolovaného média, napríklad na pracovný USB kľúč\n"},
      {"missing reference", {protocol, tmp_.path() + "/none.json", out_ + "/disk01"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--check-archive");
    RunOutput run = RunProgram(args);
    EXPECT_EQ(run.status.code, 1);
    EXPECT_EQ(run.out, "");
    if (!c.err.empty()) {
      EXPECT_EQ(run.err, c.err);
    }
    EXPECT_FALSE(run.err.empty());
    EXPECT_FALSE(Exists(protocol));
    EXPECT_FALSE(Exists(out_ + "/disk01/p.json"));
  }
}

}  // namespace
}  // namespace velloran
