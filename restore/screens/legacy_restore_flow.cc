// The screens around the legacy archive restore.
#include "restore/screens/legacy_restore_flow.h"

#include "base/paths.h"
#include "restore/legacy_restore.h"
#include "restore/screens/stale_staging.h"
#include "ui/desktop.h"
#include "ui/dialogs.h"
#include "ui/identity.h"
#include "ui/password_forms.h"
#include "ui/progress.h"
#include "ui/screen.h"

namespace velloran {

// Each step that fails or is canceled returns its error at once, so nothing is restored before the
// password, the destination, the offer to remove stale staging folders and the confirmation have
// all gone through. The information box appears only after a successful restore.
Status RestoreLegacyFlow(const std::string& iconPath, const std::string& archivePath) {
  Password password = VL_TRY(AskRestorePassword(iconPath));
  const std::string target =
      VL_TRY(PickOne({.title = "Kam chcete údaje obnoviť?", .startName = DirectoryStart(), .folder = true}));
  VL_TRY(OfferStaleStagingRemoval(target));
  const std::string name(BaseName(archivePath));
  VL_TRY(ShowForm(iconPath, "Obnoviť starší archív", name + "\n\nCieľ: " + target, "", {},
                  {{"Obnoviť všetky údaje", "restore", true}}));

  LegacyRestoreResult result;
  VL_TRY(WithProgress(iconPath, [&](const Context& ctx, const ProgressFunc& progress) -> Status {
    Result<LegacyRestoreResult> restored = RestoreWithVerification(ctx, archivePath, target, password.view(), progress);
    // Wiped before the outcome is looked at, so a failed restore clears the password as well as a
    // successful one.
    password.Wipe();
    if (!restored) return Fail(restored.error());
    result = std::move(*restored);
    return Ok();
  }));
  ShowInfo(LegacyRestoreSummary(result), kProgramTitle);
  return Ok();
}

}  // namespace velloran
