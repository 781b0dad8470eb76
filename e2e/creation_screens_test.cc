// Archives created from the home screen as an operator creates them: the
// built program with the real interpreter and presentation script on an X
// display, its screens operated from the keyboard (e2e/gui_driver.h), and
// Zenity as a checking stand-in for the file pickers and progress windows,
// which cannot be driven reliably. Every archive is then checked with
// "--check-archive" against its pre-write reference and restored through
// "Obnoviť archív", and the restored tree must equal the sources with the
// approved archive names. A screenshot of every creation screen and of the
// result screen is saved into the build's screenshot folder.
//
// Covered: a STANDARD archive of two sets on "bd25" from a folder and two
// files with Slovak names, an empty folder, an empty file and a name that
// needs a change; a PRIVATE archive with the password form; a PRIVATE job
// canceled from its progress window after its work folder exists, its
// explanation, and its resumption from the start screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "create/media_testing.h"
#include "e2e/gui_driver.h"
#include "package/package_reader.h"
#include "e2e/program_testing.h"
#include "base/format.h"
#include "testing/file_test_support.h"

namespace velloran {
namespace {

using testing_support::EntryNames;
using testing_support::ListTree;
namespace fs = std::filesystem;
using testing_support::FormButton;
using testing_support::ZenityCall;
using nlohmann::json;
using Keys = std::vector<std::string>;

// Typed through xdotool, so kept to plain ASCII.
constexpr char kPassword[] = "heslo archivu 2026";

// Keys that press Tab `count` times.
Keys Tabs(int count) { return Keys(static_cast<size_t>(count), "Tab"); }
Keys operator+(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class CreationScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::DisplayReady());
    root_ = tmp_.path();
    for (const char* dir : {"/zdroje", "/vystup", "/obnova"}) fs::create_directories(root_ + dir);
    mediatest::WriteDistribution(root_ + "/distribucia");
    gui_ = std::make_unique<testing_support::GuiSession>(root_ + "/program");
  }

  void Start() {
    gui_->Start({"VELLORAN_PROGRAM_DIR=" + root_ + "/distribucia",
                 "VELLORAN_ORIGIN=" + root_ + "/nikde/VELLORAN-Linux.run"});
  }

  std::string Home() const { return gui_->home() + "/"; }
  ZenityCall SourceFolder(const std::string& folder) const {
    return {{"--file-selection", "--title=Vyberte zdrojový priečinok", "--filename=" + Home(), "--directory"},
            folder + "\n"};
  }
  ZenityCall WorkFolder() const {
    return {{"--file-selection", "--title=Kam uložiť pracovný priečinok archívu?", "--filename=" + Home(),
             "--directory"},
            root_ + "/vystup\n"};
  }

  // Screens 1 to 3 of a creation: home, start, and the source form, where
  // the folder `folder` is added. Leaves the source form with one source
  // shown next.
  void StartWithFolder(const std::string& folder, bool screenshots) {
    gui_->Expect({SourceFolder(folder)});
    ASSERT_NO_FATAL_FAILURE(gui_->Operate("", 0, {"Tab", "space"}));
    ASSERT_NO_FATAL_FAILURE(
        gui_->Operate("Vytvoriť archív", 0, FormButton(1), screenshots ? "vytvorenie-01-start.png" : ""));
    // An empty list shows one placeholder row before the mode and the
    // buttons "Pridať súbory" and "Pridať priečinok".
    ASSERT_NO_FATAL_FAILURE(gui_->Operate("Vyberte údaje", 0, Tabs(4) + Keys{"space"},
                                          screenshots ? "vytvorenie-02-vyber-prazdny.png" : ""));
  }

  // The size and medium screens with the medium's defaults but `sets`.
  void SizeAndMedium(size_t calls, int sets, bool screenshots) {
    ASSERT_NO_FATAL_FAILURE(gui_->Operate("Veľkosť vybraných údajov", calls, FormButton(1),
                                          screenshots ? "vytvorenie-04-velkost.png" : ""));
    // "Druh média" (bd25 preselected), "Počet úplných sád (kópií)",
    // "Údaje na opravu" (5 % preselected), "Pokračovať →".
    const Keys keys = sets == 2 ? Keys{"Tab", "Tab", "Down", "Tab", "Tab", "space"} : Tabs(4) + Keys{"space"};
    ASSERT_NO_FATAL_FAILURE(
        gui_->Operate("Vyberte archivačné médium", calls, keys, screenshots ? "vytvorenie-05-medium.png" : ""));
  }

