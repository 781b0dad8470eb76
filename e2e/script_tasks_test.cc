// The tasks for scripts of the built main program, run as real processes:
// --create of STANDARD and PRIVATE archives whose disc folders pass
// sha256sum -c and whose packages GNU tar (after age for PRIVATE) extracts,
// --restore of them, names that would change refused without
// --accept-renames, usage errors, passwords read from standard input, and a
// creation ended by SIGINT that --resume finishes.
//
// PRIVATE archives are made with the test build's low scrypt work factor
// (shell/test_settings.h); the recovery programs are a small stand-in
// distribution found through VELLORAN_PROGRAM_DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/posix/process.h"
#include "create/creation_testing.h"
#include "e2e/program_testing.h"
#include "testing/file_test_support.h"
#include "testing/pty_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

namespace fs = std::filesystem;
using testing_support::ListTree;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kPassword = "správne heslo 42";
const std::string kUsage =
    "Spustite VELLORAN bez argumentov, s --version, --font-license alebo --export-recovery-programs "
    "NOVÝ_PRIEČINOK.\n";

using creationtest::Bytes;

class ScriptTasksTest : public ::testing::Test {
 protected:
  ScriptTasksTest() {
    for (const char* d : {"dist", "dist/PROGRAM", "dist/LICENSES", "src", "src/Dokumenty", "src/Dokumenty/Zmluvy",
                          "out", "obnova"}) {
      ::mkdir((tmp_ / d).c_str(), 0700);
    }
    WriteFile(tmp_ / "dist/PROGRAM/VELLORAN-Windows.exe", "MZ stand-in");
    WriteFile(tmp_ / "dist/PROGRAM/VELLORAN-Linux.run", "#!/bin/sh\n");
    WriteFile(tmp_ / "dist/LICENSES/LICENSE.txt", "licence\n");
    WriteFile(tmp_ / "src/Dokumenty/správa.txt", "Ročná správa\n");
    WriteFile(tmp_ / "src/Dokumenty/Zmluvy/zmluva.bin", Bytes(70'000, 1));
    WriteFile(tmp_ / "src/samostatný.txt", "jeden súbor\n");
  }

  std::vector<std::string> Env() const {
    return {"VELLORAN_PROGRAM_DIR=" + (tmp_ / "dist"), "VELLORAN_ORIGIN=", "VELLORAN_TEST_SCRYPT_WORK_FACTOR=10",
            "TMPDIR=" + tmp_.path()};
  }

  // The program with `args` and `input` on its standard input.
  RunOutput Run(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), VELLORAN_PROGRAM);
    Result<RunOutput> run = RunCapture(args, input, testing_support::Environment(Env()));
    EXPECT_THAT(run, IsOk());
    return run ? *run : RunOutput{};
  }

  // The selection: a folder and a file beside it.
  std::vector<std::string> Sources() const { return {tmp_ / "src/Dokumenty", tmp_ / "src/samostatný.txt"}; }

  // The restored tree as the selection looks on disk.
  std::map<std::string, std::string> SelectionTree() const {
    std::map<std::string, std::string> tree;
    for (const auto& [path, content] : ListTree(tmp_ / "src/Dokumenty")) tree["Dokumenty/" + path] = content;
    tree["Dokumenty"] = "dir";
    tree["samostatný.txt"] = ReadFile(tmp_ / "src/samostatný.txt");
    return tree;
  }

  // Every disc folder below `published` (the folders holding SHA256SUMS.txt).
  static std::vector<std::string> DiscFolders(const std::string& published) {
    std::vector<std::string> discs;
    for (const auto& e : fs::recursive_directory_iterator(published)) {
      if (e.path().filename() == "SHA256SUMS.txt") discs.push_back(e.path().parent_path().string());
    }
    std::sort(discs.begin(), discs.end());
    return discs;
  }

