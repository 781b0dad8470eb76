// The creation dialogue between stand-ins for the dialogs, the screens and
// the desktop's opener (testing_support::FlowStandIns): the operator's
// answers come from numbered scripts, a progress window can be closed at a
// chosen activity, and a screen can run a hook before it answers.
// Scanning, planning, the recovery distribution and the job itself are
// real.
#include "create/screens/creation_flow.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "create/screens/creation_result.h"
#include "create/screens/resume_flow.h"
#include "create/screens/unfinished_screen.h"
#include "create/media_testing.h"
#include "create/creation_pipeline.h"
#include "create/unfinished_job.h"
#include "create/work_folder.h"
#include "ui/stand_in_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::EntryNames;
using testing_support::ListTree;
namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using nlohmann::json;

// The tests hand this path to the flow but create no file there. SourceSelection expects to find
// it unchanged as the "icon" of the form request.
constexpr char kIcon[] = "/tmp/ikona/mark.png";

// GoogleTest builds a fresh fixture for each test, so script numbers start at 1 every time.
// Screen(n, ...) and Dialog(n, ...) prepare the n-th answer before the flow runs. Request(n) and
// DialogArgs(n) then read what the flow asked at that point. Scripts therefore have to be written
// in the order in which the flow opens its screens and dialogs.
class CreationFlowTest : public ::testing::Test, protected testing_support::FlowStandIns {
 protected:
  // The environment is set before the test body runs, so the flow under test finds this fixture's
  // temporary folders. HOME is also where the folder pickers are expected to open, as the
  // --filename arguments in the tests show.
  CreationFlowTest() {
    mediatest::WriteDistribution(dist_.path());
    ::setenv("VELLORAN_PROGRAM_DIR", dist_.path().c_str(), 1);
    ::setenv("VELLORAN_ORIGIN", (tmp_ / "nikde/velloran").c_str(), 1);
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
    fs::create_directories(src_);
    fs::create_directories(out_);
  }
  // Environment variables belong to the whole process, so a later test in the same run would
  // otherwise inherit these three. The members are destroyed only after this body, so the
  // variables are gone before the TempDir objects they refer to.
  ~CreationFlowTest() override {
    for (const char* name : {"VELLORAN_PROGRAM_DIR", "VELLORAN_ORIGIN", "TMPDIR"}) ::unsetenv(name);
  }

  // Nothing of a flow is left in the temporary folder.
  void NothingLeftInTmp() {
    // TMPDIR points at this folder. Only its direct entries are looked at, and only the name
    // prefix counts, so anything else left in the folder does not fail the check.
    for (const auto& e : fs::directory_iterator(tmp_.path())) {
      EXPECT_FALSE(e.path().filename().string().starts_with("velloran-programs-")) << e.path();
    }
  }

  // Members are initialised in the order they are declared. data_ has to stay above src_ and out_,
  // because both paths are built from it.
  testing_support::TempDir home_, tmp_, dist_, data_;
  const std::string src_ = data_ / "zdroje";
  const std::string out_ = data_ / "vystup";
};