  // The private password form: the acknowledgement, both entries, the
  // "show" box and "Potvrdiť heslo →".
  void PrivatePassword(size_t calls, bool screenshot) {
    const std::string window = gui_->NextScreen("PRIVATE – ochrana heslom", calls);
    ASSERT_FALSE(window.empty());
    ASSERT_NO_FATAL_FAILURE(gui_->Press(window, {"Tab", "space", "Tab"}));
    ASSERT_NO_FATAL_FAILURE(gui_->Type(window, kPassword));
    ASSERT_NO_FATAL_FAILURE(gui_->Press(window, {"Tab"}));
    ASSERT_NO_FATAL_FAILURE(gui_->Type(window, kPassword));
    if (screenshot) {
      ASSERT_NO_FATAL_FAILURE(gui_->Screenshot(window, "vytvorenie-06-heslo.png"));
    }
    ASSERT_NO_FATAL_FAILURE(gui_->Press(window, {"Tab", "Tab", "space"}));
  }

  // The unlock form of a restore or resumption: the entry, "show", the
  // button.
  void UnlockPassword(size_t calls, const std::string& password = kPassword) {
    const std::string window = gui_->NextScreen("Odomknúť archív", calls);
    ASSERT_FALSE(window.empty());
    ASSERT_NO_FATAL_FAILURE(gui_->Press(window, {"Tab"}));
    ASSERT_NO_FATAL_FAILURE(gui_->Type(window, password));
    ASSERT_NO_FATAL_FAILURE(gui_->Press(window, {"Tab", "Tab", "space"}));
  }

  // The result screen of a creation: its summary, then "Hotovo".
  json ResultScreen(size_t calls, const std::string& screenshot) {
    const std::string window = gui_->NextScreen("Údaje sú pripravené na odovzdanie", calls);
    EXPECT_FALSE(window.empty());
    if (window.empty()) return {};
    if (!screenshot.empty()) gui_->Screenshot(window, screenshot);
    gui_->Press(window, FormButton(2));
    return gui_->Request(gui_->screens());
  }

  // The archive in vystup/VELLORAN restored from the home screen into
  // obnova/, PRIVATE with the typed password; returns the restored folder.
  std::string RestoreFromHome(size_t calls, bool encrypted) {
    const std::string exeFolder = fs::path(VELLORAN_PROGRAM).parent_path().string() + "/";
    gui_->Expect({{{"--file-selection", "--title=Vyberte archív VELLORAN", "--filename=" + exeFolder,
                    "--file-filter=Archív VELLORAN | manifest.json *.tar.age *.tar"},
                   root_ + "/vystup/VELLORAN/disk01/manifest.json\n"},
                  {{"--file-selection", "--title=Kam chcete údaje obnoviť?", "--filename=" + Home(), "--directory"},
                   root_ + "/obnova\n"}});
    gui_->Operate("", calls, {"Tab", "Tab", "space"});
    if (encrypted) UnlockPassword(calls + 1);
    gui_->Operate("Obnoviť archív", calls + 2, FormButton(1));
    gui_->Operate("Obnova je dokončená", calls + 2, FormButton(2));
    std::vector<std::string> restored = EntryNames(root_ + "/obnova");
    EXPECT_EQ(restored.size(), 1u);
    return restored.empty() ? std::string() : root_ + "/obnova/" + restored[0];
  }

  // The command-line check of every prepared disc folder against the
  // pre-write reference: every folder passes, as a diagnostic of folders.
  void CheckArchive(const std::vector<std::string>& discs) {
    const std::string protocol = root_ + "/protokol.json";
    std::vector<std::string> args = {"--check-archive", protocol,
                                     root_ + "/vystup/VELLORAN/predzapisova-referencia.json"};
    for (const std::string& d : discs) args.push_back(root_ + "/vystup/VELLORAN/" + d);
    RunOutput run = testing_support::RunProgram(args);
    EXPECT_EQ(run.status.code, 2) << run.err;
    EXPECT_EQ(run.out, "Kontrola: diagnostic_pass · výsledok: protokol.json\n");
    json saved = json::parse(testing_support::ReadFile(protocol), nullptr, false);
    ASSERT_FALSE(saved.is_discarded());
    EXPECT_EQ(saved["summary"]["outcome"], "diagnostic_pass");
    EXPECT_EQ(saved["media"].size(), discs.size());
  }

