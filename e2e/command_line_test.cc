// The command line of the built main program: every switch, its output
// streams and its exit status, run as a real process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/format.h"
#include "base/posix/process.h"
#include "create/recovery_programs.h"
#include "e2e/program_testing.h"
#include "testing/file_test_support.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::RunProgram;
using testing_support::ReadFile;

// Runs the built program as a child process and compares its exit status and both output streams
// with exact texts. RunProgram serves the cases that need only arguments and environment.
// RunCapture starts another command line, such as a shell or a copy of the program, and
// Process::Start is used where the test must act while the child is still running. The statuses
// told apart are 0 for success, 1 for a task that failed, 2 for a usage error and 128 plus the
// number for a handled signal. The tests share only the usage text, so they can run in any order.
const std::string kUsage =
    "Spustite VELLORAN bez argumentov, s --version, --font-license alebo --export-recovery-programs "
    "NOVÝ_PRIEČINOK.\n";

TEST(CommandLineTest, SwitchesOutputsAndStatuses) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  // A switch is accepted only with its exact spelling and its exact number of arguments: a stray
  // word before or after it gives status 2 and nothing on standard output. A single empty argument
  // is still an argument, so it is a usage error and does not count as a start without arguments.
  const Case cases[] = {
      {{"--version"}, 0, "VELLORAN 0.9.0\n", ""},
      {{"--version", "x"}, 2, "", kUsage},
      {{"x", "--version"}, 2, "", kUsage},
      {{"--VERSION"}, 2, "", kUsage},
      {{"--font-license", "--version"}, 2, "", kUsage},
      {{"--export-recovery-programs"}, 2, "", kUsage},
      {{"--export-recovery-programs", "/tmp/a", "/tmp/b"}, 2, "", kUsage},
      {{"--diagnose"}, 2, "", kUsage},
      {{""}, 2, "", kUsage},
  };
  for (const Case& c : cases) {
    // Several cases begin with the same word, so the count tells them apart, as in "--version (1
    // args)" and "--version (2 args)".
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0] + " (" + std::to_string(c.args.size()) + " args)");
    RunOutput run = RunProgram(c.args);
    EXPECT_EQ(run.status.code, c.code);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(CommandLineTest, FontLicenseIsPrintedByteForByte) {
  RunOutput run = RunProgram({"--font-license"});
  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(run.err, "");
  // The expected text comes from the installed Liberation fonts package, so that package must be
  // present on the machine running the test.
  std::string want = ReadFile("/usr/share/doc/fonts-liberation2/copyright");
  // Without this check a missing or empty file could match a program that printed nothing.
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(run.out.size(), want.size());
  // Compared as a plain condition, so that a mismatch does not dump the whole licence into the
  // test log; the size check before it gives the first hint.
  EXPECT_TRUE(run.out == want);
}

TEST(CommandLineTest, OutputThatCannotBeWrittenIsAFailure) {
  for (const char* sw : {"--version", "--font-license"}) {
    SCOPED_TRACE(sw);
    // Every write to /dev/full fails with "no space left on device". The shell takes the words
    // after the script as $0 and $1, here the program and the switch, and exec replaces the shell
    // with the program. Only standard output is redirected, so the error text is still captured.
    Result<RunOutput> run =
        RunCapture({"/bin/sh", "-c", "exec \"$0\" \"$1\" > /dev/full", VELLORAN_PROGRAM, sw}, "");
    ASSERT_THAT(run, IsOk());
    EXPECT_EQ(run->status.code, 1);
    EXPECT_EQ(run->err,
              "Na disku s \"/dev/stdout\" nie je dosť miesta. Uvoľnite miesto alebo zvoľte iný priečinok a "
              "pokračujte.\nwrite /dev/stdout: no space left on device\n");
  }
}