// Walks the source list through adding, a failed scan, a canceled picker and removal. Each form is
// then checked against the answer given one screen earlier.
TEST_F(CreationFlowTest, SourceSelection) {
  testing_support::WriteFile(src_ + "/a.txt", "12345");
  testing_support::WriteFile(src_ + "/b.txt", "1234567");
  fs::create_directories(src_ + "/priečinok/vnútri");
  // The sizes make the totals easy to trace: 5 + 7 = 12 bytes for the two files, and 1012 with
  // this one. It lies two folders deep, so the total is right only if the scan descends.
  testing_support::WriteFile(src_ + "/priečinok/vnútri/c.txt", std::string(1000, 'c'));
  // Screens and dialogs are numbered separately, because one screen may lead to no dialog, one or
  // two. Incrementing at each script keeps the numbers in step when a line is inserted or removed.
  int s = 0, d = 0;
  Screen(++s, "start");
  Screen(++s, "remove", {{"mode", "private"}});  // nothing to remove
  Screen(++s, "next", {{"mode", "private"}});    // an empty list is no way on
  Screen(++s, "files", {{"mode", "private"}});
  // The separator "//" meets the leading slash of the next path, so the picker's answer reads
  // "/x/a.txt///x/b.txt". Cutting at the first "//" gives "/x/a.txt" and "/x/b.txt", and the
  // second path keeps its slash. The final newline must not become part of the last name.
  Dialog(++d, 0, src_ + "/a.txt//" + src_ + "/b.txt\n");
  Screen(++s, "folder", {{"mode", "standard"}});
  Dialog(++d, 0, src_ + "/priečinok\n");
  Screen(++s, "folder", {{"mode", "standard"}});
  Dialog(++d, 0, src_ + "/zmizol\n");  // fails to scan: an error box
  // The error box is a dialog too and uses up a number. This makes it dialog 4, whose arguments
  // are examined below.
  Dialog(++d, 0);
  Screen(++s, "files", {{"mode", "private"}});
  Dialog(++d, 1);  // canceled picker: nothing changes
  Screen(++s, "remove", {{"mode", "private"}});
  // The form closed: the dialogue ends.
  Status st = CreateFlow(kIcon);
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), DialogCanceled())) << st.error().text();
  // Screen s + 1 has no script, which is how this test plays the closing of the form. The flow
  // must have opened exactly that one screen more than was scripted.
  ASSERT_EQ(Screens(), s + 1);
  ASSERT_EQ(Dialogs(), d);

  const json start = Request(1);
  EXPECT_EQ(start["actions"], json::parse(R"([{"label":"Pokračovať →","value":"start","primary":true},)"
                                          R"({"label":"Pokračovať v rozpracovanej príprave","value":"resume",)"
                                          R"("primary":false}])"));
  // The start screen sends null here, while the source form below sends an empty list, so "no list
  // on this screen" and "nothing chosen yet" remain distinct.
  EXPECT_EQ(start["sources"], nullptr);
  // The raw text of the request is compared instead of parsed JSON. This also fixes the order of
  // the keys and the absence of spaces, which a comparison of parsed values would let through.
  EXPECT_EQ(testing_support::ReadFile(bin_ / "s2.request"),
            R"({"kind":"form","version":"0.9.0","company":"KAVERO, s.r.o.","icon":"/tmp/ikona/mark.png",)"
            R"("sources":[],"changes":null,"title":"Vyberte údaje","text":"Vybrané zdrojové údaje: 0,00 GB )"
            R"((0 bajtov)\nPridajte súbory alebo celé priečinky. Rozdelenie archívu zabezpečí program.",)"
            R"("fields":[{"key":"mode","label":"Ochrana údajov","kind":"choice","value":"private","options":)"
            R"([{"value":"private","label":"PRIVATE – šifrovaný, s heslom"},{"value":"standard","label":)"
            R"("STANDARD – bez šifrovania"}],"required":true}],"actions":[{"label":"Pridať súbory","value":)"
            R"("files","primary":false},{"label":"Pridať priečinok","value":"folder","primary":false},)"
            R"({"label":"Odobrať posledný","value":"remove","primary":false},{"label":"Pokračovať →",)"
            R"("value":"next","primary":true}]})");
  // List, total and mode as each form shows them.
  struct Shown {
    std::vector<std::string> sources;
    int64_t total;
    // The mode is the one answered on the previous form, whichever button went with it. Form 6
    // shows "standard" because form 5 answered so, and form 8 is back at "private" after form 7,
    // although its picker was canceled.
    const char* mode;
  } shown[] = {
      {{}, 0, "private"},                                                              // 3
      {{}, 0, "private"},                                                              // 4
      {{src_ + "/a.txt", src_ + "/b.txt"}, 12, "private"},                             // 5
      {{src_ + "/a.txt", src_ + "/b.txt", src_ + "/priečinok"}, 1012, "standard"},     // 6
      {{src_ + "/a.txt", src_ + "/b.txt", src_ + "/priečinok"}, 1012, "standard"},     // 7
      {{src_ + "/a.txt", src_ + "/b.txt", src_ + "/priečinok"}, 1012, "private"},      // 8
      {{src_ + "/a.txt", src_ + "/b.txt"}, 12, "private"},                             // 9
  };
  for (int n = 3; n <= 9; ++n) {
    SCOPED_TRACE(n);
    const json request = Request(n);
    // The table starts at form 3, hence the offset. Between forms 6, 7 and 8 the list must not
    // change, since a failed scan and a canceled picker lie there. Form 9 has lost the whole
    // folder and its 1000 bytes, because "remove" takes the last chosen item and not a single
    // file.
    const Shown& want = shown[n - 3];
    EXPECT_EQ(request["sources"], json(want.sources));
    EXPECT_EQ(request["fields"][0]["value"], want.mode);
    // Volumes are rounded up to the next hundredth of a GB, so 12 bytes already read as 0,01 GB.
    // Only an empty selection shows 0,00 GB.
    const std::string volume = want.total == 0 ? "0,00 GB" : "0,01 GB";
    EXPECT_EQ(request["text"], Sprintf("Vybrané zdrojové údaje: %s (%d bajtov)\nPridajte súbory alebo celé "
                                       "priečinky. Rozdelenie archívu zabezpečí program.",
                                       volume, want.total));
  }
  // This separator is the one the scripted answer of dialog 1 uses. Changing it in the flow means
  // changing that script as well.
  EXPECT_EQ(DialogArgs(1),
            (Args{"--file-selection", "--multiple", "--separator=//", "--title=Vyberte zdrojové súbory"}));
  EXPECT_EQ(DialogArgs(2), (Args{"--file-selection", "--title=Vyberte zdrojový priečinok",
                                 "--filename=" + home_.path() + "/", "--directory"}));
  // The box has four arguments, of which the second is not compared. The text must hold the advice
  // for the operator first and the system's message on a line of its own after it.
  const Args box = DialogArgs(4);
  ASSERT_EQ(box.size(), 4u);
  EXPECT_EQ(box[0], "--error");
  EXPECT_EQ(box[2], "--title=VELLORAN 0.9.0");
  // The operator reads what happened to which source first, then the
  // system's own text.
  EXPECT_EQ(box[3], "--text=Položka " + Quote(src_ + "/zmizol") +
                        " neexistuje alebo už nie je dostupná. Skontrolujte, či je disk alebo USB kľúč pripojený, a "
                        "zvoľte ju znova.\nlstat " + src_ + "/zmizol: no such file or directory")
      << box[3];
}

