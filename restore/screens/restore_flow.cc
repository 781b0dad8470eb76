// The restore dialogue over the job restore engine.
#include "restore/screens/restore_flow.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/format.h"
#include "base/paths.h"
#include "base/posix/process.h"
#include "format/job_manifest.h"
#include "format/package_format.h"
#include "format/path_clean.h"
#include "restore/job_restore.h"
#include "restore/legacy_restore.h"
#include "restore/screens/legacy_restore_flow.h"
#include "restore/screens/stale_staging.h"
#include "ui/desktop.h"
#include "ui/dialogs.h"
#include "ui/identity.h"
#include "ui/password_forms.h"
#include "ui/progress.h"
#include "ui/screen.h"
#include "package/job_location.h"

namespace velloran {
namespace {

// The folder that holds `path` ("." for a bare name), clean.
std::string FolderOf(std::string_view path) { return CleanPath(ParentPath(path)); }

// Folds only `text`, and only A-Z, so `suffix` must be given in lower case: "ZALOHA.TAR" ends with
// ".tar", but nothing ends with ".TAR".
bool EndsWithFold(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

std::string Origin(const std::string& executablePath) {
  const char* origin = std::getenv("VELLORAN_ORIGIN");
  // A variable that is set but empty counts as unset. The returned string is a copy, so later
  // changes to the environment do not touch it.
  if (origin != nullptr && *origin != '\0') return origin;
  return executablePath;
}

// The folder where the archive picker opens, ending in "/": the origin's
// folder when it is one (the disc's PROGRAM folder under the portable
// launcher, whose program itself runs from a temporary runtime folder),
// else the executable's folder.
std::string PickerStart(const std::string& executablePath) {
  std::string folder = FolderOf(Origin(executablePath));
  struct stat st;
  // stat follows links, so a link to a folder is accepted here. A missing folder or a plain file
  // falls back to the executable's folder, which is not checked again.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) folder = FolderOf(executablePath);
  // The slash makes the picker open inside the folder instead of preselecting it in its parent.
  // The root already ends in one and gets no second.
  if (folder.back() != '/') folder += '/';
  return folder;
}

// Shows the result again after each "open", until the operator chooses "done" or closes the form.
Status ShowJobResult(const std::string& iconPath, const JobRestoreResult& result) {
  const std::string title = result.partial ? "Obnova je čiastočná" : "Obnova je dokončená";
  const std::string text = RestoreSummaryText(result);
  const std::vector<UiAction> actions = {{"Otvoriť priečinok", "open", false}, {"Hotovo", "done", true}};
  for (;;) {
    Result<FormAnswer> answer = ShowForm(iconPath, title, text, "", {}, actions);
    if (!answer) {
      // The restored folder is already published at this point, so closing the form is a normal
      // end and not a canceled restore.
      if (IsError(answer.error(), DialogCanceled())) return Ok();
      return Fail(answer.error());
    }
    if (answer->action == "done") return Ok();
    VL_TRY(OpenLocalFolder(result.output));
  }
}

}  // namespace

bool IsJobLocation(std::string_view path) {
  std::string_view name = BaseName(path);
  // Equal length plus a matching suffix means the whole name matches: "xmanifest.json" passes the
  // suffix test but is one character too long.
  return name.size() == kJobManifestFileName.size() && EndsWithFold(name, kJobManifestFileName);
}

std::string DefaultArchive(const std::string& origin) {
  const std::string folder = FolderOf(origin);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return {};
  std::vector<std::string> found;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (!IsRecoveryArchive(name)) continue;
    // The entry itself decides, not what a link points at.
    struct stat st;
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    found.push_back(JoinPath(folder, name));
  }
  ::closedir(dir);
  // The order in which readdir lists entries does not matter, because a find counts only when it
  // is the sole one.
  return found.size() == 1 ? found.front() : std::string();
}

std::string AutoArchiveLocation(const std::string& executablePath) {
  const std::string origin = Origin(executablePath);
  const std::string folder = FolderOf(origin);
  // For "/d/PROGRAM/x" this tries "/d/PROGRAM" first and then "/d".
  for (const std::string& candidate : {folder, FolderOf(folder)}) {
    std::string manifest = JoinPath(candidate, kJobManifestFileName);
    // The manifest has to load, not just exist; one that is missing or invalid passes the search
    // on to the next candidate.
    if (LoadJob(manifest)) return manifest;
  }
  return DefaultArchive(origin);
}

Result<std::string> ChooseArchive() {
  const std::string executable = VL_TRY(ExecutablePath());
  const std::string proposal = AutoArchiveLocation(executable);
  if (!proposal.empty()) {
    Status asked = AskQuestion({.text = "Obnoviť archív " + std::string(BaseName(proposal)) + "?",
                                .title = std::string(kProgramTitle),
                                .okLabel = "Pokračovať",
                                .cancelLabel = "Späť na úvod",
                                .extraLabel = "Vybrať iný"});
    // OK takes the proposal and the extra button falls through to the picker. Any other outcome,
    // such as "Späť na úvod", goes back to the caller as its error.
    if (asked) return proposal;
    if (!IsError(asked.error(), ExtraButtonPressed())) return Fail(asked.error());
  }
  std::string chosen = VL_TRY(PickOne({.title = "Vyberte archív VELLORAN",
                                       .startName = PickerStart(executable),
                                       .filter = FileFilter{"Archív VELLORAN", {"manifest.json", "*.tar.age", "*.tar"}}}));
  // Judges the returned name whatever the picker's filter let through. A plain ".tar" is accepted
  // because it may be a package of a job; RestoreFlow decides that later.
  if (IsJobLocation(chosen) || IsRecoveryArchive(chosen) || EndsWithFold(BaseName(chosen), ".tar")) {
    return chosen;
  }
  return Fail(std::string("Vyberte manifest.json alebo archív TAR / TAR.AGE"));
}

RequestDiscFunc DiscRequest(const Context& ctx) {
  // `ctx` is captured by copy, so the function may outlive the caller's reference, and the dialogs
  // get a pointer to that copy. Canceling the original still reaches it.
  return [ctx](const DiscInfo& disc, int64_t discCount, const std::string& reason) -> Result<std::string> {
    Status asked = AskQuestion(
        {.text = Sprintf("Na pokračovanie obnovy vložte disk VELLORAN %d/%d.\n\n%s\n\nVyberte priečinok vloženého "
                         "disku. Nedostupný balík môžete preskočiť.",
                         disc.index, discCount, reason),
         .title = std::string(kProgramTitle),
         .okLabel = "Vybrať disk",
         .cancelLabel = "Zrušiť obnovu",
         .extraLabel = "Preskočiť balík",
         .ctx = &ctx});
    if (!asked) {
      // The engine recognises a skip by the identity of this error, so the button press must be
      // translated. Any other error ends the whole restore.
      if (IsError(asked.error(), ExtraButtonPressed())) return Fail(PackageSkipped());
      return Fail(asked.error());
    }
    return PickOne({.title = "Vyberte priečinok disku VELLORAN",
                    .startName = DirectoryStart(),
                    .folder = true,
                    .ctx = &ctx});
  };
}

RepairOfferFunc RepairOffer(const Context& ctx) {
  return [ctx](const PackageInfo& row, const std::string& damage, const std::string& folder) -> Result<bool> {
    Status asked = AskQuestion(
        {.text = Sprintf("Balík %s z disku %d sa nedá prečítať: %s\n\nDisk obsahuje údaje na opravu (priečinok "
                         "OPRAVA), ktoré na opravu tohto balíka stačia. Opravená kópia vznikne v novom priečinku\n%s\n"
                         "vnútri rozpracovanej obnovy; použije sa, až keď jej SHA-256 a veľkosť súhlasia s "
                         "manifestom, a po obnove sa odstráni. Disk sa nemení.\n\nAk balík neopravíte, obnova "
                         "ho vynechá a pokračuje ďalej.",
                         row.name, row.disc, damage, folder),
         .title = std::string(kProgramTitle),
         .okLabel = "Opraviť balík",
         .cancelLabel = "Neopravovať",
         .ctx = &ctx});
    if (asked) return true;
    // Here closing the question only declines the repair, whereas in DiscRequest the same error
    // ends the restore. A canceled operation is a different error and is passed on below.
    if (IsError(asked.error(), DialogCanceled())) return false;
    return Fail(asked.error());
  };
}

Status RestoreJobFlow(const std::string& iconPath, const std::string& manifestPath) {
  // Loaded before anything is asked, so a bad manifest fails without troubling the operator for a
  // password or a folder.
  const LoadedJob job = VL_TRY(LoadJob(manifestPath));
  Password password;
  // For other archives the password stays as default constructed and is still handed to
  // RestoreJob.
  if (job.manifest.encryption == kEncryptionAgeScrypt) password = VL_TRY(AskRestorePassword(iconPath));
  const std::string target =
      VL_TRY(PickOne({.title = "Kam chcete údaje obnoviť?", .startName = DirectoryStart(), .folder = true}));
  VL_TRY(OfferStaleStagingRemoval(target));
  const std::string text = Sprintf(
      "Archív: %s\nSúbory: %d · Balíky: %d · Disky: %d\n\nCieľ:\n%s\n\nVšetky dostupné údaje sa obnovia do nového "
      "priečinka. Existujúce súbory sa neprepíšu.",
      job.manifest.archiveName, job.manifest.originalFileCount, job.manifest.packageCount,
      static_cast<int64_t>(job.manifest.discs.size()), target);
  VL_TRY(ShowForm(iconPath, "Obnoviť archív", text, "", {}, {{"Obnoviť všetky údaje", "restore", true}}));

  JobRestoreResult result;
  VL_TRY(WithProgress(iconPath, [&](const Context& ctx, const ProgressFunc& progress) -> Status {
    Result<JobRestoreResult> restored =
        RestoreJob(ctx, manifestPath, target, password.view(), DiscRequest(ctx), progress, RepairOffer(ctx));
    // Wiped before the error check, so neither outcome leaves the password behind while the result
    // is shown.
    password.Wipe();
    if (!restored) return Fail(restored.error());
    result = std::move(*restored);
    return Ok();
  }));
  return ShowJobResult(iconPath, result);
}

Status RestoreFlow(const std::string& iconPath) {
  const std::string chosen = VL_TRY(ChooseArchive());
  if (IsJobLocation(chosen)) return RestoreJobFlow(iconPath, chosen);
  // A picked package file leads to its whole job when the manifest found for it lists that exact
  // name. This must come before the legacy check, since encrypted packages end in ".tar.age" too,
  // for example archive-000000002.tar.age. A manifest that is not found, does not load or does not
  // list the name is no error here; the file is then judged on its own.
  if (Result<std::string> manifest = FindManifest(chosen)) {
    if (Result<LoadedJob> job = LoadJob(*manifest)) {
      const std::string_view name = BaseName(chosen);
      for (const PackageInfo& p : job->manifest.packages) {
        if (p.name == name) return RestoreJobFlow(iconPath, *manifest);
      }
    }
  }
  if (IsRecoveryArchive(chosen)) return RestoreLegacyFlow(iconPath, chosen);
  // Reached by a ".tar" file that no manifest claims; a single package cannot be restored through
  // these screens.
  return Fail(std::string(
      "Nový viacbalíkový archív obnovte cez jeho manifest.json. Bez manifestu je dostupný nezávislý postup v "
      "README.txt"));
}

}  // namespace velloran
