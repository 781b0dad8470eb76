// The resumption dialogue of a creation job.
#include "create/screens/resume_flow.h"

#include "base/password.h"
#include "create/creation_checkpoint.h"
#include "create/creation_job.h"
#include "create/password_check.h"
#include "create/screens/creation_result.h"
#include "create/screens/unfinished_screen.h"
#include "create/unfinished_job.h"
#include "package/package_reader.h"
#include "ui/desktop.h"
#include "ui/dialogs.h"
#include "ui/password_forms.h"
#include "ui/progress.h"
#include "base/version.h"

namespace velloran {
namespace {

// One resumption under a progress window.
Status RunResumption(const std::string& iconPath, const std::string& folder, Password& password, bool confirmed,
                     JobResult& result) {
  // WithProgress hands back only a Status, so the job result leaves through the captured
  // reference. It is assigned on success only; after a failure the caller's object is untouched.
  return WithProgress(iconPath, [&](const Context& ctx, const ProgressFunc& progress) -> Status {
    Result<JobResult> resumed = ResumeWithRecoveryPrograms(ctx, folder, password, progress, confirmed);
    if (!resumed) return Fail(resumed.error());
    result = std::move(*resumed);
    return Ok();
  });
}

}  // namespace

Status ResumeCreationFlow(const std::string& iconPath) {
  const std::string folder = VL_TRY(PickOne(
      {.title = "Vyberte rozpracovaný pracovný priečinok", .startName = DirectoryStart(), .folder = true}));
  // Read once, before the loop: repeated password attempts work with the same folder and
  // checkpoint.
  const CreationCheckpoint checkpoint = VL_TRY(ReadCheckpoint(folder));
  bool confirm = PasswordMustBeTypedTwice(folder, checkpoint);
  for (;;) {
    // Each round starts with a new password object, so a refused entry is not carried over. For a
    // job that is not private it goes to the resumption as constructed.
    Password password;
    if (checkpoint.isPrivate) {
      password = VL_TRY(confirm ? AskPrivatePassword(iconPath) : AskRestorePassword(iconPath));
    }
    JobResult result;
    Status ran = RunResumption(iconPath, folder, password, confirm, result);
    if (ran) return ShowCreationResult(iconPath, result);
    // A password refused before the job changed anything is asked again:
    // a wrong one once more, one that nothing can prove twice.
    const bool beforeTheJob = AsError<UnfinishedJob>(ran.error()) == nullptr;
    // The confirm flag stays as it is, so the same kind of password form comes up again. An error
    // that carries an UnfinishedJob skips both retries and goes to the explanation below.
    if (checkpoint.isPrivate && beforeTheJob && IsError(ran.error(), WrongPasswordError())) {
      ShowError(WrongPasswordError().text(), kProgramTitle);
      continue;
    }
    // Requiring confirm to be false lets this branch run at most once. Should the same error come
    // back after the password was typed twice, it falls through instead of looping.
    if (checkpoint.isPrivate && beforeTheJob && !confirm && IsError(ran.error(), PasswordNotConfirmed())) {
      ShowError(ran.error().text(), kProgramTitle);
      confirm = true;
      continue;
    }
    // An error that carries no UnfinishedJob comes back from this call unchanged, without a form.
    return ExplainUnfinished(iconPath, ran.error());
  }
}

}  // namespace velloran