// Stopping a scan must count neither as an error nor as the end of the dialogue: the form comes
// back with the list, total and mode it had before.
TEST_F(CreationFlowTest, ClosingTheScanWindowReturnsToTheListAsItWas) {
  testing_support::WriteFile(src_ + "/a.txt", "12345");
  // Enough entries that the scan is still walking when its window has
  // started and reads the scan's first line: ten thousand take the scan a
  // few hundredths of a second, less than a loaded machine may take to start
  // the window.
  const std::string many = src_ + "/mnoho";
  fs::create_directories(many);
  for (int i = 0; i < 100000; ++i) {
    // The files are empty, so even a partly counted folder could not show in the byte total. The
    // source list checked below is what proves that the stopped scan added nothing.
    const std::string name = Sprintf("%s/%06d", many, i);
    ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  }
  int s = 0, d = 0;
  Screen(++s, "start");
  Screen(++s, "files", {{"mode", "standard"}});
  Dialog(++d, 0, src_ + "/a.txt\n");
  // This screen also runs the hook set below, before it gives its answer. The request to close the
  // window thus appears after the scan of a.txt has ended and before the scan of the folder
  // begins. Set up front, it could have stopped the first scan as well.
  Screen(++s, "folder", {{"mode", "standard"}});
  Dialog(++d, 0, many + "\n");
  // Only the scan of the folder is stopped by its window.
  ScreenHook(s, "printf 'Kontrolujem zdroje' > '" + (bin_ / "cancel") + "'\n");
  Screen(++s, "");  // the form closed: the dialogue ends
  Status st = CreateFlow(kIcon);
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), DialogCanceled())) << st.error().text();
  ASSERT_EQ(Screens(), s);
  // One dialog for the files and one for the folder. A third would mean that the stopped scan had
  // been reported as a failure.
  EXPECT_EQ(Dialogs(), d);  // no error box
  // The window of the first scan (one small file) may be closed before its
  // stand-in even counted itself; the scan of the folder is the last window.
  ASSERT_GE(ProgressWindows(), 1);
  EXPECT_NE(ProgressInput(ProgressWindows()).find("Kontrolujem zdroje"), std::string::npos);

  // The form after the stopped scan shows the list and total from before.
  const json after = Request(s);
  EXPECT_EQ(after["title"], "Vyberte údaje");
  EXPECT_EQ(after["sources"], json(std::vector<std::string>{src_ + "/a.txt"}));
  EXPECT_EQ(after["fields"][0]["value"], "standard");
  EXPECT_EQ(after["text"], "Vybrané zdrojové údaje: 0,01 GB (5 bajtov)\nPridajte súbory alebo celé priečinky. "
                           "Rozdelenie archívu zabezpečí program.");
  NothingLeftInTmp();
}

