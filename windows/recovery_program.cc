// The dialogue of the Windows recovery program.
#include "windows/recovery_program.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <map>
#include <optional>

#include "base/format.h"
#include "base/operator_text.h"
#include "base/password.h"
#include "base/version.h"
#include "format/package_format.h"
#include "format/file_hash.h"
#include "package/package_reader.h"
#include "format/path_rules.h"
#include "package/restore_checks.h"
#include "windows/archive_location.h"
#include "windows/disc_check.h"
#include "windows/package_repair.h"
#include "windows/win_restore_system.h"
#include "base/windows/wide.h"
#include "base/windows/win_folder.h"
#include "base/windows/win_storage.h"

namespace velloran::win {
namespace {

// Exit status: 0 also covers leaving the menu; 1 stands for an operation that failed, was canceled
// or lost its input; 2 for arguments that were not understood, a partial restore, or a disc with
// problems.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitNotPassed = 2;

constexpr char kUsage[] =
    "Použitie:\n"
    "  VELLORAN-Windows.exe                                  ponuka\n"
    "  VELLORAN-Windows.exe --restore [ARCHÍV] [--target CIEĽ]\n"
    "                       obnoví archív (ARCHÍV: manifest.json, priečinok disku alebo písmeno mechaniky)\n"
    "  VELLORAN-Windows.exe --check-disc [DISK]\n"
    "                       skontroluje disk podľa jeho SHA256SUMS.txt (bez hesla)\n"
    "  VELLORAN-Windows.exe --version\n"
    "Heslo sa nikdy nezadáva na príkazovom riadku: program si ho vyžiada.\n";

// An unset optional means that the operator has to be asked; the menu starts `Restore` and `Check`
// with everything unset.
struct Options {
  enum class Mode { kMenu, kRestore, kCheck, kVersion, kHelp } mode = Mode::kMenu;
  std::optional<std::string> archive;
  std::optional<std::string> target;
  std::optional<std::string> disc;
};

// Reads from left to right, and a bare argument gets its meaning from the mode set so far:
// "--restore E" takes E as the archive, while "E --restore" fails at E as an unknown argument. A
// second bare argument is refused too.
Result<Options> ParseArgs(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--version") {
      o.mode = Options::Mode::kVersion;
    } else if (a == "--help" || a == "-h" || a == "/?") {
      o.mode = Options::Mode::kHelp;
    } else if (a == "--restore") {
      o.mode = Options::Mode::kRestore;
    } else if (a == "--check-disc") {
      o.mode = Options::Mode::kCheck;
    } else if (a == "--target") {
      if (i + 1 >= args.size()) return Fail("Chýba priečinok za --target");
      // Steps over the value, so that the next round does not read it as the archive.
      o.target = args[++i];
    } else if (!a.starts_with("--") && o.mode == Options::Mode::kRestore && !o.archive) {
      o.archive = a;
    } else if (!a.starts_with("--") && o.mode == Options::Mode::kCheck && !o.disc) {
      o.disc = a;
    } else {
      return Fail(Errorf("Neznámy argument %q", a));
    }
  }
  // Tested after the loop rather than at the option itself, so "--target D:\\x --restore E" is
  // accepted although the target comes before the mode.
  if (o.target && o.mode != Options::Mode::kRestore) return Fail("--target patrí iba k --restore");
  return o;
}

// The words the operator may type for a choice, with or without diacritics
// and in any letter case.
bool Typed(const std::string& answer, std::initializer_list<std::string_view> words) {
  std::string lower;
  // Folds A to Z only. The bytes of letters with diacritics are above that range in UTF-8 and pass
  // through unchanged, so such a letter matches only in the case in which the word is listed.
  for (char c : answer) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (std::string_view w : words) {
    if (lower == w) return true;
  }
  return false;
}