  testing_support::TempDir tmp_;
  std::string root_;
  std::unique_ptr<testing_support::GuiSession> gui_;
};

TEST_F(CreationScreensTest, StandardArchiveOfTwoSetsWithAnApprovedName) {
  const std::string src = root_ + "/zdroje";
  const std::map<std::string, std::string> files = {
      {"Dokumenty/Zmluvy/zmluva č. 1.txt", "Zmluva o dielo č. 1\n"},
      {"Dokumenty/Zmluvy/príloha.csv", "položka;cena\nčerešne;12\n"},
      {"Dokumenty/prázdny súbor.txt", ""},
      {"Dokumenty/Poznámky.", "bodka na konci názvu\n"},
      {"faktúra 2026.pdf", std::string(200000, 'f')},
      {"účet.txt", "Účet za október\n"},
  };
  for (const auto& [path, data] : files) {
    fs::create_directories(fs::path(src + "/" + path).parent_path());
    testing_support::WriteFile(src + "/" + path, data);
  }
  fs::create_directories(src + "/Dokumenty/prázdny priečinok");
  ASSERT_NO_FATAL_FAILURE(Start());

  ASSERT_NO_FATAL_FAILURE(StartWithFolder(src + "/Dokumenty", true));
  gui_->Expect({{{"--file-selection", "--multiple", "--separator=//", "--title=Vyberte zdrojové súbory"},
                 src + "/faktúra 2026.pdf//" + src + "/účet.txt\n"}});
  // One source row, the mode, "Pridať súbory".
  ASSERT_NO_FATAL_FAILURE(gui_->Operate("Vyberte údaje", 1, Tabs(3) + Keys{"space"}));
  // Three rows, then the mode switched to STANDARD, then past "Pridať
  // súbory", "Pridať priečinok" and "Odobrať posledný" to "Pokračovať →".
  ASSERT_NO_FATAL_FAILURE(
      gui_->Operate("Vyberte údaje", 2, Tabs(4) + Keys{"Down"} + Tabs(4) + Keys{"space"}, "vytvorenie-03-vyber.png"));
  const json sources = gui_->Request(gui_->screens());
  EXPECT_EQ(sources["sources"], json({src + "/Dokumenty", src + "/faktúra 2026.pdf", src + "/účet.txt"}));
  int64_t total = 0;
  for (const auto& [path, data] : files) total += static_cast<int64_t>(data.size());
  EXPECT_EQ(sources["text"], Sprintf("Vybrané zdrojové údaje: 0,01 GB (%d bajtov)\nPridajte súbory alebo celé "
                                     "priečinky. Rozdelenie archívu zabezpečí program.",
                                     total));
  gui_->Expect({WorkFolder()});
  ASSERT_NO_FATAL_FAILURE(SizeAndMedium(2, 2, true));
  EXPECT_EQ(gui_->Request(gui_->screens())["text"],
            "Špeciálne vybrané médiá na dlhodobé uloženie dát.\nArchivačné DVD 4,7 GB: približne 1 diskov; čítanie "
            "v DVD alebo Blu-ray mechanike.\nArchivačné Blu-ray 25 GB: približne 1 diskov; potrebná Blu-ray "
            "mechanika.\nArchivačné Blu-ray 100 GB: približne 1 diskov; potrebná mechanika s podporou BDXL.\n\nPočty "
            "sú orientačné pre jednu sadu s 5 % údajov na opravu. Cena za rovnaký objem nezávisí od média. Údaje "
            "na opravu (priečinok OPRAVA) umožnia opraviť poškodenie disku do zvoleného podielu programom par2. "
            "Program pripraví archív na odovzdanie.");

  // The review of names: its text panel, then "Schváliť úpravy".
  ASSERT_NO_FATAL_FAILURE(gui_->Operate("", 3, {"Tab", "Tab", "space"}, "vytvorenie-07-nazvy.png"));
  const json changes = gui_->Request(gui_->screens())["changes"];
  ASSERT_EQ(changes.size(), 1u) << changes.dump();
  EXPECT_EQ(changes[0]["source"], src + "/Dokumenty/Poznámky.");
  EXPECT_EQ(changes[0]["original"], "Dokumenty/Poznámky.");
  const std::string approved = changes[0]["archived"];
  EXPECT_NE(approved, "Dokumenty/Poznámky.");

  ASSERT_NO_FATAL_FAILURE(gui_->Operate("Pripravené na vytvorenie", 3, FormButton(1), "vytvorenie-08-pripravene.png"));
  EXPECT_EQ(gui_->Request(gui_->screens())["text"],
            "Zdrojové údaje: 0,01 GB\nPočet sád: 2\n\nPracovný výsledok:\n" + root_ +
                "/vystup/VELLORAN\n\nOdovzdajte celý pripravený priečinok. Po prerušení možno v tejto príprave "
                "pokračovať.");
  const json result = ResultScreen(3, "vytvorenie-09-vysledok.png");
  const std::string summary = result.value("text", "");
  EXPECT_TRUE(summary.starts_with("Údaje sú pripravené.\nVytvorené: ")) << summary;
  EXPECT_NE(summary.find("\nZdrojové údaje: 0,01 GB\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\nPočet súborov: 6 · Disky: 1\nSTANDARD – bez šifrovania\n\nOdovzdajte celý priečinok "
                         "‚VELLORAN‘.\nUložené v:\n" + root_ + "/vystup/VELLORAN\n\n"),
            std::string::npos)
      << summary;

  const std::string restored = RestoreFromHome(3, false);
  ASSERT_NO_FATAL_FAILURE(gui_->CloseHome(5));

  // The work folder is gone; the result holds both sets.
  EXPECT_EQ(EntryNames(root_ + "/vystup"), std::vector<std::string>{"VELLORAN"});
  EXPECT_TRUE(fs::is_directory(root_ + "/vystup/VELLORAN/sada02/disk01"));
  ASSERT_NO_FATAL_FAILURE(CheckArchive({"disk01", "sada02/disk01"}));

  std::map<std::string, std::string> want;
  for (const auto& [path, data] : files) want[path == "Dokumenty/Poznámky." ? approved : path] = data;
  for (const char* dir : {"Dokumenty", "Dokumenty/Zmluvy", "Dokumenty/prázdny priečinok"}) want[dir] = "dir";
  EXPECT_EQ(ListTree(restored), want);
  // The job ran under a progress window, filled at its end.
  const std::string job = gui_->ProgressShowing("Vytváram balík 1/1");
  EXPECT_TRUE(job.ends_with("\n100\n")) << job;
}

