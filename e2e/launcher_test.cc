// The portable launcher of this build (with the sanitizers when they are
// on) as a process, with the real runtime payload appended to it: its
// switches, the failures it reports with their advice, the runtime folder
// that never outlives it, the exit status and signals it passes on, and
// payloads that are damaged or try to write outside their folder.
//
// The payload is the one the test run built from the static programs
// (VELLORAN_LAUNCHER_RUNTIME); the launcher runs on this machine, with its
// display where a test needs one. The same launcher in a root of its own
// is tested by bare_root_test.cc.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/posix/folder_lock.h"
#include "base/posix/process.h"
#include "e2e/program_testing.h"
#include "testing/file_test_support.h"
#include "launcher/linux_help.h"
#include "verify/disc_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr char kDiagnosed[] = "VELLORAN: runtime, Python, GTK, Zenity a grafické prostredie sú v poriadku.\n";

std::string RuntimeBuild() {
  const char* dir = std::getenv("VELLORAN_LAUNCHER_RUNTIME");
  return dir ? dir : "";
}

// What the launcher prints for its own failure with `text`, whose help is
// the one for a failure like `as` (by default one of no known kind).
std::string Failure(const std::string& text, const Error& as) {
  return "VELLORAN: " + text + " \n\n" + LinuxHelp(as) + "\n";
}
std::string Failure(const std::string& text) { return Failure(text, Error(text)); }

// The same for a failure of the graphical session.
std::string SessionFailure(const std::string& text) {
  return Failure(text, WithLauncherDetail(Error(text), std::make_shared<GraphicalSessionError>()));
}

// Writes the files `parts` one after the other as the program `out`; of
// the last part only its first `lastBytes` when given.
void Concatenate(const std::string& out, const std::vector<std::string>& parts, std::streamsize lastBytes = -1) {
  std::ofstream file(out, std::ios::binary);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::ifstream in(parts[i], std::ios::binary);
    if (i + 1 == parts.size() && lastBytes >= 0) {
      std::string head(static_cast<size_t>(lastBytes), '\0');
      in.read(head.data(), lastBytes);
      file.write(head.data(), in.gcount());
    } else {
      file << in.rdbuf();
    }
  }
  file.close();
  ::chmod(out.c_str(), 0755);
}

class LauncherTest : public ::testing::Test {
 protected:
  // One launcher file and one extracted runtime serve every test.
  static void SetUpTestSuite() {
    suite_ = new TempDir;
    const std::string payload = RuntimeBuild() + "/payload.tar.gz";
    if (RuntimeBuild().empty() || !fs::exists(payload)) {
      problem_ = "no runtime payload: run the test through ctest, which builds it first";
      return;
    }
    Concatenate(RunFile(), {VELLORAN_LAUNCHER, payload});
    Result<RunOutput> made = RunCapture({RunFile(), "--extract-runtime", Extracted()}, "");
    if (!made || made->status.code != 0 || made->out != Extracted() + "\n") {
      problem_ = "--extract-runtime failed: " + (made ? made->err : made.error().text());
    }
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }
  static std::string RunFile() { return *suite_ / "VELLORAN-Linux.run"; }
  static std::string Extracted() { return *suite_ / "runtime"; }

  void SetUp() override {
    ASSERT_TRUE(problem_.empty()) << problem_;
    tmpdir_ = tmp_ / "tmp";
    fs::create_directories(tmpdir_);
  }

  // Runs `file` with `args` to its end, TMPDIR set to the test's folder.
  RunOutput Run(const std::string& file, const std::vector<std::string>& args,
                const std::vector<std::string>& removed = {}, std::vector<std::string> overrides = {}) {
    std::vector<std::string> argv = {file};
    argv.insert(argv.end(), args.begin(), args.end());
    overrides.push_back("TMPDIR=" + tmpdir_);
    Result<RunOutput> run = RunCapture(argv, "", testing_support::Environment(overrides, removed));
    EXPECT_THAT(run, IsOk());
    return run ? *run : RunOutput{};
  }