// `Typed` leaves a capital Č or Ť as it was typed, so the answer is also put to `SameName` as a
// whole word. `IsCancel` does the same for Š and Ť.
bool IsSkip(const std::string& answer) { return Typed(answer, {"preskočiť", "preskocit", "PRESKOČIŤ"}) || SameName(answer, "preskočiť"); }
bool IsCancel(const std::string& answer) { return Typed(answer, {"zrušiť", "zrusit", "koniec"}) || SameName(answer, "zrušiť"); }

// A target with a Windows device name in its path (CON, NUL, AUX.txt, ...)
// is refused before anything is asked: Windows would open the device, and
// the restore would fail later with a meaningless system message.
std::optional<Error> DeviceTarget(const std::string& folder) {
  const std::string device = WindowsDeviceComponent(folder);
  if (device.empty()) return std::nullopt;
  return Errorf(
      "Cieľ %q nie je priečinok: %q je názov zariadenia Windows (CON, PRN, AUX, NUL, COM1 až COM9, LPT1 až LPT9) "
      "a priečinok s takým názvom nemožno použiť. Zvoľte iný priečinok, napríklad Dokumenty.",
      folder, device);
}

std::string DocumentsFolder() {
  PWSTR path = nullptr;
  std::string result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path)) && path) result = NarrowLossy(path);
  // The shell allocates this buffer and leaves it to the caller, also when the call fails, so the
  // release stands outside the success test.
  if (path) CoTaskMemFree(path);
  // Covers a failed call as well as an empty path, so the callers always have some default to
  // offer.
  if (result.empty()) result = ProgramFolder();
  return result;
}

// The console's window belongs to this program alone: it was started by a
// double click, and the window closes as soon as the program ends.
bool OwnConsoleWindow() {
  DWORD processes[2];
  // Room for two entries is enough to tell one process from several. Started from a command
  // prompt, the prompt and this program make at least 2; a failed call returns 0, which counts as
  // not our own window.
  return GetConsoleProcessList(processes, 2) == 1;
}

// One run of the dialogue. It borrows the console, which must outlive it, and remembers between
// questions only the disc last typed. The command line and the menu lead into the same `Restore`
// and `Check`.
class RecoveryProgram {
 public:
  explicit RecoveryProgram(Console& console) : console_(console) {}

  // Only the modes that do work or ask something go through `Finish`; a usage error, the version
  // and the help return at once without waiting for Enter.
  int Run(const std::vector<std::string>& args) {
    Result<Options> options = ParseArgs(args);
    if (!options) {
      console_.Write(options.error().text() + "\n\n" + kUsage);
      return kExitNotPassed;
    }
    switch (options->mode) {
      case Options::Mode::kVersion:
        console_.Write(std::string(kProgramTitle) + "\n");
        return kExitOk;
      case Options::Mode::kHelp:
        console_.Write(kUsage);
        return kExitOk;
      case Options::Mode::kRestore:
        return Finish(Restore(options->archive, options->target));
      case Options::Mode::kCheck:
        return Finish(Check(options->disc));
      case Options::Mode::kMenu:
        return Finish(Menu());
    }
    // Every enumerator returns above, so this is reached only by a mode value outside the
    // enumeration.
    return kExitFailure;
  }

 private:
  // Waits for Enter before a window of its own closes.
  int Finish(int status) {
    // Both conditions matter: with redirected input nobody is there to press Enter, and in a
    // shared console the text stays visible after the program ends. The status passes through
    // unchanged.
    if (console_.InteractiveInput() && OwnConsoleWindow()) {
      console_.Write("\nStlačte Enter na zatvorenie okna.");
      (void)console_.ReadLine();
    }
    return status;
  }

  // A question with an answer line; nullopt when the input ended.
  std::optional<std::string> Ask(const std::string& question) {
    console_.Write(question);
    return console_.ReadLine();
  }