TEST_F(CreationScreensTest, PrivateArchiveWithThePasswordForm) {
  const std::string src = root_ + "/zdroje/Súkromné";
  fs::create_directories(src + "/Zdravotné záznamy");
  testing_support::WriteFile(src + "/Zdravotné záznamy/správa.txt", "Výsledky vyšetrenia\n");
  testing_support::WriteFile(src + "/heslá.txt", "nič\n");
  ASSERT_NO_FATAL_FAILURE(Start());

  ASSERT_NO_FATAL_FAILURE(StartWithFolder(src, false));
  // "Pokračovať →" is the last button before the footer's.
  ASSERT_NO_FATAL_FAILURE(gui_->Operate("Vyberte údaje", 1, {"shift+Tab", "shift+Tab", "space"}));
  gui_->Expect({WorkFolder()});
  ASSERT_NO_FATAL_FAILURE(SizeAndMedium(1, 1, false));
  ASSERT_NO_FATAL_FAILURE(PrivatePassword(1, true));
  ASSERT_NO_FATAL_FAILURE(gui_->Operate("Pripravené na vytvorenie", 2, FormButton(1)));
  const json result = ResultScreen(2, "vytvorenie-09-vysledok-private.png");
  EXPECT_NE(result.value("text", "").find("\nPočet súborov: 2 · Disky: 1\nPRIVATE – šifrovaný heslom\n\nBez hesla "
                                          "nebude možné údaje obnoviť. Heslo si uchovajte oddelene od archívu."),
            std::string::npos)
      << result.dump();

  const std::string restored = RestoreFromHome(2, true);
  ASSERT_NO_FATAL_FAILURE(gui_->CloseHome(4));
  ASSERT_NO_FATAL_FAILURE(CheckArchive({"disk01"}));
  EXPECT_TRUE(fs::exists(root_ + "/vystup/VELLORAN/disk01/ARCHIV/archive-000000001.tar.age"));
  EXPECT_EQ(ListTree(restored), (std::map<std::string, std::string>{
                                {"Súkromné", "dir"},
                                {"Súkromné/Zdravotné záznamy", "dir"},
                                {"Súkromné/Zdravotné záznamy/správa.txt", "Výsledky vyšetrenia\n"},
                                {"Súkromné/heslá.txt", "nič\n"}}));
}