  // sha256sum -c in every disc folder, and the packages of the first disc
  // extracted by GNU tar (through age -d with the password typed on its
  // terminal for PRIVATE) into `into`.
  static void CheckWithIndependentTools(const std::string& published, bool isPrivate, const std::string& into) {
    const std::vector<std::string> discs = DiscFolders(published);
    ASSERT_FALSE(discs.empty());
    for (const std::string& disc : discs) {
      SCOPED_TRACE(disc);
      Result<RunOutput> sums = RunCapture({"/bin/sh", "-c", "cd \"$0\" && exec sha256sum -c --strict SHA256SUMS.txt", disc}, "");
      ASSERT_THAT(sums, IsOk());
      EXPECT_EQ(sums->status.code, 0) << sums->out << sums->err;
      EXPECT_NE(sums->out.find("ARCHIV/archive-000000001.tar"), std::string::npos) << sums->out;
    }
    ::mkdir(into.c_str(), 0700);
    const std::string package = discs[0] + "/ARCHIV/archive-000000001.tar" + (isPrivate ? ".age" : "");
    std::string tarFile = package;
    if (isPrivate) {
      tarFile = into + ".tar";
      testing_support::PtyRun age = testing_support::RunOnPty({"age", "-d", "-o", tarFile, package}, {kPassword});
      ASSERT_EQ(age.exitCode, 0) << age.terminal;
    }
    Result<RunOutput> tar = RunCapture({"tar", "--warning=no-timestamp", "-xf", tarFile, "-C", into}, "");
    ASSERT_THAT(tar, IsOk());
    EXPECT_EQ(tar->status.code, 0) << tar->err;
  }

  TempDir tmp_;
};

// STANDARD in two sets on DVD with the current folder as the default place
// of the work folder, PRIVATE on the default medium in a folder given by
// --work-folder: each published with its export, checked by sha256sum, GNU
// tar and age, and restored by --restore from its first disc.
TEST_F(ScriptTasksTest, CreatesArchivesThatIndependentToolsReadAndRestoresThem) {
  for (const bool isPrivate : {false, true}) {
    SCOPED_TRACE(isPrivate ? "PRIVATE" : "STANDARD");
    const std::string out = tmp_ / (isPrivate ? "out/private" : "out/standard");
    ::mkdir(out.c_str(), 0700);
    RunOutput created;
    if (isPrivate) {
      std::vector<std::string> args = {"--create", "--private", "--work-folder", out};
      for (const std::string& s : Sources()) args.push_back(s);
      created = Run(args, kPassword + "\n" + kPassword + "\n");
    } else {
      std::vector<std::string> args = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", out, VELLORAN_PROGRAM,
                                       "--create", "--medium", "dvd", "--sets", "2"};
      for (const std::string& s : Sources()) args.push_back(s);
      Result<RunOutput> run = RunCapture(args, "", testing_support::Environment(Env()));
      ASSERT_THAT(run, IsOk());
      created = *run;
    }
    const std::string published = out + "/VELLORAN";
    ASSERT_EQ(created.status.code, 0) << created.err;
    EXPECT_EQ(created.out, published + "\n");
    // Standard error is no terminal here: no progress lines.
    EXPECT_EQ(created.err, "");
    EXPECT_EQ(testing_support::EntryNames(out), std::vector<std::string>{"VELLORAN"}) << "a work folder stayed";
    EXPECT_TRUE(fs::is_regular_file(published + "/vysledok-pripravy.json"));
    EXPECT_TRUE(fs::is_regular_file(published + "/predzapisova-referencia.json"));
    EXPECT_EQ(DiscFolders(published).size(), isPrivate ? 1u : 2u);

    const std::string extracted = tmp_ / (isPrivate ? "tar-private" : "tar-standard");
    ASSERT_NO_FATAL_FAILURE(CheckWithIndependentTools(published, isPrivate, extracted));
    EXPECT_EQ(ReadFile(extracted + "/Dokumenty/Zmluvy/zmluva.bin"), Bytes(70'000, 1));
    EXPECT_EQ(ReadFile(extracted + "/samostatný.txt"), "jeden súbor\n");

    const std::string target = tmp_ / (isPrivate ? "obnova/private" : "obnova/standard");
    ::mkdir(target.c_str(), 0700);
    RunOutput restored =
        Run({"--restore", DiscFolders(published)[0], "--target", target}, isPrivate ? kPassword + "\n" : "");
    ASSERT_EQ(restored.status.code, 0) << restored.err;
    const std::vector<std::string> made = testing_support::EntryNames(target);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0].starts_with("Velloran-obnova-")) << made[0];
    EXPECT_EQ(restored.out, target + "/" + made[0] + "\n");
    EXPECT_NE(restored.err.find("Obnova je dokončená"), std::string::npos) << restored.err;
    EXPECT_EQ(ListTree(target + "/" + made[0]), SelectionTree());
  }
}