  // An empty line means 1, the end of input means 0, and any other answer repeats the question
  // without the menu text. One task is run and its status returned; the menu does not come back
  // afterwards.
  int Menu() {
    console_.Write(std::string(kProgramTitle) + " – obnova archívu pre Windows\n\n"
                   "  1  Obnoviť archív\n"
                   "  2  Skontrolovať disk (bez hesla)\n"
                   "  0  Koniec\n");
    for (;;) {
      std::optional<std::string> choice = Ask("\nVyberte 1, 2 alebo 0 [1]: ");
      if (!choice || *choice == "0") return kExitOk;
      if (choice->empty() || *choice == "1") return Restore(std::nullopt, std::nullopt);
      if (*choice == "2") return Check(std::nullopt);
    }
  }

  void ShowFailure(const Error& err) { console_.Write("\nOperácia sa nepodarila.\n\n" + OperatorText(err) + "\n"); }

  // The archive: from the argument, beside the program, or typed.
  std::optional<LoadedJob> ChooseArchive(const std::optional<std::string>& given, std::string& location) {
    if (given) {
      location = DiscLocation(*given);
      Result<LoadedJob> loaded = LoadArchive(location);
      if (loaded) return std::move(*loaded);
      ShowFailure(loaded.error());
      return std::nullopt;
    }
    std::optional<std::string> beside = ManifestBesideProgram();
    for (;;) {
      std::optional<std::string> answer;
      if (beside) {
        answer = Ask("Archív na tomto disku: " + *beside +
                     "\nStlačte Enter na jeho obnovu, alebo zadajte cestu k inému manifest.json alebo priečinku disku: ");
        if (answer && answer->empty()) answer = *beside;
      } else {
        answer = Ask("Zadajte cestu k súboru manifest.json alebo k priečinku disku (napríklad písmeno mechaniky E): ");
      }
      if (!answer) return std::nullopt;
      if (answer->empty()) continue;
      location = DiscLocation(*answer);
      Result<LoadedJob> loaded = LoadArchive(location);
      if (loaded) return std::move(*loaded);
      console_.Write("\n" + OperatorText(loaded.error()) + "\n\n");
      // After a failure the archive beside the program is no longer offered, whichever path
      // failed. Otherwise Enter could choose the same unreadable archive again and again; from
      // here on an empty line just repeats the question.
      beside.reset();
    }
  }

  // The password of a PRIVATE archive.
  std::optional<Password> AskPassword() {
    for (;;) {
      console_.Write("Zadajte heslo archívu (pri písaní sa nezobrazuje): ");
      std::optional<std::string> typed = console_.ReadSecret();
      if (!typed) return std::nullopt;
      Password password(*typed);
      if (!password.empty()) return password;
      console_.Write("Heslo nesmie byť prázdne.\n");
    }
  }

  // The destination folder.
  std::optional<std::string> ChooseTarget(const std::optional<std::string>& given) {
    // Needs no device check here, because `Restore` has already put a given target through
    // `DeviceTarget`.
    if (given) return *given;
    const std::string documents = DocumentsFolder();
    for (;;) {
      std::optional<std::string> answer =
          Ask("\nKam chcete údaje obnoviť? Stlačte Enter pre priečinok " + documents + " alebo zadajte iný priečinok: ");
      if (!answer) return std::nullopt;
      const std::string folder = answer->empty() ? documents : DiscLocation(*answer);
      // Comes before the folder test so that a name such as NUL gets the message that explains it,
      // not just the plain one that it is no folder.
      if (std::optional<Error> device = DeviceTarget(folder)) {
        console_.Write(device->text() + "\n");
        continue;
      }
      if (KindOfPath(folder) == PathKind::kFolder) return folder;
      console_.Write(Errorf("Cieľ %q nie je priečinok", folder).text() + "\n");
    }
  }

