// Interactive mode: the private icon folder and the home loop over the flow
// table it is given.
#include "shell/interactive.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "assets/assets.h"
#include "base/posix/confined_dir.h"
#include "base/format.h"
#include "base/operator_text.h"
#include "base/stale_folders.h"
#include "base/interruption.h"
#include "package/metadata_io.h"
#include "ui/dialogs.h"
#include "ui/identity.h"
#include "ui/screen.h"

namespace velloran {
namespace {

constexpr std::string_view kIconFolderPrefix = "velloran-ikona-";

}  // namespace

Result<IconFolder> IconFolder::Create(std::string_view png) {
  const std::string base = SystemTempDir();
  // Icon folders of programs that were killed (and so could not remove
  // theirs) go first; a running program holds the lock of its own.
  for (const StaleFolder& stale : FindStaleFolders(base, kIconFolderPrefix)) (void)RemoveStaleFolder(stale.path);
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
  if (Result<FolderLock> lock = FolderLock::Acquire(*made)) folder.lock_ = std::move(*lock);
  std::string icon = *made + "/mark.png";
  // From here on the destructor removes the folder, also when writing fails.
  Status written = WriteSynced(icon, png, 0600);
  folder.icon_ = std::move(icon);
  if (!written) return Fail(written.error());
  return folder;
}

IconFolder::IconFolder(IconFolder&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), icon_(std::exchange(other.icon_, {})), lock_(std::move(other.lock_)) {}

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
    // A signal to the program ends the home screen with it.
    if (InterruptingSignal() != 0) return Ok();
    if (!choice) {
      if (IsError(choice.error(), DialogCanceled())) return Ok();
      return Fail(choice.error());
    }
    auto it = flows.find(*choice);
    if (it == flows.end()) return Ok();
    if (!it->second) continue;
    Status result = it->second(iconPath);
    // After a signal the flow has unwound the way a cancel does; the program
    // ends, telling only of what a cancel would not have left behind.
    if (InterruptingSignal() != 0) return !result && !IsSilentFailure(result.error()) ? result : Ok();
    if (!result && !IsSilentFailure(result.error())) screens.showFailure(result.error());
  }
}

Status Run(const FlowTable& flows) {
  if (!DialogAvailable()) return Fail(std::string("Chýba rozhranie Zenity. V Linux Minte nainštalujte balík zenity"));
  // The icon folder is removed on every way out, also after a signal: the
  // program then ends once the current flow has unwound.
  IconFolder icon = VL_TRY(IconFolder::Create(embedded::icon_png));
  return HomeLoop(icon.iconPath(), flows, PlatformHomeScreens());
}

}  // namespace velloran