// Both tasks are dispatched rather than refused as a usage error; each
// reports its own failure with status 1 (here without a usable archive or
// a distribution beside the program). The check names its own arguments.
TEST(CommandLineTest, TasksWithArgumentsReachTheirTask) {
  const std::string checkUsage = "Použitie: --check-archive NOVY_PROTOKOL.json REFERENCIA.json|- DISK [DISK…]\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;  // empty: any message but the usage text
  };
  // The first argument alone selects the task: "--version" after "--check-archive" is counted as
  // one of the check's arguments and does not print the version.
  const Case cases[] = {
      {{"--check-archive"}, checkUsage},
      {{"--check-archive", "a.json", "-"}, checkUsage},
      {{"--check-archive", "--version"}, checkUsage},
      {{"--export-recovery-programs", "/nonexistent-parent/new"},
       "Chýba úplná distribúcia s programami pre Windows aj Linux. Na tvorbu použite distribuované zostavenie "
       "VELLORAN; obnova funguje aj bez tejto súčasti\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " (" + std::to_string(c.args.size()) + " args)");
    // Both variables are set for the run, so that the result does not depend on a distribution
    // configured in the tester's own environment.
    RunOutput run = RunProgram(c.args, {"VELLORAN_PROGRAM_DIR=", "VELLORAN_ORIGIN="});
    EXPECT_EQ(run.status.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, kUsage);
    if (!c.err.empty()) {
      EXPECT_EQ(run.err, c.err);
    }
    EXPECT_TRUE(!run.err.empty() && run.err.back() == '\n') << run.err;
  }
}

// The program started as PROGRAM/VELLORAN-Linux.run of a disc folder finds
// the distribution at the disc's root through its own path and exports it;
// the exported program still runs. A second export into the same folder is
// refused and changes nothing.
TEST(CommandLineTest, ExportRecoveryProgramsFromADisc) {
  testing_support::TempDir tmp;
  const std::string disc = tmp / "disc";
  // Parents come before their subfolders, because mkdir creates one level at a time.
  for (const char* folder : {"disc", "disc/PROGRAM", "disc/TOOLS", "disc/LICENSES"}) {
    ASSERT_EQ(::mkdir((tmp / folder).c_str(), 0700), 0);
  }
  const std::string linuxProgram = "PROGRAM/VELLORAN-Linux.run";
  std::filesystem::copy_file(VELLORAN_PROGRAM, disc + "/" + linuxProgram);
  std::filesystem::permissions(disc + "/" + linuxProgram, std::filesystem::perms::owner_all);
  const std::vector<std::pair<std::string, std::string>> files = {
      {linuxProgram, ReadFile(VELLORAN_PROGRAM)},
      {"PROGRAM/VELLORAN-Windows.exe", "MZ"},
      {"TOOLS/age-linux", "age"},
      {"LICENSES/age.txt", "licence"},
  };
  for (const auto& [name, content] : files) {
    if (name != linuxProgram) testing_support::WriteFile(disc + "/" + name, content);
  }
  const std::vector<std::string> env = testing_support::Environment({"VELLORAN_PROGRAM_DIR=", "VELLORAN_ORIGIN="});

  const std::string out = tmp / "export";
  // The copy on the disc is started, not the built program, because the location of the running
  // file is what leads to the distribution.
  Result<RunOutput> run = RunCapture({disc + "/" + linuxProgram, "--export-recovery-programs", out}, "", env);
  ASSERT_THAT(run, IsOk());
  EXPECT_EQ(run->status.code, 0) << run->err;
  EXPECT_EQ(run->out, "Programy, nástroje, licencie a dostupné zdroje boli exportované.\n");
  EXPECT_EQ(run->err, "");
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(ReadFile(out + "/" + name) == content);
    struct stat st{};
    ASSERT_EQ(::stat((out + "/" + name).c_str(), &st), 0);
    // Only the Linux programs may be executable after the export: VELLORAN-Linux.run and age-linux
    // get 0700, while VELLORAN-Windows.exe and age.txt get 0600.
    const bool executable = name.ends_with(".run") || name.ends_with("age-linux");
    EXPECT_EQ(st.st_mode & 07777, executable ? 0700u : 0600u);
  }
  // Seven entries are the three folders PROGRAM, TOOLS and LICENSES and the four files, so
  // anything extra left in the export fails the test.
  EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(out),
                          std::filesystem::recursive_directory_iterator()),
            7);
  run = RunCapture({out + "/" + linuxProgram, "--version"}, "", env);
  ASSERT_THAT(run, IsOk());
  EXPECT_EQ(run->out, "VELLORAN 0.9.0\n");

  run = RunCapture({disc + "/" + linuxProgram, "--export-recovery-programs", out}, "", env);
  ASSERT_THAT(run, IsOk());
  EXPECT_EQ(run->status.code, 1);
  EXPECT_EQ(run->out, "");
  EXPECT_EQ(run->err, "Položka " + Quote(out) +
                          " už existuje a program ju neprepíše. Presuňte existujúcu položku inam alebo zvoľte iný "
                          "cieľ a pokračujte.\nmkdir " + out + ": file exists\n");
}