  // A package not on the discs seen so far: the disc that holds it is asked for.
  Result<std::string> RequestDisc(const DiscInfo& disc, int64_t discCount, const std::string& reason) {
    console_.Write(Sprintf("\nNa pokračovanie obnovy vložte disk VELLORAN %d/%d.\n\n%s\n\n", disc.index, discCount, reason));
    for (;;) {
      std::string prompt = "Zadajte písmeno mechaniky (napríklad E) alebo cestu k priečinku disku";
      if (!lastDisc_.empty()) prompt += ";\nprázdny riadok znova prehľadá " + lastDisc_;
      prompt += ";\n\"preskočiť\" preskočí tento balík (obnova bude čiastočná), \"zrušiť\" zruší obnovu: ";
      std::optional<std::string> answer = Ask(prompt);
      // The end of input counts as canceling; asking again could never get an answer.
      if (!answer || IsCancel(*answer)) return Fail(DialogCanceled());
      if (IsSkip(*answer)) return Fail(PackageSkipped());
      // Before the first typed disc an empty line has nothing to repeat, and the prompt does not
      // offer it.
      if (answer->empty() && lastDisc_.empty()) continue;
      if (!answer->empty()) lastDisc_ = DiscLocation(*answer);
      // An empty line returns the earlier location. After "E", Enter searches drive E again, which
      // serves when the disc in the same drive was changed.
      return lastDisc_;
    }
  }

  // Chooses the archive once, then makes attempts, each with its own password, destination and
  // context. Only a wrong password leads to another attempt; every other outcome returns.
  int Restore(const std::optional<std::string>& archive, const std::optional<std::string>& target) {
    if (target) {
      // Tested before the first question, so the operator does not pick an archive and type a
      // password for a target that cannot be used.
      if (std::optional<Error> device = DeviceTarget(*target)) {
        ShowFailure(*device);
        return kExitFailure;
      }
    }
    std::string location;
    std::optional<LoadedJob> loaded = ChooseArchive(archive, location);
    if (!loaded) return kExitFailure;
    const JobManifest& m = loaded->manifest;
    const bool isPrivate = m.encryption == kEncryptionAgeScrypt;
    console_.Write(Sprintf("\nArchív: %s\nSúbory: %d · Balíky: %d · Disky: %d · Režim: %s\n",
                           m.archiveName.empty() ? m.archiveId : m.archiveName, m.originalFileCount, m.packageCount,
                           m.discs.size(), isPrivate ? "PRIVATE (šifrovaný)" : "STANDARD"));
    for (;;) {
      // Dropped, and so wiped, on every way out of this attempt.
      std::optional<Password> password;
      if (isPrivate) {
        password = AskPassword();
        if (!password) return kExitFailure;
      }
      std::optional<std::string> folder = ChooseTarget(target);
      if (!folder) return kExitFailure;
      console_.Write("\nVšetky dostupné údaje sa obnovia do nového priečinka v " + *folder +
                     ". Existujúce súbory sa neprepíšu.\n\n");
      // A new context for each attempt, because a canceled one would stop the next attempt at
      // once.
      const Context ctx = Context::New();
      // The lambda bounds the lifetime of the cancel scope and the restore system: both are gone
      // before the result is examined and further questions are asked.
      Result<JobRestoreResult> result = [&] {
        Console::CancelScope scope(ctx);
        WinRestoreSystem system(WindowsStorage());
        return RestoreArchive(
            ctx, location, *folder, password ? password->view() : std::string_view(),
            [this](const DiscInfo& d, int64_t n, const std::string& r) { return RequestDisc(d, n, r); },
            [this](const ProgressEvent& e) { console_.Progress(e); }, system,
            [this](const PackageInfo& row, const std::string& damage, const std::string& repairFolder) {
              return OfferPackageRepair(row, damage, repairFolder);
            });
      }();
      // Dropped here already, not at the end of the loop body, so the password is not held while
      // messages are shown and the operator is asked about another try.
      password.reset();
      console_.EndProgress();
      if (!result) {
        // Two ways to cancel: `OperationCanceled` comes from the context, `DialogCanceled` from an
        // answer given in `RequestDisc`.
        if (IsError(result.error(), OperationCanceled()) || IsError(result.error(), DialogCanceled())) {
          console_.Write("\nObnova bola zrušená. Nič sa neuložilo.\n");
          return kExitFailure;
        }
        ShowFailure(result.error());
        // Another try is offered only to someone at the keyboard. On `continue` the loaded archive
        // is kept and the password asked for again, and the destination too unless it came from
        // the command line.
        if (IsError(result.error(), WrongPasswordError()) && console_.InteractiveInput()) {
          std::optional<std::string> again = Ask("\nSkúsiť iné heslo? [a/N]: ");
          if (again && Typed(*again, {"a", "ano", "áno"})) continue;
        }
        return kExitFailure;
      }
      console_.Write(std::string("\n") + (result->partial ? "Obnova je čiastočná" : "Obnova je dokončená") + "\n\n" +
                     RestoreSummaryText(*result) + "\n");
      if (!result->repaired.empty()) console_.Write("\nPoškodený disk nahraďte novou kópiou.\n");
      return result->partial ? kExitNotPassed : kExitOk;
    }
  }