  Result<Process> Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {RunFile()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Process::Start(ProcessSpec{argv, testing_support::Environment({"TMPDIR=" + tmpdir_}), false, true, true});
  }

  // The runtime folders in the test's TMPDIR.
  std::vector<std::string> RuntimeFolders() {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(tmpdir_)) {
      if (e.path().filename().string().starts_with("velloran-runtime-")) found.push_back(e.path());
    }
    return found;
  }

  static inline TempDir* suite_ = nullptr;
  static inline std::string problem_;
  TempDir tmp_;
  std::string tmpdir_;
};

// Replaces a file of the shared runtime for one test and puts it back.
class Swapped {
 public:
  Swapped(std::string path, const std::string& content) : path_(std::move(path)) {
    fs::rename(path_, path_ + ".kept");
    WriteFile(path_, content);
    ::chmod(path_.c_str(), 0700);
  }
  ~Swapped() {
    fs::remove_all(path_);
    fs::rename(path_ + ".kept", path_);
  }

 private:
  std::string path_;
};

TEST_F(LauncherTest, VersionIsAnsweredWithoutUnpacking) {
  for (const std::string& file : {RunFile(), std::string(VELLORAN_LAUNCHER)}) {
    RunOutput run = Run(file, {"--version"});
    EXPECT_EQ(run.status.code, 0);
    EXPECT_EQ(run.out, "VELLORAN 0.9.0 (portable Linux x86_64)\n");
    EXPECT_EQ(run.err, "");
  }
  EXPECT_TRUE(fs::is_empty(tmpdir_));
}

TEST_F(LauncherTest, WithoutGraphicalSessionTheHelpIsShownAndNothingIsLeft) {
  const std::string text = "Chýba grafické prostredie: DISPLAY aj WAYLAND_DISPLAY sú prázdne";
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--diagnose"}}) {
    SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
    RunOutput run = Run(RunFile(), args, {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(run.status.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, SessionFailure(text));
    EXPECT_TRUE(RuntimeFolders().empty());
  }
  // The help is the one for graphical sessions.
  EXPECT_NE(SessionFailure(text).find("Samotná SSH/textová konzola nestačí."), std::string::npos);

  // A display that cannot be opened: the probe's status 3.
  RunOutput run = Run(RunFile(), {"--runtime-dir", Extracted(), "--diagnose"}, {"WAYLAND_DISPLAY"},
                      {"DISPLAY=:9999"});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, SessionFailure("Grafické prostredie sa nedá otvoriť (display)"));
}

TEST_F(LauncherTest, MainProgramRunsWithoutDisplayAndItsStatusPassesUnchanged) {
  testing_support::ArchiveSpec spec;
  auto archive = testing_support::PrepareArchive(tmp_.path(), spec);
  ASSERT_THAT(archive, IsOk());
  const std::string protocol = tmp_ / "protokol.json";
  RunOutput run = Run(RunFile(),
                      {"--check-archive", protocol, archive->output + "/predzapisova-referencia.json",
                       archive->output + "/disk01", archive->output + "/disk02"},
                      {"DISPLAY", "WAYLAND_DISPLAY"});
  // Folder copies that pass are a diagnostic pass: status 2, the main
  // program's own words and nothing of the launcher's.
  EXPECT_EQ(run.status.code, 2);
  EXPECT_EQ(run.out, "Kontrola: diagnostic_pass · výsledok: protokol.json\n");
  EXPECT_EQ(run.err, "Výsledok kontroly: diagnostic_pass. Protokol bol uložený; nejde o úspešnú fyzickú kontrolu.\n");
  EXPECT_TRUE(fs::exists(protocol));
  EXPECT_TRUE(RuntimeFolders().empty());

  // --version with a further argument is no switch of the launcher: the
  // main program receives both and answers with its usage error.
  run = Run(RunFile(), {"--version", "x"});
  RunOutput direct = testing_support::RunProgram({"--version", "x"});
  EXPECT_EQ(run.status.code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, direct.err);
  EXPECT_TRUE(RuntimeFolders().empty());
}

