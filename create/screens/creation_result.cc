// The result form of a creation and its summary text.
#include "create/screens/creation_result.h"

#include <vector>

#include "base/format.h"
#include "base/paths.h"
#include "base/text_format.h"
#include "format/package_format.h"
#include "ui/desktop.h"
#include "ui/screen.h"

namespace velloran {
// Turns the result of a finished job into Slovak text and keeps it on a form until the operator
// ends it. ShowCreationResult builds the text once through CreationSummary, which adds up the
// package sizes and hands the sum to VolumeNote, so the size shown and the note on the price rest
// on the same number. The job result is only read here, so the form can be drawn any number of
// times.
std::string VolumeNote(int64_t bytes) {
  std::string note =
      "Objem archívu môžete doplniť alebo opraviť cez súkromný odkaz v potvrdzovacom e-maile. Pri prevzatí ho "
      "zmeriame a cenu s vami potvrdíme.";
  // The comparison is strict: exactly 16383000000000 bytes still gets the plain note.
  if (bytes > kIndividualHandlingBytes) {
    note.insert(0, "Pre tento objem dohodnite individuálne spracovanie s KAVERO, s.r.o. ");
  }
  return note;
}

std::string CreationSummary(const JobResult& result) {
  const JobManifest& m = result.manifest;
  // Any other value of the field gets the STANDARD wording and no password warning.
  const bool encrypted = m.encryption == kEncryptionAgeScrypt;
  int64_t packageBytes = 0;
  for (const PackageInfo& p : m.packages) packageBytes += p.sizeBytes;
  std::string text = Sprintf(
      "Údaje sú pripravené.\nVytvorené: %s\nZdrojové údaje: %s\nVeľkosť pripraveného archívu: %s\nPočet súborov: "
      "%d · Disky: %d\n%s",
      DisplayDate(m.createdAt), DecimalVolume(m.sourceBytes), DecimalVolume(packageBytes), m.originalFileCount,
      static_cast<int64_t>(m.discs.size()),
      encrypted ? "PRIVATE – šifrovaný heslom" : "STANDARD – bez šifrovania");
  if (encrypted) text += "\n\nBez hesla nebude možné údaje obnoviť. Heslo si uchovajte oddelene od archívu.";
  text += Sprintf("\n\nOdovzdajte celý priečinok ‚%s‘.\nUložené v:\n%s\n\n%s", BaseName(result.output),
                  result.output, VolumeNote(packageBytes));
  return text;
}

Status ShowCreationResult(std::string_view iconPath, const JobResult& result) {
  const std::string text = CreationSummary(result);
  const std::vector<UiAction> actions = {{"Otvoriť priečinok", "open", false}, {"Hotovo", "done", true}};
  for (;;) {
    Result<FormAnswer> answer = ShowForm(iconPath, "Údaje sú pripravené na odovzdanie", text, "", {}, actions);
    if (!answer) {
      // The archive is already finished at this point, so closing the form counts as success.
      if (IsError(answer.error(), DialogCanceled())) return Ok();
      return Fail(answer.error());
    }
    if (answer->action == "done") return Ok();
    if (answer->action != "open") continue;
    // A failure to open the folder ends the form with that error; after success the loop shows the
    // form again.
    VL_TRY(OpenLocalFolder(result.output));
  }
}

}  // namespace velloran