  // Finds the disc root, runs `CheckDisc` under a cancel scope and turns the result into the exit
  // status. Without an argument the question is repeated until a root is found or the input ends.
  int Check(const std::optional<std::string>& given) {
    std::string root;
    for (;;) {
      std::optional<std::string> answer = given;
      if (!answer) {
        const std::string beside = ProgramFolder();
        Result<std::string> own = DiscRootFor(beside);
        answer = Ask(own ? "Kontrolovaný disk: " + *own +
                               "\nStlačte Enter na jeho kontrolu, alebo zadajte písmeno mechaniky alebo priečinok disku: "
                         : std::string("Zadajte písmeno mechaniky (napríklad E) alebo priečinok disku: "));
        // Enter accepts the suggested disc only if the program's own folder led to a root;
        // otherwise the answer stays empty and the question is asked again.
        if (answer && answer->empty() && own) answer = *own;
      }
      if (!answer) return kExitFailure;
      if (answer->empty()) continue;
      Result<std::string> found = DiscRootFor(DiscLocation(*answer));
      if (found) {
        root = *found;
        break;
      }
      // A location from the command line would fail the same way in each round, so the error ends
      // the check; a typed one can be corrected.
      if (given) {
        ShowFailure(found.error());
        return kExitFailure;
      }
      console_.Write(OperatorText(found.error()) + "\n");
    }
    console_.Write("\nKontrolujem disk " + root + " (každý súbor sa prečíta celý).\n");
    const Context ctx = Context::New();
    Result<DiscCheckResult> result = [&] {
      Console::CancelScope scope(ctx);
      return CheckDisc(ctx, root, [this](const ProgressEvent& e) { console_.Progress(e); });
    }();
    console_.EndProgress();
    if (!result) {
      if (IsError(result.error(), OperationCanceled())) {
        console_.Write("\nKontrola bola zrušená.\n");
      } else {
        ShowFailure(result.error());
      }
      return kExitFailure;
    }
    console_.Write("\n" + DiscCheckSummary(*result) + "\n");
    // The repair goes to another folder and leaves `result` as it was, so the status stays 2 even
    // if every damaged file was mended.
    if (!result->Passed()) OfferDiscRepair(ctx, *result);
    return result->Passed() ? kExitOk : kExitNotPassed;
  }