// Calls the check and the text functions directly, without running the dialogue.
TEST_F(CreationFlowTest, MediumChecks) {
  // Discs per set, in the order DVD, 25 GB and 100 GB. Two sets of DVDs make 66 media and break
  // the limit of 64, while one set of 33 passes. The 0 makes "bd100" unavailable, so it is refused
  // with the same message as an unknown medium.
  const std::array<int64_t, 3> estimates = {33, 5, 0};
  struct Case {
    const char* medium;
    const char* sets;
    const char* mode;
    // Rows with more than one wrong value fix the order of the checks. An empty medium and mode
    // with "3" sets report the number of sets, and "nie" as the mode still reports the media
    // limit. The missing mode is reported only once the rest is in order.
    const char* error;  // "" when accepted
  } cases[] = {
      {"bd25", "2", "private", ""},
      {"dvd", "1", "standard", ""},
      {"bd25", "3", "private", "Neplatný počet sád"},
      {"bd25", "", "private", "Neplatný počet sád"},
      {"bd25", "01", "private", "Neplatný počet sád"},
      {"bd100", "1", "private", "Vyberte médium"},
      {"folder", "1", "private", "Vyberte médium"},
      {"", "3", "", "Neplatný počet sád"},
      {"dvd", "2", "private",
       "Príprava prekračuje limit 64 médií na zákazku vrátane všetkých sád. Zvoľte väčšiu kapacitu média alebo sa "
       "dohodnite s KAVERO, s.r.o."},
      {"dvd", "2", "nie", "Príprava prekračuje limit 64 médií na zákazku vrátane všetkých sád. Zvoľte väčšiu "
                          "kapacitu média alebo sa dohodnite s KAVERO, s.r.o."},
      {"bd25", "1", "", "Vyberte ochranu údajov"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Sprintf("%s %s %s", c.medium, c.sets, c.mode));
    // The answer has no "repair" field, and the accepted rows show that the check gets by without
    // it. The mode is passed separately because it was chosen on the source form, not on this
    // screen.
    FormAnswer answer{"next", {{"medium", c.medium}, {"sets", c.sets}}};
    Result<MediumChoice> choice = CheckMediumChoice(answer, estimates, c.mode);
    if (*c.error == '\0') {
      ASSERT_THAT(choice, IsOk());
      EXPECT_EQ(choice->medium, c.medium);
      // The conversion is reached only for accepted answers. The check itself goes by the exact
      // text: "01" is refused although it would convert to 1.
      EXPECT_EQ(choice->sets, std::atoi(c.sets));
    } else {
      ASSERT_FALSE(choice);
      EXPECT_EQ(choice.error().text(), c.error);
    }
  }
  // 64 media in all are the limit itself.
  Result<MediumChoice> at = CheckMediumChoice(FormAnswer{"next", {{"medium", "dvd"}, {"sets", "2"}}},
                                              {32, 4, 1}, "standard");
  ASSERT_THAT(at, IsOk());

  // This total is the last one without the paragraph on individual processing. One byte more,
  // tested next, adds the paragraph and also lifts the shown volume to 16383,01 GB, because
  // volumes are rounded up.
  EXPECT_EQ(SizeScreenText(16'383'000'000'000),
            "Zdrojové údaje: 16383,00 GB (16383000000000 bajtov)\n\nObjem archívu môžete doplniť alebo opraviť cez "
            "súkromný odkaz v potvrdzovacom e-maile. Pri prevzatí ho zmeriame a cenu s vami potvrdíme.\n\nPo "
            "vytvorení zobrazíme aj presný objem archívnych balíkov. Ten je rozhodujúci pre evidenciu na webe.");
  EXPECT_EQ(SizeScreenText(16'383'000'000'001),
            "Zdrojové údaje: 16383,01 GB (16383000000001 bajtov)\n\nPre tento objem dohodnite individuálne "
            "spracovanie s KAVERO, s.r.o. Objem archívu môžete doplniť alebo opraviť cez súkromný odkaz v "
            "potvrdzovacom e-maile. Pri prevzatí ho zmeriame a cenu s vami potvrdíme.\n\nPo vytvorení zobrazíme aj "
            "presný objem archívnych balíkov. Ten je rozhodujúci pre evidenciu na webe.");
}