// A package whose disc is missing: the restore asks for the disc on
// standard input and ends with nothing published when the input ends;
// --skip-missing skips the package and publishes a partial restore with
// status 2.
TEST_F(ScriptTasksTest, MissingDiscIsAskedForOrSkipped) {
  RunOutput created = Run({"--create", "--medium", "dvd", "--work-folder", tmp_ / "out", tmp_ / "src/Dokumenty"});
  ASSERT_EQ(created.status.code, 0) << created.err;
  const std::string disc = DiscFolders(tmp_ / "out/VELLORAN")[0];
  fs::remove(disc + "/ARCHIV/archive-000000001.tar");

  RunOutput asked = Run({"--restore", disc, "--target", tmp_ / "obnova"}, "");
  EXPECT_EQ(asked.status.code, 1);
  EXPECT_EQ(asked.out, "");
  EXPECT_NE(asked.err.find("Na pokračovanie obnovy vložte disk VELLORAN 1/1."), std::string::npos) << asked.err;
  EXPECT_NE(asked.err.find("Obnova bola zrušená. Nič sa neuložilo."), std::string::npos) << asked.err;
  EXPECT_TRUE(fs::is_empty(tmp_ / "obnova"));

  RunOutput skipped = Run({"--restore", disc, "--skip-missing", "--target", tmp_ / "obnova"});
  EXPECT_EQ(skipped.status.code, 2) << skipped.err;
  EXPECT_NE(skipped.err.find("Obnova je čiastočná"), std::string::npos) << skipped.err;
  EXPECT_TRUE(skipped.out.starts_with(tmp_ / "obnova/Velloran-ciastocna-obnova-")) << skipped.out;
  EXPECT_EQ(testing_support::EntryNames(tmp_ / "obnova").size(), 1u);
}