  // The repair of a damaged disc's files from its repair data `data`:
  // asked once, into a new folder of `defaultParent` or of a folder the
  // operator types (never on the disc); nullopt when the operator declined,
  // the damage is beyond the repair data, or the data is unusable. Nothing
  // is written then.
  std::optional<DiscRepair> AskAndRepair(const Context& ctx, const std::string& disc, const DiscRepairData& data,
                                         const std::string& defaultParent, const std::string& stem) {
    for (;;) {
      std::optional<std::string> answer = Ask(
          "Na disku sú údaje na opravu (OPRAVA). Oprava prečíta celý disk a opravené súbory zapíše do nového "
          "priečinka v " + defaultParent + "; disk ani existujúce súbory sa nezmenia.\n"
          "Stlačte Enter na opravu, zadajte iný priečinok, alebo \"nie\" (bez opravy): ");
      // The end of input counts as declining, so nothing is written without an answer.
      if (!answer || Typed(*answer, {"nie", "n"}) || IsCancel(*answer)) {
        console_.Write("Oprava sa nevykonala.\n");
        return std::nullopt;
      }
      const std::string parent = answer->empty() ? defaultParent : DiscLocation(*answer);
      if (std::optional<Error> device = DeviceTarget(parent)) {
        console_.Write(device->text() + "\n");
        continue;
      }
      if (KindOfPath(parent) != PathKind::kFolder) {
        console_.Write(Errorf("Cieľ %q nie je priečinok", parent).text() + "\n");
        continue;
      }
      console_.Write("Opravujem súbory disku " + disc + " (prečíta sa celý disk)…\n");
      Result<DiscRepair> repair = [&] {
        Console::CancelScope scope(ctx);
        return RepairDisc(ctx, disc, data, parent, stem, [this](const ProgressEvent& e) { console_.Progress(e); });
      }();
      console_.EndProgress();
      if (repair) {
        // An empty folder means that the set found nothing to mend; `OfferDiscRepair` reports that
        // case.
        if (!repair->folder.empty()) console_.Write("Opravené súbory sú v novom priečinku " + repair->folder + "\n");
        return std::move(*repair);
      }
      // Must return and not ask again: `ctx` stays canceled, and a further attempt with it would
      // be canceled too.
      if (IsError(repair.error(), OperationCanceled())) {
        console_.Write("Oprava bola zrušená. Nič sa nezapísalo.\n");
        return std::nullopt;
      }
      console_.Write("Oprava sa nepodarila: " + OperatorText(repair.error()) + "\n");
      // These two errors come from the disc and its repair data, so choosing another folder would
      // not help. Other errors, such as a folder lying on the disc, lead back to the question.
      if (IsError(repair.error(), Par2RepairImpossible()) || IsError(repair.error(), Par2SetUnusable())) {
        console_.Write("Nič sa nezapísalo.\n");
        return std::nullopt;
      }
    }
  }

  // Asked by the restore for a package that could not be read from a disc
  // whose repair data can mend it: Enter repairs it into `folder` inside
  // the unfinished restore, "nie" or the end of input leaves it out.
  Result<bool> OfferPackageRepair(const PackageInfo& row, const std::string& damage, std::string folder) {
    // `folder` is this method's own copy, changed to backslashes for display; the caller's path
    // keeps its form.
    std::replace(folder.begin(), folder.end(), '/', '\\');
    // The question comes in the middle of a running restore, so the progress display is ended
    // before anything is written.
    console_.EndProgress();
    console_.Write(Sprintf("\nBalík %s (disk %d) sa nedá obnoviť: %s\n", row.name, row.disc, damage));
    for (;;) {
      std::optional<std::string> answer = Ask(Sprintf(
          "Na disku sú údaje na opravu (OPRAVA), ktoré na jeho opravu stačia. Opravená kópia vznikne v novom "
          "priečinku %s vnútri rozpracovanej obnovy; použije sa, až keď jej veľkosť a SHA-256 súhlasia s manifestom, "
          "a po obnove sa odstráni. Disk ani existujúce súbory sa nezmenia.\n"
          "Stlačte Enter na opravu, alebo \"nie\" (bez opravy): ",
          folder));
      if (!answer || Typed(*answer, {"nie", "n"}) || IsCancel(*answer)) {
        console_.Write("Oprava sa nevykonala.\n");
        return false;
      }
      if (answer->empty() || Typed(*answer, {"a", "ano", "áno"})) {
        console_.Write(Sprintf("Opravujem balík %s (prečíta sa celý disk)…\n", row.name));
        return true;
      }
    }
  }