// The full way of an unencrypted archive. No password screen appears, so the work folder is asked
// for straight after the medium, and the names are reviewed after that.
TEST_F(CreationFlowTest, StandardArchiveOfTwoSetsWithAnApprovedName) {
  fs::create_directories(src_ + "/Dokumenty/prázdny");
  testing_support::WriteFile(src_ + "/Dokumenty/zmluva.txt", "zmluva");
  testing_support::WriteFile(src_ + "/Dokumenty/CON.txt", "rezervované meno");
  testing_support::WriteFile(src_ + "/faktúra.pdf", "faktúra");
  // Sizes are in bytes, not letters: "é" and "ú" take two bytes each in UTF-8, so 16 letters and
  // spaces give 17 bytes and the 7 letters of the last file give 8. The total is 31.
  const int64_t total = 6 + 17 + 8;  // the bytes of the three files
  // Counted before the flow starts, so that a plan or folder left open by it shows up as a
  // difference at the end.
  const int descriptors = testing_support::OpenDescriptors();
  int s = 0, d = 0;
  Screen(++s, "start");
  Screen(++s, "folder", {{"mode", "standard"}});
  Dialog(++d, 0, src_ + "/Dokumenty\n");
  Screen(++s, "files", {{"mode", "standard"}});
  Dialog(++d, 0, src_ + "/faktúra.pdf\n");
  Screen(++s, "next", {{"mode", "standard"}});
  Screen(++s, "next");                                            // size
  Screen(++s, "next", {{"medium", "bd25"}, {"sets", "2"}});       // medium
  Dialog(++d, 0, out_ + "\n");                                    // work folder
  // This screen is answered with plain text where the others get an action value. It opens only
  // because a name has to change.
  ScreenText(++s, "Schváliť úpravy");                             // names
  Screen(++s, "start");                                           // ready
  // Opening the folder does not end the result screen. The same form is shown again as screen 10
  // and waits for "done".
  Screen(++s, "open");                                            // result
  Screen(++s, "done");
  Status st = CreateFlow(kIcon);
  ASSERT_THAT(st, IsOk());
  ASSERT_EQ(Screens(), s);
  ASSERT_EQ(Dialogs(), d);

  EXPECT_EQ(Request(5)["title"], "Veľkosť vybraných údajov");
  EXPECT_EQ(Request(5)["text"], SizeScreenText(total));
  const json medium = Request(6);
  EXPECT_EQ(medium["title"], "Vyberte archivačné médium");
  EXPECT_EQ(medium["text"], MediumScreenText({1, 1, 1}));
  // The delimiter j is needed because the label "(kópií)" is followed by a quote, and the sequence
  // )" would end an ordinary raw string there. Comparing parsed JSON ignores the order of keys
  // inside an object, but the order of fields and options still counts.
  EXPECT_EQ(medium["fields"],
            json::parse(R"j([{"key":"medium","label":"Druh média","kind":"choice","value":"bd25","options":[)j"
                        R"j({"value":"dvd","label":"Archivačné DVD 4,7 GB"},{"value":"bd25","label":)j"
                        R"j("Archivačné Blu-ray 25 GB"},{"value":"bd100","label":"Archivačné Blu-ray 100 GB"}],)j"
                        R"j("required":true},{"key":"sets","label":"Počet úplných sád (kópií)","kind":"choice",)j"
                        R"j("value":"1","options":[{"value":"1","label":"1 sada"},{"value":"2","label":)j"
                        R"j("2 úplné sady"}],"required":true},{"key":"repair","label":"Údaje na opravu",)j"
                        R"j("kind":"choice","value":"5","options":[{"value":"0","label":"žiadne"},)j"
                        R"j({"value":"5","label":"5 %"},{"value":"10","label":"10 %"}],"required":true}])j"));
  EXPECT_EQ(DialogArgs(3), (Args{"--file-selection", "--title=Kam uložiť pracovný priečinok archívu?",
                                 "--filename=" + home_.path() + "/", "--directory"}));
  const json names = Request(7);
  EXPECT_EQ(names["kind"], "rename");
  // CON is a reserved device name on Windows, even with an extension. It is the only one of the
  // chosen names that needs approval; the accented names pass as they are.
  ASSERT_EQ(names["changes"].size(), 1u);
  EXPECT_EQ(names["changes"][0]["source"], src_ + "/Dokumenty/CON.txt");
  const std::string approved = names["changes"][0]["archived"];
  EXPECT_EQ(Request(8)["text"], ReadyScreenText(total, 2, out_ + "/VELLORAN"));

  // The result: its summary shown again after the folder was opened.
  const std::string output = out_ + "/VELLORAN";
  // A single entry also proves that the hidden work folder is gone once the archive is published.
  EXPECT_EQ(EntryNames(out_), std::vector<std::string>{"VELLORAN"});
  // The first set lies directly in the output folder as disk01, and the second has a folder of its
  // own, sada02, with the same disc name inside.
  EXPECT_TRUE(fs::is_directory(output + "/sada02/disk01"));
  for (int n : {9, 10}) {
    const json result = Request(n);
    EXPECT_EQ(result["title"], "Údaje sú pripravené na odovzdanie");
    EXPECT_EQ(result["actions"], json::parse(R"([{"label":"Otvoriť priečinok","value":"open","primary":false},)"
                                             R"({"label":"Hotovo","value":"done","primary":true}])"));
    const std::string text = result["text"];
    EXPECT_NE(text.find("\nZdrojové údaje: 0,01 GB\n"), std::string::npos) << text;
    // The disc count is that of one set: it stays at 1 although two sets were made. The empty
    // folder is not counted among the three files.
    EXPECT_NE(text.find("\nPočet súborov: 3 · Disky: 1\nSTANDARD – bez šifrovania\n\nOdovzdajte celý priečinok "
                        "‚VELLORAN‘.\nUložené v:\n" + output + "\n\n"),
              std::string::npos)
        << text;
  }
  // The file left by the opener has to exist before its arguments are read on the next line.
  ASSERT_TRUE(testing_support::WaitForFile(bin_ / "opened"));
  EXPECT_EQ(Opened(), Args{output});
  // The manifest names the approved name; nothing of the flow stays open.
  EXPECT_NE(testing_support::ReadFile(output + "/disk01/manifest.json").find("\"package_count\": 1"),
            std::string::npos);
  EXPECT_NE(approved, "Dokumenty/CON.txt");
  EXPECT_EQ(testing_support::OpenDescriptors(), descriptors);
  NothingLeftInTmp();
  // The job ran under a progress window, filled at its end.
  const std::string job = ProgressShowing("Vytváram balík 1/1");
  EXPECT_TRUE(job.ends_with("\n100\n")) << job;
}

