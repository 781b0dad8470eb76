// Interactive mode: the private icon folder and the home loop over the flow
// table it is given.
#include "shell/interactive.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "assets/assets.h"
#include "base/confined_dir.h"
#include "base/format.h"
#include "base/operator_text.h"
#include "format/metadata_io.h"
#include "ui/dialogs.h"
#include "ui/identity.h"
#include "ui/screen.h"

namespace velloran {
namespace {

// The icon folder is removed on every way out of interactive mode, also
// when the program is ended by a signal (the launcher forwards SIGINT and
// SIGTERM, a terminal sends SIGHUP). The handler may only use
// async-signal-safe calls, so the paths are kept as plain character arrays.
char gSignalIcon[4096];
char gSignalFolder[4096];
volatile sig_atomic_t gSignalArmed = 0;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemoveIconOnSignal(int sig) {
  if (gSignalArmed) {
    ::unlink(gSignalIcon);
    ::rmdir(gSignalFolder);
  }
  // Die of the same signal, so that the parent sees how the program ended.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

class SignalCleanup {
 public:
  explicit SignalCleanup(const IconFolder& folder) {
    const std::string& icon = folder.iconPath();
    const std::string& dir = folder.folder();
    if (icon.size() >= sizeof(gSignalIcon) || dir.size() >= sizeof(gSignalFolder)) return;
    std::memcpy(gSignalIcon, icon.c_str(), icon.size() + 1);
    std::memcpy(gSignalFolder, dir.c_str(), dir.size() + 1);
    struct sigaction sa {};
    sa.sa_handler = RemoveIconOnSignal;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < std::size(kCleanupSignals); ++i) {
      ::sigaction(kCleanupSignals[i], nullptr, &previous_[i]);
      // A signal the program was told to ignore stays ignored.
      if (previous_[i].sa_handler == SIG_IGN) continue;
      ::sigaction(kCleanupSignals[i], &sa, nullptr);
    }
    gSignalArmed = 1;
    armed_ = true;
  }
  ~SignalCleanup() {
    if (!armed_) return;
    for (size_t i = 0; i < std::size(kCleanupSignals); ++i) {
      ::sigaction(kCleanupSignals[i], &previous_[i], nullptr);
    }
    gSignalArmed = 0;
  }
  SignalCleanup(const SignalCleanup&) = delete;
  SignalCleanup& operator=(const SignalCleanup&) = delete;

 private:
  bool armed_ = false;
  struct sigaction previous_[std::size(kCleanupSignals)] {};
};

constexpr std::string_view kIconFolderPrefix = "velloran-ikona-";

}  // namespace

Result<IconFolder> IconFolder::Create(std::string_view png) {
  const std::string base = SystemTempDir();
  Result<std::string> made = MakeTempDir(base, kIconFolderPrefix);
  if (!made) {
    // A failing file system is reported against the folder's name pattern,
    // as no single name was meant; the failure stays its cause.
    const PathError* pe = AsError<PathError>(made.error());
    if (pe == nullptr) return Fail(made.error());
    std::string pattern = base + "/" + std::string(kIconFolderPrefix) + "*";
    std::string text = "mkdirtemp " + pattern + ": " + ErrnoText(pe->errnum);
    return Fail(Error(std::move(text), std::make_shared<const PathError>("mkdirtemp", std::move(pattern), pe->errnum),
                      {made.error()}));
  }
  IconFolder folder;
  folder.folder_ = *made;
  std::string icon = *made + "/mark.png";
  // From here on the destructor removes the folder, also when writing fails.
  Status written = WriteSynced(icon, png, 0600);
  folder.icon_ = std::move(icon);
  if (!written) return Fail(written.error());
  return folder;
}

IconFolder::IconFolder(IconFolder&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), icon_(std::exchange(other.icon_, {})) {}

IconFolder::~IconFolder() {
  if (folder_.empty()) return;
  if (!icon_.empty()) ::unlink(icon_.c_str());
  ::rmdir(folder_.c_str());
}

bool IsSilentFailure(const Error& err) {
  return IsError(err, DialogCanceled()) || IsError(err, OperationCanceled());
}

HomeScreens PlatformHomeScreens() {
  HomeScreens screens;
  screens.showHome = [](const std::string& iconPath) {
    return ShowScreen("home", iconPath, std::nullopt, std::nullopt);
  };
  screens.showFailure = [](const Error& err) {
    ShowError("Operácia sa nepodarila.\n\n" + OperatorText(err), kProgramTitle, "Späť na úvod");
  };
  return screens;
}

Status HomeLoop(const std::string& iconPath, const FlowTable& flows, const HomeScreens& screens) {
  for (;;) {
    Result<std::string> choice = screens.showHome(iconPath);
    if (!choice) {
      if (IsError(choice.error(), DialogCanceled())) return Ok();
      return Fail(choice.error());
    }
    auto it = flows.find(*choice);
    if (it == flows.end()) return Ok();
    if (!it->second) continue;
    Status result = it->second(iconPath);
    if (!result && !IsSilentFailure(result.error())) screens.showFailure(result.error());
  }
}

Status Run(const FlowTable& flows) {
  if (!DialogAvailable()) return Fail(std::string("Chýba rozhranie Zenity. V Linux Minte nainštalujte balík zenity"));
  IconFolder icon = VL_TRY(IconFolder::Create(embedded::icon_png));
  SignalCleanup cleanup(icon);
  return HomeLoop(icon.iconPath(), flows, PlatformHomeScreens());
}

}  // namespace velloran
