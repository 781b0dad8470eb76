// The launcher's run, as named steps: switches, runtime folder, unpacking,
// configuration, environment, graphics check, main program, clean-up.
#include "launcher/launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/posix/confined_dir.h"
#include "base/posix/folder_lock.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/posix/process.h"
#include "base/stale_folders.h"
#include "base/version.h"
#include "launcher/graphics_check.h"
#include "launcher/launcher_command.h"
#include "launcher/linux_help.h"
#include "launcher/payload_file.h"
#include "launcher/runtime_environment.h"
#include "launcher/runtime_unpack.h"
#include "launcher/signal_forwarder.h"

extern char** environ;

namespace velloran {
namespace {

constexpr std::string_view kTempPrefix = "velloran-runtime-";
// Written by --extract-runtime after everything else has reached the
// storage device: a folder without it was left by an extraction that
// failed or was interrupted, and is refused by --runtime-dir.
constexpr std::string_view kCompleteMarker = "runtime-complete";
constexpr std::string_view kDiagnoseLine = "VELLORAN: runtime, Python, GTK, Zenity a grafické prostredie sú v poriadku.\n";

bool WriteAll(FILE* stream, std::string_view text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size()) return false;
  return std::fflush(stream) == 0 && std::ferror(stream) == 0;
}

Status Print(std::string_view text) {
  if (!WriteAll(stdout, text)) return Fail(PathErrorFromErrno("write", "/dev/stdout"));
  return Ok();
}

int ReportFailure(const Error& err) {
  WriteAll(stderr, "VELLORAN: " + err.text() + " \n\n" + LinuxHelp(err) + "\n");
  return 1;
}

std::vector<std::string> OwnEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

std::string_view OwnVariable(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// `path` made absolute against the working folder, without resolving links.
Result<std::string> Absolute(std::string_view path) {
  if (path.starts_with("/")) return std::string(path);
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return Fail(PathErrorFromErrno("getwd", "."));
  std::string base = cwd.get();
  if (base != "/") base += '/';
  return base + std::string(path);
}

// The runtime folder of one start: a temporary folder that belongs to this
// start and is removed with it, or the folder given with --runtime-dir.
class RuntimeFolder {
 public:
  RuntimeFolder(RuntimeFolder&& o) noexcept
      : owned_(o.owned_), path_(std::exchange(o.path_, {})), dir_(std::move(o.dir_)), lock_(std::move(o.lock_)) {}
  RuntimeFolder& operator=(RuntimeFolder&&) = delete;
  ~RuntimeFolder() { (void)Remove(); }

  static Result<RuntimeFolder> Temporary() {
    // Runtime folders of launchers that were killed (and so could not
    // remove theirs) go first; a folder in use is locked by its launcher.
    for (const StaleFolder& stale : FindStaleFolders(SystemTempDir(), kTempPrefix)) (void)RemoveStaleFolder(stale.path);
    std::string made = VL_TRY(MakeTempDir("", kTempPrefix));
    RuntimeFolder folder(true, "");
    // From here on the folder is removed on every way out.
    folder.path_ = made;
    if (Result<FolderLock> lock = FolderLock::Acquire(made)) folder.lock_ = std::move(*lock);
    folder.path_ = VL_TRY(Absolute(made));
    folder.dir_ = VL_TRY(ConfinedDir::Open(folder.path_));
    return folder;
  }

  // A folder made by --extract-runtime. Nothing is written into another
  // folder given by mistake: it must hold the runtime's main program.
  static Result<RuntimeFolder> Given(std::string_view dir) {
    RuntimeFolder folder(false, VL_TRY(Absolute(dir)));
    folder.dir_ = VL_TRY(ConfinedDir::Open(folder.path_));
    Result<struct stat> program = folder.dir_.Lstat("bin/velloran");
    if (!program || !S_ISREG(program->st_mode)) {
      return Fail(Errorf("--runtime-dir %q: no unpacked runtime (bin/velloran is missing)", std::string(dir)));
    }
    Result<struct stat> marker = folder.dir_.Lstat(kCompleteMarker);
    if (!marker || !S_ISREG(marker->st_mode)) {
      return Fail(Errorf(
          "--runtime-dir %q: rozbalenie runtime nie je úplné (chýba súbor %s), bolo prerušené alebo zlyhalo. "
          "Priečinok odstráňte a runtime rozbaľte znova cez --extract-runtime do nového priečinka.",
          std::string(dir), std::string(kCompleteMarker)));
    }
    return folder;
  }

  const ConfinedDir& dir() const { return dir_; }
  const std::string& path() const { return path_; }
  bool owned() const { return owned_; }

  // Removes a temporary folder with everything in it; a given one stays.
  Status Remove() {
    if (!owned_ || path_.empty()) return Ok();
    (void)dir_.Close();
    const std::string parent = ParentPath(path_);
    const std::string name(BaseName(path_));
    path_.clear();
    ConfinedDir above = VL_TRY(ConfinedDir::Open(parent));
    Status removed = above.RemoveAll(name);
    lock_.Release();
    return removed;
  }

 private:
  RuntimeFolder(bool owned, std::string path) : owned_(owned), path_(std::move(path)) {}
  bool owned_;
  std::string path_;
  ConfinedDir dir_;
  FolderLock lock_;  // on a temporary folder while it exists
};

Status UnpackPayload(const Context& ctx, const ConfinedDir& dest) {
  File self = VL_TRY(OpenOwnFile());
  PayloadSpan span = VL_TRY(FindPayload(self));
  SpanReader reader(self, span);
  return UnpackRuntime(ctx, reader, dest);
}

// The unpacked files reach the storage device first, then the marker.
Status MarkComplete(const ConfinedDir& dest, const std::string& dir) {
  if (::syncfs(dest.fd()) != 0) return Fail(PathErrorFromErrno("syncfs", dir));
  File marker = VL_TRY(dest.CreateExclusive(kCompleteMarker, 0600));
  const std::string text = std::string(kProgramTitle) + " (portable Linux x86_64)\n";
  VL_TRY(marker.Write(ConstByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  VL_TRY(marker.Sync());
  VL_TRY(marker.Close());
  return dest.SyncDir();
}

// --extract-runtime DIR: a new folder (its parent must exist) with the
// runtime in it; a partly filled folder stays after a failure.
Status ExtractRuntime(SignalForwarder& signals, const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0) return Fail(PathErrorFromErrno("mkdir", dir));
  ConfinedDir dest = VL_TRY(ConfinedDir::Open(dir));
  VL_TRY(UnpackPayload(signals.context(), dest));
  VL_TRY(MarkComplete(dest, dir));
  return Print(dir + "\n");
}

// Steps 2 to 6 of a start: the runtime unpacked (unless given), fonts.conf,
// the environment, loaders.cache and VELLORAN_ORIGIN.
Result<std::vector<std::string>> PrepareRuntime(SignalForwarder& signals, const RuntimeFolder& folder) {
  if (folder.owned()) VL_TRY(UnpackPayload(signals.context(), folder.dir()));
  VL_TRY(WriteRuntimeFile(folder.dir(), "fonts.conf", FontsConf(folder.path())));
  std::vector<std::string> env =
      RuntimeEnvironment(folder.path(), OwnEnvironment(), !EnvironmentLocaleIsUtf8());
  VL_TRY(WriteLoaderCache(signals, folder.dir(), env));
  SetVariable(env, "VELLORAN_ORIGIN", VL_TRY(OwnPath()));
  return env;
}

// The main program with the remaining arguments, sharing the launcher's
// standard streams; its exit.
Result<ExitStatus> RunMainProgram(SignalForwarder& signals, const std::string& runtime,
                                  const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv = {runtime + "/bin/velloran"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Should the launcher be killed, the program still ends the way a
  // termination signal ends it, cleaning up after its work.
  Process program = VL_TRY(Process::Start(ProcessSpec{std::move(argv), env, false, false, false, SIGTERM}));
  return signals.Wait(program);
}

// A start with a runtime folder; the launcher's exit status, or its failure.
// `started` tells whether the main program was started.
Result<int> RunWithRuntime(SignalForwarder& signals, const LauncherCommand& command, bool& started) {
  RuntimeFolder folder = command.givenRuntime ? VL_TRY(RuntimeFolder::Given(command.dir))
                                              : VL_TRY(RuntimeFolder::Temporary());
  std::vector<std::string> env = VL_TRY(PrepareRuntime(signals, folder));
  if (NeedsGraphicsCheck(command.args)) {
    VL_TRY(CheckGraphics(signals, folder.path(), env, OwnVariable("DISPLAY"), OwnVariable("WAYLAND_DISPLAY")));
    if (IsDiagnose(command.args)) {
      VL_TRY(Print(kDiagnoseLine));
      VL_TRY(folder.Remove());
      return 0;
    }
  }
  // A signal during the preparation ends the launcher instead.
  VL_TRY(signals.context().Err());
  started = true;
  ExitStatus status = VL_TRY(RunMainProgram(signals, folder.path(), command.args, env));
  signals.Stop();
  VL_TRY(folder.Remove());
  if (status.signal != 0) return Fail(Error(status.Text()));
  return status.code;
}

}  // namespace

int RunLauncher(std::span<const std::string_view> args) {
  const LauncherCommand command = ParseLauncherCommand(args);
  if (command.action == LauncherAction::kVersion) {
    Status printed = Print(std::string(kProgramTitle) + " (portable Linux x86_64)\n");
    return printed ? 0 : ReportFailure(printed.error());
  }
  Result<std::unique_ptr<SignalForwarder>> signals = SignalForwarder::Start();
  if (!signals) return ReportFailure(signals.error());
  SignalForwarder& forwarder = **signals;

  Result<int> result = 0;
  bool started = false;
  if (command.action == LauncherAction::kExtractRuntime) {
    Status extracted = ExtractRuntime(forwarder, command.dir);
    if (!extracted) result = Fail(extracted.error());
  } else {
    result = RunWithRuntime(forwarder, command, started);
  }
  // A signal received before the main program ran interrupted the
  // launcher itself (the runtime folder is gone by now).
  if (!result && !started && forwarder.received() != 0) forwarder.DieOfReceivedSignal();
  if (!result) return ReportFailure(result.error());
  return *result;
}

}  // namespace velloran