// Errors the operator can meet after the sources were chosen, each with its
// message, and nothing left behind: no work folder, no unpacked programs.
TEST_F(CreationFlowTest, OperatorErrorsLeaveNothingBehind) {
  // 33 packages of 3 GB: 33 DVDs per set.
  fs::create_directories(src_ + "/velke");
  // Two of these files together make 6 GB and do not fit a 4,7 GB DVD, so each takes a disc of its
  // own. The flows that use them end at the medium screen or the folder picker, before anything
  // would be packed.
  for (int i = 0; i < 33; ++i) testing_support::SparseFile(src_ + Sprintf("/velke/%02d.bin", i), 3'000'000'000);
  testing_support::WriteFile(src_ + "/CON.txt", "rezervované meno");
  testing_support::WriteFile(src_ + "/zmizne.txt", "zmizne");
  const int descriptors = testing_support::OpenDescriptors();
  const char* kMedia64 =
      "Príprava prekračuje limit 64 médií na zákazku vrátane všetkých sád. Zvoľte väčšiu kapacitu média alebo sa "
      "dohodnite s KAVERO, s.r.o.";
  struct Case {
    const char* name;
    std::string source;
    json medium;
    // Receives the last numbers already used, so its first screen is s + 1 and its first dialog d
    // + 1. The first case adds no answers, because the flow must end on the medium screen's
    // answer.
    std::function<void(int s, int d)> more;  // answers after the medium screen
    std::string error;                       // "" for DialogCanceled()
  };
  const json dvd2 = {{"medium", "dvd"}, {"sets", "2"}};
  const json bd25 = {{"medium", "bd25"}, {"sets", "1"}};
  const Case cases[] = {
      {"two sets of 33 discs", src_ + "/velke", dvd2, [](int, int) {}, kMedia64},
      {"canceled review of names", src_ + "/CON.txt", bd25,
       [&](int s, int d) {
         Dialog(d + 1, 0, out_ + "\n");
         Screen(s + 1, "");  // the review closed
       },
       ""},
      {"a source that vanished before the job", src_ + "/zmizne.txt", bd25,
       [&](int s, int d) {
         Dialog(d + 1, 0, out_ + "\n");
         // This name needs no change, so the screen after the folder picker is the ready screen
         // and not the review. The hook deletes the file before "start" is answered: the scan has
         // still seen it, and the job no longer finds it.
         Screen(s + 1, "start");
         ScreenHook(s + 1, "rm '" + src_ + "/zmizne.txt'");
       },
       "lstat " + src_ + "/zmizne.txt: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counters run on through the whole test and do not restart with CreateFlow. Each case
    // therefore numbers its scripts from where the previous one ended.
    const int s0 = Screens(), d0 = Dialogs();
    int s = s0, d = d0;
    Screen(++s, "start");
    Screen(++s, "folder", {{"mode", "standard"}});
    Dialog(++d, 0, c.source + "\n");
    Screen(++s, "next", {{"mode", "standard"}});
    Screen(++s, "next");
    Screen(++s, "next", c.medium);
    c.more(s, d);
    Status st = CreateFlow(kIcon);
    ASSERT_FALSE(st);
    if (c.error.empty()) {
      EXPECT_TRUE(IsError(st.error(), DialogCanceled())) << st.error().text();
    } else {
      EXPECT_EQ(st.error().text(), c.error);
      // The error must not carry the type that ExplainUnfinished looks for. Otherwise the operator
      // would be sent to continue a work folder that does not exist.
      EXPECT_EQ(AsError<UnfinishedJob>(st.error()), nullptr) << "an ordinary error box, no explanation";
    }
    EXPECT_TRUE(EntryNames(out_).empty()) << "something was created in the output location";
    EXPECT_EQ(testing_support::OpenDescriptors(), descriptors);
    NothingLeftInTmp();
  }
  // Two sets of 32 DVDs are accepted: the flow goes on to the work folder.
  fs::remove(src_ + "/velke/32.bin");
  // The scripts stop at the medium screen. The folder picker that follows has no answer prepared
  // and counts as canceled, which ends the flow.
  int s = Screens(), d = Dialogs();
  Screen(++s, "start");
  Screen(++s, "folder", {{"mode", "standard"}});
  Dialog(++d, 0, src_ + "/velke\n");
  Screen(++s, "next", {{"mode", "standard"}});
  Screen(++s, "next");
  Screen(++s, "next", dvd2);
  Status st = CreateFlow(kIcon);
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), DialogCanceled()));
  // The 32 files hold 96 GB, which would fit one 100 GB disc. With 5 percent added they come to
  // 100.8 GB, so two of those are needed, and five discs of 25 GB instead of four. A DVD still
  // takes one file with its repair data.
  EXPECT_EQ(Request(s)["text"], MediumScreenText({32, 5, 2}));  // with 5 percent of repair data
  EXPECT_EQ(DialogArgs(d + 1)[1], "--title=Kam uložiť pracovný priečinok archívu?");
}

// The distribution is looked for after the size screen and before the medium screen, so the
// operator learns of the problem before choosing a medium or folder. The variable set here
// replaces the one from the constructor.
TEST_F(CreationFlowTest, MissingDistributionStopsBeforeAnyWorkFolder) {
  ::setenv("VELLORAN_PROGRAM_DIR", (tmp_ / "prazdna").c_str(), 1);
  testing_support::WriteFile(src_ + "/a.txt", "a");
  Screen(1, "start");
  Screen(2, "files", {{"mode", "private"}});
  Dialog(1, 0, src_ + "/a.txt\n");
  Screen(3, "next", {{"mode", "private"}});
  Screen(4, "next");
  Status st = CreateFlow(kIcon);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "Chýba úplná distribúcia s programami pre Windows aj Linux. Na tvorbu použite distribuované zostavenie "
            "VELLORAN; obnova funguje aj bez tejto súčasti");
  EXPECT_EQ(Screens(), 4) << "no medium screen";
  EXPECT_EQ(Dialogs(), 1) << "no work-folder picker";
  EXPECT_TRUE(EntryNames(out_).empty());
  NothingLeftInTmp();
}