TEST_F(CreationScreensTest, CanceledPrivateJobIsExplainedAndResumed) {
  const std::string src = root_ + "/zdroje/Rodina";
  fs::create_directories(src + "/Fotky");
  testing_support::WriteFile(src + "/Fotky/leto.jpg", std::string(300000, 'j'));
  testing_support::WriteFile(src + "/list.txt", "Milá babka,\n");
  ASSERT_NO_FATAL_FAILURE(Start());

  ASSERT_NO_FATAL_FAILURE(StartWithFolder(src, false));
  ASSERT_NO_FATAL_FAILURE(gui_->Operate("Vyberte údaje", 1, {"shift+Tab", "shift+Tab", "space"}));
  gui_->Expect({WorkFolder()});
  ASSERT_NO_FATAL_FAILURE(SizeAndMedium(1, 1, false));
  ASSERT_NO_FATAL_FAILURE(PrivatePassword(1, false));
  // The operator closes the job's progress window once the first package
  // is being written.
  gui_->CancelProgressAt("Vytváram balík 1/1");
  ASSERT_NO_FATAL_FAILURE(gui_->Operate("Pripravené na vytvorenie", 2, FormButton(1)));

  const std::string unfinished = gui_->NextScreen("Príprava zostala rozpracovaná", 2);
  ASSERT_FALSE(unfinished.empty());
  ASSERT_NO_FATAL_FAILURE(gui_->Screenshot(unfinished, "vytvorenie-10-rozpracovana.png"));
  std::string work;
  for (const std::string& name : EntryNames(root_ + "/vystup")) {
    if (name.starts_with(".VELLORAN-rozpracovane-")) work = root_ + "/vystup/" + name;
  }
  ASSERT_FALSE(work.empty()) << "no work folder";
  EXPECT_EQ(EntryNames(root_ + "/vystup").size(), 1u);
  const json explained = gui_->Request(gui_->screens());
  EXPECT_EQ(explained["text"],
            "Príprava nie je dokončená. Dokončené balíky ostali bezpečne rozpracované. Zvoľte Vytvoriť archív → "
            "Pokračovať v rozpracovanej príprave.\nPracovný priečinok: " + work + "\ncontext canceled");
  EXPECT_EQ(explained["warning"], "Pred odovzdaním dokončite prípravu.");
  // "Späť na úvod" is the only control.
  ASSERT_NO_FATAL_FAILURE(gui_->Press(unfinished, {"Tab", "space"}));

  // Home without an error box; the start screen's second button resumes.
  gui_->Expect({{{"--file-selection", "--title=Vyberte rozpracovaný pracovný priečinok", "--filename=" + Home(),
                  "--directory"},
                 work + "\n"}});
  ASSERT_NO_FATAL_FAILURE(gui_->Operate("", 2, {"Tab", "space"}));
  ASSERT_NO_FATAL_FAILURE(gui_->Operate("Vytvoriť archív", 2, FormButton(2)));
  // A mistyped password is refused before the job changes anything, and
  // asked for again.
  gui_->Expect({{{"--error", "--no-markup", "--title=VELLORAN 0.9.0", "--text=" + WrongPasswordError().text()}, ""}});
  ASSERT_NO_FATAL_FAILURE(UnlockPassword(3, "preklep v hesle"));
  ASSERT_NO_FATAL_FAILURE(UnlockPassword(4));
  EXPECT_EQ(gui_->CallsMade().size(), 4u);
  const json result = ResultScreen(4, "");
  EXPECT_NE(result.value("text", "").find("PRIVATE – šifrovaný heslom"), std::string::npos) << result.dump();
  EXPECT_EQ(EntryNames(root_ + "/vystup"), std::vector<std::string>{"VELLORAN"}) << "the work folder stays";

  const std::string restored = RestoreFromHome(4, true);
  ASSERT_NO_FATAL_FAILURE(gui_->CloseHome(6));
  ASSERT_NO_FATAL_FAILURE(CheckArchive({"disk01"}));
  EXPECT_EQ(ListTree(restored), (std::map<std::string, std::string>{{"Rodina", "dir"},
                                                                {"Rodina/Fotky", "dir"},
                                                                {"Rodina/Fotky/leto.jpg", std::string(300000, 'j')},
                                                                {"Rodina/list.txt", "Milá babka,\n"}}));
}

}  // namespace
}  // namespace velloran