  // After a check that found damaged packages or manifest.json on a disc
  // with repair data: the repair offered, and every repaired file confirmed
  // against SHA256SUMS.txt and each package against the manifest. The disc
  // stays reported as damaged.
  void OfferDiscRepair(const Context& ctx, const DiscCheckResult& result) {
    std::map<std::string, std::string> listed;
    // If the list names a path twice, the later line's digest is the one kept.
    for (const ChecksumLine& line : result.lines) listed[line.path] = line.sha256;
    bool covered = false;
    for (const DiscFileProblem& p : result.problems) {
      // A problem counts only if the list names the file and it is manifest.json or lies in
      // ARCHIV. A damaged file in PROGRAM, or an extra file in ARCHIV that the list does not name,
      // brings no offer on its own.
      covered = covered || (listed.contains(p.path) && (p.path == "manifest.json" || p.path.starts_with("ARCHIV/")));
    }
    if (!covered) return;
    const DiscRepairData data = OpenDiscRepairData(result.root);
    if (!data.present()) return;
    console_.Write("\n");
    std::optional<DiscRepair> repair = AskAndRepair(ctx, result.root, data, DocumentsFolder(), "Velloran-oprava-disku");
    if (!repair) return;
    if (repair->folder.empty()) {
      console_.Write("Podľa údajov na opravu sú balíky a manifest.json disku nepoškodené; nič sa neopravilo.\n");
      return;
    }
    // The manifest to confirm the packages by: the repaired one when the
    // disc's own was damaged.
    const std::string repairedManifest = repair->RepairedPath("manifest.json");
    // Loaded from the repaired manifest if there is one, otherwise from the disc root. A failure
    // does not stop the confirmation: packages are still compared with SHA256SUMS.txt and reported
    // as not found in the manifest.
    Result<LoadedJob> job = LoadArchive(repairedManifest.empty() ? result.root : repairedManifest);
    console_.Write("\nOpravené súbory:\n");
    for (const Par2FileCheck& f : repair->check.files) {
      if (!f.repaired) continue;
      const std::string path = repair->RepairedPath(f.name);
      // Hashes the file as it now stands in the new folder, so the verdict rests on what was
      // written and not on the repair's own report.
      Result<FileHash> hash = HashFileContext(ctx, path);
      std::string verdict;
      if (!hash) {
        verdict = OperatorText(hash.error());
      } else if (!listed.contains(f.name) || listed[f.name] != hash->digest) {
        verdict = "opravený súbor nesúhlasí so SHA256SUMS.txt; nepoužívajte ho";
      } else if (f.name.starts_with("ARCHIV/")) {
        const PackageInfo* row = nullptr;
        if (job) {
          for (const PackageInfo& p : job->manifest.packages) {
            // The manifest lists bare package names while the PAR2 set has paths from the disc
            // root, so "archive-000000001.tar" is compared as "ARCHIV/archive-000000001.tar".
            // `row` points into `job`, which outlives the loop.
            if ("ARCHIV/" + p.name == f.name) row = &p;
          }
        }
        if (!row) {
          verdict = "súhlasí so SHA256SUMS.txt; v manifeste sa nenašiel";
        } else if (row->sizeBytes != hash->size || row->sha256 != hash->digest) {
          verdict = "opravený balík nesúhlasí s manifestom; nepoužívajte ho";
        } else {
          verdict = "opravený, súhlasí so SHA256SUMS.txt a s manifestom (veľkosť a SHA-256)";
        }
      } else {
        // Reached by files outside ARCHIV, such as manifest.json, which have no package row to be
        // compared with.
        verdict = "opravený, súhlasí so SHA256SUMS.txt";
      }
      console_.Write(Sprintf("  %s: %s\n", path, verdict));
    }
    console_.Write("Disk zostáva poškodený: nahraďte ho novou kópiou s opravenými súbormi.\n");
  }

  Console& console_;
  // The location last typed in `RequestDisc`, "" until then. It is kept across packages and
  // password attempts, so Enter can search the same drive again.
  std::string lastDisc_;
};

}  // namespace

// `console` is borrowed for the length of the call, and nothing of the dialogue is kept from one
// call to the next.
int RunRecoveryProgram(Console& console, const std::vector<std::string>& args) {
  RecoveryProgram program(console);
  return program.Run(args);
}

}  // namespace velloran::win