// A package spoiled on a disc with repair data: the restore asks whether to
// repair it and restores everything from the repaired copy on "opraviť";
// with the end of input it leaves the package out; --repair-damaged
// repairs without asking, also beside --skip-missing.
TEST_F(ScriptTasksTest, DamagedPackageIsRepairedWhenTheOperatorAgrees) {
  RunOutput created =
      Run({"--create", "--medium", "dvd", "--repair", "10", "--work-folder", tmp_ / "out", tmp_ / "src/Dokumenty"});
  ASSERT_EQ(created.status.code, 0) << created.err;
  const std::string disc = DiscFolders(tmp_ / "out/VELLORAN")[0];
  const std::string package = disc + "/ARCHIV/archive-000000001.tar";
  std::string bytes = ReadFile(package);
  bytes[bytes.size() / 2] ^= 0x40;
  fs::permissions(package, fs::perms::owner_write, fs::perm_options::add);
  WriteFile(package, bytes);
  std::map<std::string, std::string> expected;
  for (const auto& [path, content] : SelectionTree()) {
    if (path.starts_with("Dokumenty")) expected[path] = content;
  }

  struct Case {
    std::vector<std::string> extra;
    std::string input;
    int status;
  } cases[] = {{{}, "opraviť\n", 0}, {{}, "", 2}, {{"--skip-missing", "--repair-damaged"}, "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + (c.extra.empty() ? "" : c.extra[0]));
    const std::string target = tmp_ / ("obnova/" + std::to_string(c.status) + c.input.substr(0, 1) +
                                       std::to_string(c.extra.size()));
    ::mkdir(target.c_str(), 0700);
    std::vector<std::string> args = {"--restore", disc, "--target", target};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunOutput restored = Run(args, c.input);
    EXPECT_EQ(restored.status.code, c.status) << restored.err;
    EXPECT_NE(restored.err.find("Balík archive-000000001.tar z disku 1 sa nedá prečítať: SHA-256 nesúhlasí"),
              std::string::npos)
        << restored.err;
    const std::vector<std::string> made = testing_support::EntryNames(target);
    ASSERT_EQ(made.size(), 1u);
    if (c.status == 0) {
      EXPECT_EQ(ListTree(target + "/" + made[0]), expected);
      EXPECT_NE(restored.err.find("Balík 1 (disk 1): balík bol na disku poškodený"), std::string::npos)
          << restored.err;
    } else {
      EXPECT_TRUE(made[0].starts_with("Velloran-ciastocna-obnova-")) << made[0];
    }
  }
  EXPECT_EQ(ReadFile(package), bytes) << "the disc is only read";
}

// Names that Windows or Linux could not restore are listed and refused
// with status 2 before anything is written; --accept-renames creates the
// archive under the changed names.
TEST_F(ScriptTasksTest, ChangedNamesNeedAcceptRenames) {
  ::mkdir((tmp_ / "src/Mená").c_str(), 0700);
  WriteFile(tmp_ / "src/Mená/a:b.txt", "dvojbodka\n");
  RunOutput refused = Run({"--create", "--work-folder", tmp_ / "out", tmp_ / "src/Mená"});
  EXPECT_EQ(refused.status.code, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("\"Mená/a:b.txt\" → \"Mená/a_b.txt\""), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--accept-renames"), std::string::npos) << refused.err;
  EXPECT_TRUE(fs::is_empty(tmp_ / "out"));

  RunOutput accepted = Run({"--create", "--accept-renames", "--work-folder", tmp_ / "out", tmp_ / "src/Mená"});
  ASSERT_EQ(accepted.status.code, 0) << accepted.err;
  EXPECT_EQ(accepted.out, tmp_ / "out/VELLORAN\n");
}

TEST_F(ScriptTasksTest, UsageErrorsEndWithStatus2) {
  const std::vector<std::vector<std::string>> cases = {
      {"--create"},
      {"--create", "--medium", "cd", "x"},
      {"--create", "--medium", "--sets", "2", "x"},
      {"--create", "--sets", "3", "x"},
      {"--create", "--private", "--private", "x"},
      {"--create", "--password", "x"},
      {"--create", "--work-folder"},
      {"--resume"},
      {"--resume", "a", "b"},
      {"--restore", "x"},
      {"--restore", "--target", "t"},
      {"--restore", "x", "y", "--target", "t"},
      {"--restore", "x", "--target"},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string joined;
    for (const std::string& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    RunOutput run = Run(args);
    EXPECT_EQ(run.status.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Použitie:\n"), std::string::npos) << run.err;
  }
  EXPECT_TRUE(fs::is_empty(tmp_ / "out"));
  RunOutput help = Run({"--help"});
  EXPECT_EQ(help.status.code, 0);
  EXPECT_EQ(help.err, "");
  for (const char* form : {"--create [--private]", "--resume PRACOVNÝ_PRIEČINOK", "--restore ARCHÍV --target CIEĽ"}) {
    EXPECT_NE(help.out.find(form), std::string::npos) << form;
  }
  RunOutput helpWithMore = Run({"--help", "x"});
  EXPECT_EQ(helpWithMore.status.code, 2);
  EXPECT_EQ(helpWithMore.err, kUsage);
}

// The password of a new PRIVATE archive comes twice from standard input;
// two different ones or none end the creation before it writes anything.
TEST_F(ScriptTasksTest, PrivatePasswordIsTypedTwice) {
  struct Case {
    std::string input, error;
  };
  const Case cases[] = {
      {kPassword + "\niné heslo\n", "Heslá musia byť rovnaké a nesmú byť prázdne\n"},
      {"", "Chýba heslo na štandardnom vstupe\n"},
      {kPassword + "\n", "Chýba heslo na štandardnom vstupe\n"},
      {"\n\n", "Heslo nesmie byť prázdne\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    RunOutput run = Run({"--create", "--private", "--work-folder", tmp_ / "out", tmp_ / "src/Dokumenty"}, c.input);
    EXPECT_EQ(run.status.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.error);
    EXPECT_TRUE(fs::is_empty(tmp_ / "out"));
  }
}

// On a terminal: the password prompts appear on it, what is typed there is
// not echoed, and the progress shows one line per activity with its share.
TEST_F(ScriptTasksTest, TerminalShowsPromptsAndProgressButNoPassword) {
  std::vector<std::string> argv = {"env"};
  for (const std::string& e : Env()) argv.push_back(e);
  for (const std::string& a : {std::string(VELLORAN_PROGRAM), std::string("--create"), std::string("--private"),
                               std::string("--work-folder"), tmp_ / "out"}) {
    argv.push_back(a);
  }
  for (const std::string& s : Sources()) argv.push_back(s);
  // Both prompts ("Heslo: ", "Heslo ešte raz: ") end in ": ", and nothing
  // printed before them does.
  testing_support::PtyRun run = testing_support::RunOnPty(argv, {kPassword, kPassword}, ": ");
  ASSERT_EQ(run.exitCode, 0) << run.terminal;
  EXPECT_EQ(run.terminal.find(kPassword), std::string::npos) << run.terminal;
  EXPECT_NE(run.terminal.find("Heslo ešte raz: "), std::string::npos) << run.terminal;
  // The warning starts on a line of its own after the progress lines.
  EXPECT_NE(run.terminal.find("\033[K\r\nPRIVATE – ochrana heslom."), std::string::npos) << run.terminal;
  EXPECT_NE(run.terminal.find("\rVytváram balík 1/1"), std::string::npos) << run.terminal;
  EXPECT_NE(run.terminal.find("Overujem balík 100 %"), std::string::npos) << run.terminal;
  EXPECT_TRUE(run.terminal.ends_with(tmp_ / "out/VELLORAN\r\n")) << run.terminal;
}

// SIGINT while a PRIVATE job works: status 130, the work folder stays and
// is named with the command that finishes it; --resume refuses a wrong
// password without touching the folder and finishes the job with the right
// one.
TEST_F(ScriptTasksTest, InterruptedCreationIsResumed) {
  // Large enough that the job is still working when the signal comes.
  for (int i = 0; i < 3; ++i) WriteFile(tmp_ / ("src/Dokumenty/veľký-" + std::to_string(i) + ".bin"), Bytes(8'000'000, 10 + i));
  const std::string out = tmp_ / "out";
  ProcessSpec spec;
  spec.argv = {VELLORAN_PROGRAM, "--create", "--private", "--work-folder", out};
  for (const std::string& s : Sources()) spec.argv.push_back(s);
  spec.env = testing_support::Environment(Env());
  spec.pipeStdin = true;
  spec.captureStdout = true;
  spec.captureStderr = true;
  Result<Process> creating = Process::Start(std::move(spec));
  ASSERT_THAT(creating, IsOk());
  ASSERT_TRUE(creating->WriteStdin(kPassword + "\n" + kPassword + "\n"));
  creating->CloseStdin();

  // The signal follows the job's first checkpoint at once.
  std::string workFolder;
  for (int i = 0; i < 30000 && workFolder.empty(); ++i) {
    for (const std::string& name : testing_support::EntryNames(out)) {
      if (name.starts_with(".VELLORAN-rozpracovane-") &&
          fs::exists(out + "/" + name + "/rozpracovana-uloha.json")) {
        workFolder = out + "/" + name;
      }
    }
    if (workFolder.empty()) ::usleep(1000);
  }
  ASSERT_FALSE(workFolder.empty()) << "no work folder appeared";
  creating->Signal(SIGINT);
  Result<ExitStatus> status = creating->Wait();
  ASSERT_THAT(status, IsOk());
  ASSERT_EQ(status->code, 130) << status->Text() << "\n" << creating->capturedStderr();
  EXPECT_EQ(creating->capturedStdout(), "");
  const std::string err = creating->capturedStderr();
  EXPECT_TRUE(err.starts_with("Prerušené signálom SIGINT.\n")) << err;
  EXPECT_NE(err.find("velloran --resume '" + workFolder + "'"), std::string::npos) << err;
  ASSERT_TRUE(fs::is_directory(workFolder));

  RunOutput wrong = Run({"--resume", workFolder}, "nesprávne heslo\n");
  EXPECT_EQ(wrong.status.code, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_TRUE(fs::exists(workFolder + "/rozpracovana-uloha.json"));

  RunOutput resumed = Run({"--resume", workFolder}, kPassword + "\n");
  ASSERT_EQ(resumed.status.code, 0) << resumed.err;
  EXPECT_EQ(resumed.out, out + "/VELLORAN\n");
  EXPECT_FALSE(fs::exists(workFolder));

  RunOutput restored = Run({"--restore", out + "/VELLORAN/manifest.json", "--target", tmp_ / "obnova"}, kPassword + "\n");
  ASSERT_EQ(restored.status.code, 0) << restored.err;
  ASSERT_FALSE(restored.out.empty());
  EXPECT_EQ(ListTree(restored.out.substr(0, restored.out.size() - 1)), SelectionTree());
}

}  // namespace
}  // namespace velloran
