// The resumption dialogue of a creation job.
#include "create/screens/resume_flow.h"

#include "base/password.h"
#include "base/storage.h"
#include "create/creation_checkpoint.h"
#include "create/creation_job.h"
#include "create/recovery_programs.h"
#include "create/screens/creation_result.h"
#include "create/screens/unfinished_screen.h"
#include "ui/desktop.h"
#include "ui/dialogs.h"
#include "ui/password_forms.h"
#include "ui/progress.h"

namespace velloran {

Status ResumeCreationFlow(const std::string& iconPath) {
  const std::string folder = VL_TRY(PickOne(
      {.title = "Vyberte rozpracovaný pracovný priečinok", .startName = DirectoryStart(), .folder = true}));
  const CreationCheckpoint checkpoint = VL_TRY(ReadCheckpoint(folder));
  Password password;
  if (checkpoint.isPrivate) password = VL_TRY(AskRestorePassword(iconPath));

  JobResult result;
  Status ran = WithProgress(iconPath, [&](const Context& ctx, const ProgressFunc& progress) -> Status {
    Report(progress, ProgressEvent{"Pripravujem programy na obnovu", "", 0, 0});
    RecoveryDistribution distribution = VL_TRY(RecoveryPrograms(ctx));
    Result<JobResult> resumed =
        ResumeCreation(ctx, SystemStorage(), folder, password, distribution.assets(), progress);
    password.Wipe();
    distribution.Cleanup();
    if (!resumed) return Fail(resumed.error());
    result = std::move(*resumed);
    return Ok();
  });
  if (!ran) return ExplainUnfinished(iconPath, ran.error());
  return ShowCreationResult(iconPath, result);
}

}  // namespace velloran
