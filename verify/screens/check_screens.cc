// The check screens.
#include "verify/screens/check_screens.h"

#include "base/format.h"
#include "base/operator_text.h"
#include "ui/desktop.h"
#include "ui/identity.h"
#include "verify/verification_session.h"

namespace velloran {
namespace {

// Drives the interactive check as a chain of dialogs around one VerificationSession. A source and
// then a reference are chosen, the session is built from both, and a loop reads a medium, offers
// repairs and shows the result until the operator ends it. The session gathers results across
// media, while two flags local to the loop say whether a medium waits to be read and whether
// results are unsaved. A closed dialog comes back as a DialogCanceled error, and the step that
// receives it either turns it into going back, skipping or ending, or passes it to its caller.
constexpr size_t kDriveButtons = 3;

// Compares the last five bytes with ASCII letters lowered, so "a.JSON" and "a.json" both match.
bool EndsWithJson(std::string_view name) {
  // For a shorter name size() - 5 would wrap around to a huge offset and substr would throw.
  if (name.size() < 5) return false;
  std::string tail(name.substr(name.size() - 5));
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".json";
}

// The start screen of one medium; false when the operator closed it.
Result<bool> ConfirmStart(const std::string& iconPath, const std::string& source, const CheckScreens& screens) {
  // Worked out anew for each start screen, because the operator may move from a drive to a folder
  // between media. A source that is not optical gets the diagnostic title.
  const std::string title = PlatformSourceKind(source, screens.kernel) == kSourceOptical
                                ? "Kontrola optického média"
                                : "Kontrola priečinka – diagnostika";
  auto answer = screens.form(
      iconPath, title,
      Sprintf("Zdroj: %s\n\nPri kontrole sa nevykonáva žiadne rozbaľovanie ani kopírovanie údajov.", source),
      {{"Spustiť kontrolu", "start", true}});
  if (!answer) {
    // Closing is returned as a value, not a failure. As a failure it would leave CheckFlow through
    // VL_TRY before the question about unsaved results could be asked.
    if (IsError(answer.error(), DialogCanceled())) return false;
    return Fail(answer.error());
  }
  // The form has a single button, so an answer of whatever value means start.
  return true;
}

// Reads one medium under the progress window; a failure other than the
// operator's cancel is shown, and what was recorded stays in the session.
void ReadMedium(const std::string& iconPath, VerificationSession& session, const std::string& source,
                const CheckScreens& screens) {
  Status st = screens.progress(iconPath, [&](const Context& ctx, const ProgressFunc& progress) {
    return session.Check(ctx, source, progress);
  });
  // No status goes back to CheckFlow, so after a failure or a cancel the flow still moves on to
  // the repair offers and the result screen.
  if (!st && !IsError(st.error(), OperationCanceled())) {
    screens.error("Médium sa nepodarilo úplne prečítať.\n" + OperatorText(st.error()));
  }
}

// Offers the repair of each damaged package of the medium just read that
// the medium's repair data can mend: a question naming the package, then a
// folder picker for the place of the new folder, then the repair under the
// progress window. Declining or closing the question or the picker leaves
// everything as it was; a failed repair is shown and the next package is
// offered. The check result keeps the medium damaged either way.
Status OfferRepairs(const std::string& iconPath, VerificationSession& session, const std::string& source,
                    const CheckScreens& screens) {
  // The list is asked for once, after the reading, since the session must already know which
  // packages are damaged.
  for (const PackageInfo& row : session.RepairablePackages(source)) {
    Status asked = screens.question(
        {.text = Sprintf("Balík %s na disku %s je poškodený; výsledok kontroly ho uvádza ako chybu.\n\nDisk "
                         "obsahuje údaje na opravu (priečinok OPRAVA), ktoré ho dokážu opraviť. Opravená kópia "
                         "vznikne v novom priečinku mimo disku, ktorý vyberiete, a ponechá sa len vtedy, keď jej "
                         "SHA-256 a veľkosť súhlasia s manifestom. Disk sa nemení.\n\nChcete balík opraviť?",
                         row.name, source),
         .title = std::string(kProgramTitle),
         .okLabel = "Opraviť do priečinka…",
         .cancelLabel = "Neopravovať"});
    if (!asked) {
      // Skips this package only. A dialog that fails for another reason ends the offers and,
      // through CheckFlow, the whole check.
      if (IsError(asked.error(), DialogCanceled())) continue;
      return Fail(asked.error());
    }
    auto parent = screens.pickOne({.title = "Kam uložiť opravený balík?", .startName = screens.startFolder(),
                                   .folder = true});
    if (!parent) {
      if (IsError(parent.error(), DialogCanceled())) continue;
      return Fail(parent.error());
    }
    // Filled by the lambda below through a reference and read after it, so progress must have
    // finished the work before it returns.
    std::string repaired;
    Status done = screens.progress(iconPath, [&](const Context& ctx, const ProgressFunc& progress) -> Status {
      // VL_TRY leaves the lambda here, not OfferRepairs, so a failed repair arrives in done and
      // the loop can go on with the next package.
      repaired = VL_TRY(session.RepairPackage(ctx, source, row.index, *parent, progress));
      return Ok();
    });
    if (!done) {
      // The operator stopped this repair on purpose, so no error is shown and the next package is
      // offered.
      if (IsError(done.error(), OperationCanceled())) continue;
      screens.error(Sprintf("Balík %s sa nepodarilo opraviť.\n", row.name) + OperatorText(done.error()));
      continue;
    }
    screens.info(Sprintf("Balík %s je opravený a overený podľa manifestu (SHA-256 a veľkosť):\n%s\n\nDisk "
                         "zostáva poškodený a výsledok kontroly to uvádza.",
                         row.name, repaired));
  }
  return Ok();
}

// The save dialog and the save; errors other than a closed dialog are
// shown, a closed dialog returns to the result screen. True when the
// protocol was written.
Result<bool> SaveProtocol(const VerificationSession& session, const CheckScreens& screens) {
  // Plain concatenation works because startFolder ends in "/".
  auto chosen = screens.pickSave("Uložiť výsledok kontroly", screens.startFolder() + VerificationFilename(),
                                 FileFilter{"JSON protokol", {"*.json"}});
  if (!chosen) {
    if (IsError(chosen.error(), DialogCanceled())) return false;
    return Fail(chosen.error());
  }
  std::string path = *chosen;
  // "protokol" becomes "protokol.json", while "protokol.JSON" is left as typed.
  if (!EndsWithJson(path)) path += ".json";
  auto saved = session.Save(path);
  if (!saved) {
    screens.error(OperatorText(saved.error()));
    // A failed save is not returned as an error, because that would end the check and lose the
    // results. False brings the operator back to the result screen, where another name can be
    // tried.
    return false;
  }
  screens.info("Výsledok kontroly bol uložený. Nič sa neodoslalo na internet.");
  return true;
}

// Asked when the start screen of a further medium is closed while the
// results read so far are not saved: true to end the check and drop them,
// false to return to the result screen.
Result<bool> DropUnsavedResults(const CheckScreens& screens) {
  Status asked = screens.question(
      {.text = "Výsledok kontroly doteraz prečítaných médií nie je uložený. Ak kontrolu teraz ukončíte, výsledok sa "
               "stratí.\n\nVýsledok uložíte tlačidlom „Uložiť výsledok kontroly“ na obrazovke výsledku.",
       .title = std::string(kProgramTitle),
       .okLabel = "Ukončiť bez uloženia",
       .cancelLabel = "Späť na výsledok"});
  if (asked) return true;
  // Only an explicit OK drops the results; a closed question keeps them.
  if (IsError(asked.error(), DialogCanceled())) return false;
  return Fail(asked.error());
}

}  // namespace

// Binds each callback to its ui function. The lambdas capture nothing, so the struct can be copied
// freely. The kernel member is not assigned and keeps its default value.
CheckScreens PlatformCheckScreens() {
  CheckScreens s;
  s.form = [](std::string_view iconPath, std::string_view title, std::string_view text,
              const std::vector<UiAction>& actions) { return ShowForm(iconPath, title, text, "", {}, actions); };
  s.pickOne = [](const PickOptions& options) { return PickOne(options); };
  s.pickSave = [](std::string_view title, std::string_view startName, const std::optional<FileFilter>& filter) {
    return PickSave(title, startName, filter);
  };
  s.question = [](const QuestionOptions& options) { return AskQuestion(options); };
  s.error = [](std::string_view text) { ShowError(text, kProgramTitle); };
  s.info = [](std::string_view text) { ShowInfo(text, kProgramTitle); };
  s.progress = [](std::string_view iconPath, const ProgressWork& work) { return WithProgress(iconPath, work); };
  s.startFolder = [] { return DirectoryStart(); };
  return s;
}

// Returns a path either straight from the form or from the folder picker. Each drive button
// carries its directory as its action value, so no lookup from button to drive is needed.
Result<std::string> ChooseVerificationSource(const std::string& iconPath, const CheckScreens& screens) {
  const std::vector<std::string> drives = OpticalDirectories(screens.kernel);
  std::string text = "Pri kontrole sa nevykonáva žiadne rozbaľovanie ani kopírovanie údajov.\n\n";
  std::vector<UiAction> actions;
  for (size_t i = 0; i < drives.size(); ++i) {
    text += Sprintf("Mechanika %d: %s\n", i + 1, drives[i]);
    // With four drives the text lists all four but only the first three get buttons; the fourth is
    // reached by browsing. The first drive is the primary button.
    if (i < kDriveButtons) actions.push_back(UiAction{Sprintf("Mechanika %d", i + 1), drives[i], i == 0});
  }
  if (drives.empty()) {
    text +=
        "Prístupné optické médium sa nenašlo. Vložte a pripojte disk, potom vyberte jeho koreňový priečinok. "
        "Priečinok na pevnom disku alebo USB sa označí ako diagnostika.\n";
  }
  // Primary only when there is no drive button, so the form has exactly one primary action in both
  // cases.
  actions.push_back(UiAction{"Vybrať umiestnenie…", "browse", drives.empty()});
  // A closed form is passed up as an error. CheckFlow ends on it for the first medium but returns
  // to the result screen for a further one.
  FormAnswer answer = VL_TRY(screens.form(iconPath, "Skontrolovať archív", text, actions));
  if (answer.action != "browse") return answer.action;
  return screens.pickOne({.title = "Vyberte disk alebo priečinok", .startName = screens.startFolder(), .folder = true});
}

Result<CheckReferenceChoice> SelectCheckReference(const std::string& iconPath, const std::string& source,
                                                  const CheckScreens& screens) {
  // A reference found automatically skips the form, so the operator is asked only when the search
  // returns an empty path.
  std::string found = AutomaticReference(source);
  if (!found.empty()) return CheckReferenceChoice{found, std::string(kOriginAutoExternal)};
  FormAnswer answer = VL_TRY(screens.form(
      iconPath, "Referencia pred napálením",
      "Vyberte predzapisova-referencia.json z pracovného priečinka alebo USB. Stačí raz pre celú zákazku.\n\nBez "
      "nej možno vykonať diagnostické čítanie proti súčtom z média. Taká kontrola nepreukáže zhodu s prípravou "
      "pred napálením.",
      {{"Vybrať referenciu…", "select", true}, {"Bez referencie – diagnostika", "diagnostic", false}}));
  // The empty path goes together with this origin, and both are handed to the session.
  if (answer.action == "diagnostic") return CheckReferenceChoice{"", std::string(kOriginUnavailable)};
  // Closing this picker does not return to the form; the error goes to CheckFlow, which ends
  // before a session exists.
  std::string path = VL_TRY(screens.pickOne({.title = "Vyberte predzápisovú referenciu",
                                             .startName = screens.startFolder(),
                                             .filter = FileFilter{"Predzápisová referencia JSON", {"*.json"}}}));
  return CheckReferenceChoice{path, std::string(kOriginSelectedExternal)};
}

Status CheckFlow(const std::string& iconPath, const CheckScreens& screens) {
  std::string source = VL_TRY(ChooseVerificationSource(iconPath, screens));
  CheckReferenceChoice reference = VL_TRY(SelectCheckReference(iconPath, source, screens));
  // Built once, from the first source. Further media reach the same session through Check, which
  // is why the reference is chosen only once.
  VerificationSession session =
      VL_TRY(NewVerificationSession(source, reference.path, reference.origin, screens.kernel));

  bool start = true;     // a chosen source waits for its start screen
  bool unsaved = false;  // the session holds results no saved protocol has
  for (;;) {
    if (start) {
      // Cleared before the screen is shown, so a later pass without a new source shows the result
      // again instead of rereading the medium.
      start = false;
      if (VL_TRY(ConfirmStart(iconPath, source, screens))) {
        ReadMedium(iconPath, session, source, screens);
        // Set even when the reading failed or was cancelled, because the session keeps what was
        // recorded up to then.
        unsaved = true;
        // Runs before the result is fetched below, so the result text can already report a
        // repaired package.
        VL_TRY(OfferRepairs(iconPath, session, source, screens));
      } else if (!unsaved || VL_TRY(DropUnsavedResults(screens))) {
        return Ok();
      }
    }
    const VerificationResult result = session.CurrentResult();
    std::string text = VerificationText(result);
    if (!result.summary.complete) {
      text += "\n\nVložte ďalší disk; poradie je ľubovoľné. Opakovaná kontrola nahradí výsledok toho istého média.";
    }
    auto answer = screens.form(iconPath, "Výsledok kontroly archívu", text,
                               {{"Ďalšie / opakované médium", "next", false},
                                {"Uložiť výsledok kontroly", "save", true},
                                {"Hotovo", "done", false}});
    if (!answer) {
      // Closing this screen counts as done. The question about unsaved results belongs to the
      // start screen of a further medium.
      if (IsError(answer.error(), DialogCanceled())) return Ok();
      return Fail(answer.error());
    }
    if (answer->action == "next") {
      auto next = ChooseVerificationSource(iconPath, screens);
      if (!next) {
        // Back to the result screen; source and start are still untouched, so nothing is read
        // again.
        if (IsError(next.error(), DialogCanceled())) continue;
        return Fail(next.error());
      }
      source = *next;
      start = true;
    } else if (answer->action == "save") {
      // A closed dialog or a failed save gives false and leaves the flag as it was.
      if (VL_TRY(SaveProtocol(session, screens))) unsaved = false;
    } else {
      return Ok();
    }
  }
}

Status CheckFlow(const std::string& iconPath) { return CheckFlow(iconPath, PlatformCheckScreens()); }

}  // namespace velloran