// Stops an encrypted job at its first package, reads the explanation, and then finishes the same
// work folder through the start screen's second button.
TEST_F(CreationFlowTest, PrivateJobCanceledIsExplainedAndResumed) {
  fs::create_directories(src_ + "/Rodina");
  testing_support::WriteFile(src_ + "/Rodina/list.txt", "Milá babka,\n");
  const std::string password = "heslo na skúšku";
  int s = 0, d = 0;
  Screen(++s, "start");
  Screen(++s, "folder", {{"mode", "private"}});
  Dialog(++d, 0, src_ + "/Rodina\n");
  Screen(++s, "next", {{"mode", "private"}});
  Screen(++s, "next");
  Screen(++s, "next", {{"medium", "dvd"}, {"sets", "1"}});
  // The password screen comes between the medium and the work folder. A new archive needs the
  // acknowledgement and the password twice, while the unlock form further down takes the password
  // once.
  Screen(++s, "continue", {{"ack", "true"}, {"password", password}, {"repeat", password}});
  Dialog(++d, 0, out_ + "\n");
  Screen(++s, "start");                  // ready; the job's window is closed at its first package
  // The rule is given as an activity text. The windows of the source scan show other activities
  // and run to their end.
  CancelProgressAt("Vytváram balík 1/1");
  Screen(++s, "done");                   // "Späť na úvod"
  Status st = CreateFlow(kIcon);
  // A canceled job ends in success here, because its error was explained on a screen and the
  // operator confirmed it with "done".
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(Request(6)["title"], "PRIVATE – ochrana heslom");
  const std::vector<std::string> left = EntryNames(out_);
  ASSERT_EQ(left.size(), 1u);
  // The work folder is hidden by its leading dot and has a variable ending, so its full name is
  // taken from the listing and used both in the expected text and for resuming.
  ASSERT_TRUE(left[0].starts_with(".VELLORAN-rozpracovane-")) << left[0];
  const std::string work = out_ + "/" + left[0];
  const json explained = Request(s);
  EXPECT_EQ(explained["title"], "Príprava zostala rozpracovaná");
  EXPECT_EQ(explained["text"],
            "Príprava nie je dokončená. Dokončené balíky ostali bezpečne rozpracované. Zvoľte Vytvoriť archív → "
            "Pokračovať v rozpracovanej príprave.\nPracovný priečinok: " + work + "\ncontext canceled");
  EXPECT_EQ(explained["warning"], "Pred odovzdaním dokončite prípravu.");
  EXPECT_EQ(explained["actions"],
            json::parse(R"([{"label":"Späť na úvod","value":"done","primary":true}])"));

  // Resumed from the start screen with the unlock form.
  Screen(++s, "resume");
  Dialog(++d, 0, work + "\n");
  Screen(++s, "continue", {{"password", password}});
  Screen(++s, "done");
  st = CreateFlow(kIcon);
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(DialogArgs(d), (Args{"--file-selection", "--title=Vyberte rozpracovaný pracovný priečinok",
                                 "--filename=" + home_.path() + "/", "--directory"}));
  EXPECT_EQ(Request(s - 1)["title"], "Odomknúť archív");
  EXPECT_EQ(Request(s)["title"], "Údaje sú pripravené na odovzdanie");
  // The archive has replaced the work folder: resuming continued in the same place and left no
  // second folder behind.
  EXPECT_EQ(EntryNames(out_), std::vector<std::string>{"VELLORAN"});
  EXPECT_TRUE(fs::exists(out_ + "/VELLORAN/disk01/ARCHIV/archive-000000001.tar.age"));
  EXPECT_EQ(Dialogs(), d) << "no error box";
}

// A folder with a state file that is not a valid job must be refused before a password is asked
// for, and must stay as it was.
TEST_F(CreationFlowTest, ResumingAFolderWithoutCheckpointChangesNothing) {
  fs::create_directories(out_ + "/nie-je-uloha");
  testing_support::WriteFile(out_ + "/nie-je-uloha/rozpracovana-uloha.json", "{}");
  // The listing is taken before the flow runs, so that a created, renamed or deleted entry shows
  // in the comparison.
  const auto before = ListTree(out_);
  Screen(1, "resume");
  Dialog(1, 0, out_ + "/nie-je-uloha\n");
  Status st = CreateFlow(kIcon);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "Rozpracovanú úlohu sa nepodarilo overiť. Vyberte pôvodný pracovný priečinok; nemeníte jeho stavové "
            "súbory");
  EXPECT_EQ(ListTree(out_), before);
  EXPECT_EQ(Screens(), 1) << "no password form";

  // A canceled picker returns silently.
  st = ResumeCreationFlow(kIcon);
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), DialogCanceled()));
}

