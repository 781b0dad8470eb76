// The arguments of the tasks for scripts (--create, --resume, --restore)
// and the text of --help that lists every form of the command line.
//
// Switches may come in any order and each at most once; "--" ends the
// switches of --create, so that a source may begin with "--". Anything
// wrong is a usage error (status 2) whose message names the argument.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "create/job_options.h"

namespace velloran {

// --help, on standard output.
inline constexpr std::string_view kHelpText =
    "Použitie:\n"
    "  velloran                                   program s oknami\n"
    "  velloran --version | --font-license | --help\n"
    "  velloran --export-recovery-programs NOVÝ_PRIEČINOK\n"
    "  velloran --check-archive NOVY_PROTOKOL.json REFERENCIA.json|- DISK [DISK…]\n"
    "  velloran --create [--private] [--medium dvd|bd25|bd100] [--sets 1|2] [--repair 0|5|10]\n"
    "                    [--work-folder PRIEČINOK] [--accept-renames] ZDROJ…\n"
    "                 vytvorí archív zo zdrojov; pracovný priečinok a výsledok VELLORAN vzniknú\n"
    "                 v PRIEČINKU (predvolene v aktuálnom), médium bd25, 1 sada a 5 % údajov na opravu\n"
    "                 (priečinok OPRAVA každého disku), ak nie je zadané inak;\n"
    "                 názvy, ktoré treba v archíve upraviť, sa prijmú iba s --accept-renames\n"
    "  velloran --resume PRACOVNÝ_PRIEČINOK\n"
    "                 dokončí prerušenú prípravu archívu\n"
    "  velloran --restore ARCHÍV --target CIEĽ [--skip-missing] [--repair-damaged]\n"
    "                 obnoví archív (ARCHÍV: manifest.json alebo priečinok disku) do nového priečinka\n"
    "                 v CIEĽ; chýbajúci disk si vyžiada, s --skip-missing jeho balíky preskočí;\n"
    "                 poškodený balík, ktorý údaje na opravu disku (OPRAVA) dokážu opraviť, ponúkne\n"
    "                 opraviť, s --repair-damaged ho opraví bez otázky (s --skip-missing bez neho nie)\n"
    "Heslo archívu PRIVATE sa nikdy nezadáva na príkazovom riadku ani v prostredí: program ho prečíta\n"
    "zo štandardného vstupu (nové heslo dvakrát), na termináli bez zobrazenia.\n"
    "Výsledný priečinok sa vypíše na štandardný výstup, priebeh na terminál chybového výstupu.\n"
    "Návratový kód: 0 úspech, 1 chyba, 2 chybné použitie, neprijaté úpravy názvov alebo čiastočná obnova;\n"
    "po signáli 128 + jeho číslo (prerušenú prípravu dokončí --resume).\n";

// The medium and sets that --create takes when none is given: those the
// medium screen proposes.
inline constexpr std::string_view kDefaultMedium = "bd25";
inline constexpr std::string_view kDefaultSets = "1";
// The share of repair data (percent) that the medium screen proposes.
inline constexpr int kDefaultRepairPercent = kProposedRepairPercent;

struct CreateRequest {
  bool isPrivate = false;
  std::string medium = std::string(kDefaultMedium);
  std::string sets = std::string(kDefaultSets);
  int repairPercent = kDefaultRepairPercent;  // 0, 5 or 10
  std::string workFolder;  // empty: the current folder
  bool acceptRenames = false;
  std::vector<std::string> sources;  // as given, in order
};

struct RestoreRequest {
  std::string archive;  // a manifest.json or a disc folder
  std::string target;   // the folder in which the restored folder is made
  bool skipMissing = false;
  bool repairDamaged = false;  // repair damaged packages without asking
};

// The arguments after --create, --resume and --restore.
Result<CreateRequest> ParseCreateArguments(const std::vector<std::string>& args);
Result<std::string> ParseResumeArguments(const std::vector<std::string>& args);
Result<RestoreRequest> ParseRestoreArguments(const std::vector<std::string>& args);

}  // namespace velloran