TEST_F(LauncherTest, ExtractRuntimeMakesANewFolderOnly) {
  struct stat st {};
  ASSERT_EQ(::stat(Extracted().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::is_regular_file(Extracted() + "/runtime-packages.json"));

  const std::string existing = tmp_ / "existing";
  fs::create_directories(existing);
  WriteFile(existing + "/mine.txt", "operator's file");
  const std::string missing = tmp_ / "no/such/folder";
  struct Case {
    std::string dir;
    std::string error;
  };
  for (const Case& c : {Case{existing, "mkdir " + existing + ": file exists"},
                        Case{missing, "mkdir " + missing + ": no such file or directory"}}) {
    SCOPED_TRACE(c.dir);
    RunOutput run = Run(RunFile(), {"--extract-runtime", c.dir});
    EXPECT_EQ(run.status.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, Failure(c.error));
  }
  EXPECT_EQ(ReadFile(existing + "/mine.txt"), "operator's file");
  EXPECT_EQ(std::distance(fs::directory_iterator(existing), fs::directory_iterator()), 1);
}

TEST_F(LauncherTest, RuntimeDirIsUsedAndKept) {
  RunOutput run = Run(RunFile(), {"--runtime-dir", Extracted(), "--diagnose"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out, kDiagnosed);
  EXPECT_TRUE(RuntimeFolders().empty()) << "nothing is unpacked";
  for (const char* name : {"fonts.conf", "loaders.cache"}) {
    struct stat st {};
    ASSERT_EQ(::stat((Extracted() + "/" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
  EXPECT_EQ(ReadFile(Extracted() + "/fonts.conf"),
            "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig><dir>" + Extracted() +
                "/usr/share/fonts</dir><cachedir prefix=\"xdg\">fontconfig</cachedir><config></config></fontconfig>");
  // The loader cache names the runtime's own image loaders.
  const std::string cache = ReadFile(Extracted() + "/loaders.cache");
  EXPECT_NE(cache.find("\"" + Extracted() + "/usr/lib/pixbuf-loaders/libpixbufloader-svg.so\""), std::string::npos)
      << cache;
  EXPECT_TRUE(fs::exists(Extracted() + "/bin/velloran"));

  // A folder that holds no runtime is refused before anything is written.
  const std::string other = tmp_ / "documents";
  fs::create_directories(other);
  run = Run(RunFile(), {"--runtime-dir", other, "--diagnose"});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.err, Failure("--runtime-dir \"" + other + "\": no unpacked runtime (bin/velloran is missing)"));
  EXPECT_TRUE(fs::is_empty(other));
}

TEST_F(LauncherTest, RuntimeDirRefusesAnUnfinishedExtraction) {
  EXPECT_EQ(ReadFile(Extracted() + "/runtime-complete"), "VELLORAN 0.9.0 (portable Linux x86_64)\n");

  // An extraction ended by a signal leaves its folder partly filled and
  // without the marker.
  const std::string interrupted = tmp_ / "interrupted";
  Result<Process> extracting = Start({"--extract-runtime", interrupted});
  ASSERT_THAT(extracting, IsOk());
  for (int i = 0; i < 400 && !fs::exists(interrupted + "/LICENSES"); ++i) std::this_thread::sleep_for(10ms);
  extracting->Signal(SIGTERM);
  ASSERT_TRUE(extracting->Wait());
  ASSERT_TRUE(fs::exists(interrupted));
  EXPECT_FALSE(fs::exists(interrupted + "/runtime-complete"));

  // A folder with every file but the marker (links to the complete one).
  const std::string unmarked = tmp_ / "unmarked";
  Result<RunOutput> copied = RunCapture({"cp", "-al", Extracted(), unmarked}, "");
  ASSERT_TRUE(copied && copied->status.Success()) << (copied ? copied->err : copied.error().text());
  for (const char* name : {"runtime-complete", "fonts.conf", "loaders.cache"}) fs::remove(unmarked + "/" + name);

  for (const std::string& dir : {interrupted, unmarked}) {
    SCOPED_TRACE(dir);
    RunOutput run = Run(RunFile(), {"--runtime-dir", dir, "--diagnose"});
    EXPECT_EQ(run.status.code, 1);
    EXPECT_EQ(run.out, "");
    if (fs::exists(dir + "/bin/velloran")) {
      EXPECT_EQ(run.err, Failure("--runtime-dir \"" + dir +
                                 "\": rozbalenie runtime nie je úplné (chýba súbor runtime-complete), bolo "
                                 "prerušené alebo zlyhalo. Priečinok odstráňte a runtime rozbaľte znova cez "
                                 "--extract-runtime do nového priečinka."));
    } else {
      EXPECT_EQ(run.err, Failure("--runtime-dir \"" + dir + "\": no unpacked runtime (bin/velloran is missing)"));
    }
    EXPECT_FALSE(fs::exists(dir + "/fonts.conf")) << "nothing is written into a refused folder";
  }
}

TEST_F(LauncherTest, MissingBindingsAreReportedWithTheirPackages) {
  const std::string gi = Extracted() + "/usr/lib/python3/dist-packages/gi";
  fs::rename(gi, gi + ".away");
  RunOutput run = Run(RunFile(), {"--runtime-dir", Extracted(), "--diagnose"});
  fs::rename(gi + ".away", gi);
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("VELLORAN: Python/GTK: ")) << run.err;
  EXPECT_NE(run.err.find("No module named 'gi': exit status 1 \n\n"), std::string::npos) << run.err;
  EXPECT_TRUE(run.err.ends_with("sudo apt install python3-gi python3-gi-cairo gir1.2-gtk-3.0\nInštalácia môže "
                                "potrebovať internet. V inej distribúcii použite jej správcu balíkov.\n"))
      << run.err;
}

TEST_F(LauncherTest, FirstSignalReachesTheMainProgramOnce) {
  const std::string ready = tmp_ / "ready", got = tmp_ / "got";
  struct Case {
    std::string name;
    std::string program;
    int code;
    std::string err;
    std::string got;
  };
  const Case cases[] = {
      // The main program handles the signal and ends by itself: its status.
      {"handled",
       "#!/bin/sh\ntrap 'echo TERM >> " + got + "' TERM\ntrap 'echo INT >> " + got + "' INT\necho > " + ready +
           "\ni=0\nwhile [ $i -lt 25 ]; do sleep 0.1; i=$((i+1)); done\nexit 7\n",
       7, "", "TERM\n"},
      // The main program is ended by the signal: a failure of the launcher.
      {"ended by it", "#!/bin/sh\necho > " + ready + "\nexec sleep 10\n", 1, Failure("signal: terminated"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(ready);
    fs::remove(got);
    Swapped program(Extracted() + "/bin/velloran", c.program);
    Result<Process> launcher = Start({"--runtime-dir", Extracted(), "waiting"});
    ASSERT_THAT(launcher, IsOk());
    for (int i = 0; i < 600 && !fs::exists(ready); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(ready)) << "the main program did not start";
    launcher->Signal(SIGTERM);
    std::this_thread::sleep_for(300ms);
    launcher->Signal(SIGTERM);
    launcher->Signal(SIGINT);
    Result<ExitStatus> status = launcher->Wait();
    ASSERT_THAT(status, IsOk());
    EXPECT_EQ(status->signal, 0) << status->Text();
    EXPECT_EQ(status->code, c.code);
    EXPECT_EQ(launcher->capturedStderr(), c.err);
    EXPECT_EQ(fs::exists(got) ? ReadFile(got) : "", c.got);
  }
}

TEST_F(LauncherTest, SignalWhileUnpackingEndsTheLauncherAndRemovesTheFolder) {
  Result<Process> launcher = Start({});
  ASSERT_THAT(launcher, IsOk());
  // Once the unpacking has begun.
  bool begun = false;
  for (int i = 0; i < 400 && !begun; ++i) {
    std::this_thread::sleep_for(10ms);
    for (const std::string& folder : RuntimeFolders()) begun |= fs::exists(folder + "/LICENSES");
  }
  ASSERT_TRUE(begun) << "no runtime folder appeared";
  launcher->Signal(SIGTERM);
  Result<ExitStatus> status = launcher->Wait();
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(status->signal, SIGTERM) << status->Text() << "\n" << launcher->capturedStderr();
  EXPECT_TRUE(RuntimeFolders().empty());
}

// A launcher killed while it unpacks cannot remove its runtime folder; the
// next start removes it, but never the folder of a launcher still running
// (which holds its lock).
TEST_F(LauncherTest, RuntimeFoldersOfKilledLaunchersGoAtTheNextStart) {
  Result<Process> killed = Start({});
  ASSERT_THAT(killed, IsOk());
  bool begun = false;
  for (int i = 0; i < 400 && !begun; ++i) {
    std::this_thread::sleep_for(10ms);
    for (const std::string& folder : RuntimeFolders()) begun |= fs::exists(folder + "/LICENSES");
  }
  ASSERT_TRUE(begun) << "no runtime folder appeared";
  killed->Signal(SIGKILL);
  ASSERT_TRUE(killed->Wait());
  std::vector<std::string> left = RuntimeFolders();
  ASSERT_EQ(left.size(), 1u);
  const std::string running = tmpdir_ + "/velloran-runtime-running";
  fs::create_directories(running + "/bin");
  Result<FolderLock> held = FolderLock::Acquire(running);
  ASSERT_THAT(held, IsOk());
  for (const std::string& folder : {left[0], running}) {
    fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }

  RunOutput run = Run(RunFile(), {}, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(RuntimeFolders(), std::vector<std::string>{running});
}

TEST_F(LauncherTest, DamagedPayloadsFailAndRemoveTheirFolder) {
  // A payload whose second entry steps out of the runtime folder.
  const std::string src = tmp_ / "src";
  fs::create_directories(src + "/bin");
  WriteFile(src + "/bin/ok", "inside\n");
  WriteFile(src + "/escape.txt", "outside\n");
  const std::string evil = tmp_ / "evil.tar.gz";
  Result<RunOutput> made = RunCapture({"tar", "-C", src, "-czPf", evil, "--transform=s,^escape,../escape,",
                                       "bin/ok", "escape.txt"},
                                      "");
  ASSERT_TRUE(made && made->status.Success()) << (made ? made->err : made.error().text());
  Concatenate(tmp_ / "evil.run", {VELLORAN_LAUNCHER, evil});
  // The real payload cut short.
  Concatenate(tmp_ / "cut.run", {VELLORAN_LAUNCHER, RuntimeBuild() + "/payload.tar.gz"}, 8 << 20);

  struct Case {
    std::string file;
    std::string error;
  };
  const Case cases[] = {
      {tmp_ / "evil.run", "unsafe runtime path: \"../escape.txt\""},
      {tmp_ / "cut.run", "gzip: unexpected EOF"},
      {VELLORAN_LAUNCHER, "runtime payload: " + fs::canonical(VELLORAN_LAUNCHER).string() +
                              ": no runtime follows the program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    RunOutput run = Run(c.file, {});
    EXPECT_EQ(run.status.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, Failure(c.error));
    EXPECT_TRUE(RuntimeFolders().empty());
    EXPECT_FALSE(fs::exists(tmpdir_ + "/escape.txt"));
  }
}

TEST_F(LauncherTest, FullTemporaryStorageIsExplained) {
  if (!testing_support::PrivateMountsAvailable()) GTEST_SKIP() << "needs a private mount namespace (root)";
  ASSERT_TRUE(testing_support::MountSmallTmpfs(tmpdir_, 32 << 20));
  RunOutput run = Run(RunFile(), {"--diagnose"});
  const bool empty = fs::is_empty(tmpdir_);
  testing_support::Unmount(tmpdir_);
  EXPECT_EQ(run.status.code, 1);
  EXPECT_TRUE(run.err.starts_with("VELLORAN: ")) << run.err;
  EXPECT_NE(run.err.find(": no space left on device \n\nNa dočasnom úložisku nie je dosť miesta."), std::string::npos)
      << run.err;
  EXPECT_TRUE(empty) << "the runtime folder was left behind";
}

}  // namespace
}  // namespace velloran