TEST_F(CreationFlowTest, ExplainingPassesOtherErrorsOn) {
  const Error other("Disk je plný");
  Status st = ExplainUnfinished(kIcon, other);
  ASSERT_FALSE(st);
  // The very same error has to come back, not a new one with equal text, so that callers can still
  // recognise what it carries.
  EXPECT_TRUE(st.error().SameAs(other));
  EXPECT_FALSE(fs::exists(bin_ / "sn")) << "no screen for an ordinary error";

  // An unfinished job inside a wrap is explained; closing the form is a
  // silent way back.
  const Error wrapped =
      Errorf("Úloha: %w", UnfinishedJobError("/vystup/.VELLORAN-rozpracovane-1", OperationCanceled()));
  // The form has no script and so counts as closed, which gives DialogCanceled. The expected text
  // lacks the prefix "Úloha: ", so the explanation is built from the job's error inside the wrap
  // and not from the whole chain.
  st = ExplainUnfinished(kIcon, wrapped);
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), DialogCanceled()));
  EXPECT_EQ(Request(1)["text"],
            "Príprava nie je dokončená. Dokončené balíky ostali bezpečne rozpracované. Zvoľte Vytvoriť archív → "
            "Pokračovať v rozpracovanej príprave.\nPracovný priečinok: /vystup/.VELLORAN-rozpracovane-1\ncontext "
            "canceled");

  // A job stopped by a full disk: the operator reads which item and what
  // to do before the system's text.
  const Error full = UnfinishedJobError(
      "/vystup/.VELLORAN-rozpracovane-1",
      Errorf("Zápis balíka: %w", MakePathError("write", "/vystup/.VELLORAN-rozpracovane-1/archive-000000001.tar", ENOSPC)));
  st = ExplainUnfinished(kIcon, full);
  ASSERT_FALSE(st);
  EXPECT_EQ(Request(2)["text"],
            "Príprava nie je dokončená. Dokončené balíky ostali bezpečne rozpracované. Zvoľte Vytvoriť archív → "
            "Pokračovať v rozpracovanej príprave.\nPracovný priečinok: /vystup/.VELLORAN-rozpracovane-1\nNa disku s "
            "\"/vystup/.VELLORAN-rozpracovane-1/archive-000000001.tar\" nie je dosť miesta. Uvoľnite miesto alebo "
            "zvoľte iný priečinok a pokračujte.\nZápis balíka: write "
            "/vystup/.VELLORAN-rozpracovane-1/archive-000000001.tar: no space left on device");
}

// A job that published its archive but had to leave its work folder (the
// operator's file in it) is not shown as unfinished: the form says where
// the archive is, names the entry and the way out. A removal that failed
// otherwise gets the operator's form of the failure.
TEST_F(CreationFlowTest, PublishedArchiveWithAWorkFolderLeftIsExplainedAsDone) {
  const std::string work = "/vystup/.VELLORAN-rozpracovane-1";
  // Rebuilds such an error in layers: the removal's failure as the cause, around it the marker
  // with the output folder, and outermost the unfinished job with the work folder. The form takes
  // the archive's place from the marker and the reason from the cause.
  const auto published = [&](const Error& removal) {
    JobResult result;
    result.output = "/vystup/VELLORAN";
    const std::string text = "Archív bol dokončený, ale pracovný stav ostal v " + work + ": " + removal.text();
    return UnfinishedJobError(work, Error(text, std::make_shared<PublishedWithWorkFolder>(result), {removal}));
  };
  const std::string foreign = "V pracovnom priečinku \"" + work +
                              "\" ostali položky, ktoré príprava nevytvorila, a preto ich neodstránila: \"moje.txt\". "
                              "Presuňte ich inam a prázdny priečinok odstráňte";
  const std::string moveAway =
      "\n\nPresuňte uvedené položky inam a potom pracovný priečinok odstráňte ručne; archív ho už nepotrebuje.";
  const std::string resume =
      "\n\nOdstráňte príčinu uvedenú vyššie a zvoľte Vytvoriť archív → Pokračovať v rozpracovanej príprave: "
      "dokončený archív sa overí a pracovný priečinok sa odstráni. Pracovný priečinok môžete odstrániť aj ručne; "
      "archív ho už nepotrebuje.";
  const std::string head =
      "Archív je dokončený a uložený v priečinku /vystup/VELLORAN; môžete ho použiť. Jeho pracovný priečinok sa však "
      "nepodarilo odstrániť.\nPracovný priečinok: " + work + "\n";
  struct Case {
    Error removal;
    std::string cause;
    std::string wayOut;
  };
  // Foreign entries show only their own message, without the rmdir failure beneath it, and the
  // operator is told to move them. The read or write failure shows advice followed by the system's
  // text, and the way out is to resume or delete the folder by hand.
  const Case cases[] = {
      {Error(foreign, std::make_shared<ForeignWorkEntries>(), {MakePathError("rmdir", work, ENOTEMPTY)}), foreign,
       moveAway},
      {MakePathError("remove", work + "/baliky/archive-000000001.tar", EIO),
       "Chyba čítania alebo zápisu pri \"" + work +
           "/baliky/archive-000000001.tar\". Disk alebo médium môže byť poškodené alebo odpojené; skúste inú "
           "mechaniku, iný disk alebo iný priečinok.\nremove " + work +
           "/baliky/archive-000000001.tar: input/output error",
       resume},
  };
  int s = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    Screen(++s, "done");
    Status st = ExplainUnfinished(kIcon, Errorf("Úloha: %w", published(c.removal)));
    ASSERT_THAT(st, IsOk());
    const json shown = Request(s);
    EXPECT_EQ(shown["title"], "Archív je dokončený");
    // The whole text is compared, so the sentence that the error itself begins with must not
    // appear: the heading already says that the archive is finished.
    EXPECT_EQ(shown["text"], head + c.cause + c.wayOut);
    EXPECT_EQ(shown["warning"], "Pracovný priečinok zaberá miesto na disku.");
  }
}

}  // namespace
}  // namespace velloran