// SIGINT, SIGTERM or SIGHUP while the export copies a large file: the
// export stops, removes the folder it made and ends with 128 + the signal's
// number; nothing is left in TMPDIR.
TEST(CommandLineTest, SignalDuringExportRemovesWhatItMade) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    testing_support::TempDir tmp;
    const std::string dist = tmp / "dist", tmpdir = tmp / "tmp";
    for (const std::string& d : {dist, dist + "/PROGRAM", dist + "/LICENSES", tmpdir}) {
      ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    }
    // Short placeholder contents are enough, because these files are only copied and not started.
    testing_support::WriteFile(dist + "/PROGRAM/VELLORAN-Linux.run", "#!/bin/sh\n");
    testing_support::WriteFile(dist + "/PROGRAM/VELLORAN-Windows.exe", "MZ");
    // A sparse file of 4 GiB keeps the copy busy long enough for the signal.
    const std::string big = dist + "/LICENSES/velky.txt";
    testing_support::WriteFile(big, "x");
    // The shift is done in 64 bits, since 4 << 30 is 2^32 and does not fit a 32-bit int.
    ASSERT_EQ(::truncate(big.c_str(), int64_t{4} << 30), 0);

    const std::string out = tmp / "export";
    ProcessSpec spec;
    spec.argv = {VELLORAN_PROGRAM, "--export-recovery-programs", out};
    spec.env = testing_support::Environment({"VELLORAN_PROGRAM_DIR=" + dist, "TMPDIR=" + tmpdir});
    spec.captureStdout = true;
    spec.captureStderr = true;
    // Started without waiting, because the signal has to arrive while the copy is running.
    Result<Process> exporting = Process::Start(std::move(spec));
    ASSERT_THAT(exporting, IsOk());
    // The copy is built under a marked name beside the export folder.
    const auto building = [&] {
      std::vector<std::string> found;
      for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
        if (e.path().filename().string().starts_with(kExportTempPrefix)) found.push_back(e.path().string());
      }
      return found;
    };
    bool copying = false;
    // Polls every 5 ms, at most 1000 times, so it gives up after about five seconds. The large
    // file appearing in the marked folder shows that the copy has begun; a signal sent earlier
    // might not leave anything to remove.
    for (int i = 0; i < 1000 && !copying; ++i) {
      ::usleep(5000);
      for (const std::string& folder : building()) {
        copying = copying || ::access((folder + "/LICENSES/velky.txt").c_str(), F_OK) == 0;
      }
    }
    ASSERT_TRUE(copying) << "the copy did not begin";
    EXPECT_NE(::access(out.c_str(), F_OK), 0) << "the final name appeared before the copy was complete";
    exporting->Signal(signal);
    Result<ExitStatus> status = exporting->Wait();
    ASSERT_THAT(status, IsOk());
    // On Linux this is 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP. A child killed by the
    // signal's default action would not have exited with a code of its own.
    EXPECT_EQ(status->code, 128 + signal) << status->Text() << "\n" << exporting->capturedStderr();
    EXPECT_EQ(exporting->capturedStdout(), "");
    // sigabbrev_np gives the name without its prefix, "INT" for SIGINT, so the format adds "SIG".
    EXPECT_EQ(exporting->capturedStderr(), Sprintf("Prerušené signálom SIG%s.\n", sigabbrev_np(signal)));
    EXPECT_NE(::access(out.c_str(), F_OK), 0) << "the export folder stayed";
    EXPECT_TRUE(building().empty()) << "the folder the export was built in stayed";
    EXPECT_TRUE(std::filesystem::is_empty(tmpdir));
  }
}

TEST(CommandLineTest, DesktopProgramWithoutZenityFails) {
  // A writable array, because mkdtemp replaces the six X characters in place.
  char pattern[] = "/tmp/velloran-cli-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  std::string tmp = pattern;
  // An empty PATH folder: neither Zenity nor anything else can be found.
  RunOutput run = RunProgram({}, {"PATH=" + tmp, "TMPDIR=" + tmp});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Chýba rozhranie Zenity. V Linux Minte nainštalujte balík zenity\n");
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  std::filesystem::remove_all(tmp);
}

}  // namespace
}  // namespace velloran
