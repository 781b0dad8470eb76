// The restore screens against stand-ins: a zenity that records every call
// and answers from a numbered script, an interpreter (VELLORAN_PYTHON) that
// records every screen request and answers the same way, and an xdg-open
// that records what it was asked to open. The restores themselves are real.
#include "restore/screens/restore_flow.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/posix/folder_lock.h"
#include "base/format.h"
#include "testing/file_test_support.h"
#include "restore/legacy_testing.h"
#include "restore/screens/legacy_restore_flow.h"
#include "restore/screens/restore_testing.h"
#include "ui/password_forms.h"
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

// Passed through to the screen requests as text; the password form's expected request below
// repeats it literally.
constexpr char kIcon[] = "/tmp/ikona/mark.png";
// Only the index, 2, shows up in the text of the disc question; the disc count is a separate
// argument.
const DiscInfo kDisc2{2, "disk02", "dvd", 4'700'000'000, 67'108'864, "prepared"};

// The restore flows between stand-ins for the dialogs, the screens and the
// desktop's opener.
class RestoreFlowTest : public ::testing::Test, protected testing_support::FlowStandIns {
 protected:
  // HOME points at a temporary folder so that the start folder of the pickers is known, and an
  // origin inherited from the environment cannot change which archive is proposed.
  RestoreFlowTest() {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("VELLORAN_ORIGIN");
  }
  // Tests set the origin for the whole process, so it is cleared again before the next one runs.
  ~RestoreFlowTest() override { ::unsetenv("VELLORAN_ORIGIN"); }

  // The start folder expected in the folder pickers: HOME with a closing slash.
  std::string Start() const { return home_.path() + "/"; }

  // Archives are built in `tmp_` and restored into `dest_`, so a listing of `dest_` shows only
  // what a restore left there, apart from folders a test plants itself.
  testing_support::TempDir home_, tmp_, dest_;
};

TEST_F(RestoreFlowTest, PasswordForm) {
  // Scripts the answer to screen 1: the action chosen and the field values. Scripts are numbered
  // in the order in which screens appear, separately from the dialogs.
  Screen(1, "continue", {{"password", testing_support::kPassword}});
  Result<Password> pw = AskRestorePassword(kIcon);
  ASSERT_THAT(pw, IsOk());
  EXPECT_EQ(pw->view(), testing_support::kPassword);
  // Compares the raw request text, so the order of the keys and the exact wording count, not just
  // the parsed values.
  EXPECT_EQ(testing_support::ReadFile(bin_ / "s1.request"),
            R"({"kind":"form","version":"0.9.0","company":"KAVERO, s.r.o.","icon":"/tmp/ikona/mark.png",)"
            R"("sources":null,"changes":null,"title":"Odomknúť archív","text":"Ani spoločnosť KAVERO, s.r.o., )"
            R"(ani program VELLORAN neuchovávajú vaše heslo a nedokážu ho obnoviť. Bez správneho hesla nie je )"
            R"(možné dešifrovať údaje.","fields":[{"key":"password","label":"Heslo k archívu","kind":"password",)"
            R"("value":"","required":true}],"actions":[{"label":"Pokračovať →","value":"continue","primary":true}]})");

  Screen(2, "continue", {{"password", ""}});
  pw = AskRestorePassword(kIcon);
  ASSERT_FALSE(pw);
  EXPECT_EQ(pw.error().text(), "Zadajte heslo");

  // Screen 3 has no answer: the form was closed.
  pw = AskRestorePassword(kIcon);
  ASSERT_FALSE(pw);
  EXPECT_TRUE(IsError(pw.error(), DialogCanceled()));

  // Moving a password leaves nothing behind in the source.
  std::string typed = "krátke";
  // The constructor takes over the contents even of a named string and leaves it empty, so no
  // second copy of the password stays with the caller.
  Password a(typed);
  EXPECT_TRUE(typed.empty());
  Password b(std::move(a));
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b.view(), "krátke");
}

TEST_F(RestoreFlowTest, ArchiveKindsAndProposals) {
  struct Kind {
    const char* path;
    bool job;
  } kinds[] = {
      {"/media/disk/manifest.json", true}, {"MANIFEST.JSON", true},   {"/a/Manifest.Json", true},
      {"/a/manifest.json.bak", false},     {"/a/xmanifest.json", false}, {"/a/manifest.json/x", false},
  };
  // Only the last path component counts, so a file inside a folder called manifest.json is no job
  // location.
  for (const Kind& k : kinds) EXPECT_EQ(IsJobLocation(k.path), k.job) << k.path;

  // A program started from PROGRAM/ on a disc finds the disc's manifest one
  // level up; one started beside it finds it in its own folder.
  const std::string disc = tmp_ / "disk01";
  testing_support::WriteTwoDiscArchive(disc, tmp_ / "disk02", false);
  fs::create_directories(disc + "/PROGRAM");
  // PROGRAM holds no manifest, so the second candidate, its parent, supplies the one found.
  EXPECT_EQ(AutoArchiveLocation(disc + "/PROGRAM/VELLORAN-Linux.run"), disc + "/manifest.json");
  EXPECT_EQ(AutoArchiveLocation(disc + "/VELLORAN-Linux.run"), disc + "/manifest.json");
  ::setenv("VELLORAN_ORIGIN", (disc + "/PROGRAM/VELLORAN-Linux.run").c_str(), 1);
  // The executable's path leads nowhere near the disc; the result can only come from
  // VELLORAN_ORIGIN.
  EXPECT_EQ(AutoArchiveLocation("/usr/bin/velloran"), disc + "/manifest.json");
  ::setenv("VELLORAN_ORIGIN", "", 1);
  // An empty origin must act like an unset one, which leaves the executable's path to lead to the
  // disc.
  EXPECT_EQ(AutoArchiveLocation(disc + "/PROGRAM/velloran"), disc + "/manifest.json");

  // An invalid manifest is no proposal; then the only older archive is.
  const std::string old = tmp_ / "stary";
  fs::create_directories(old + "/PROGRAM");
  // The file exists but does not load as a job, so AutoArchiveLocation must pass it over instead
  // of proposing it.
  testing_support::WriteFile(old + "/manifest.json", "{}");
  EXPECT_EQ(AutoArchiveLocation(old + "/PROGRAM/x"), "");
  testing_support::WriteFile(old + "/PROGRAM/ZALOHA.TAR.AGE", "x");
  // This folder and the link below have matching names but are not regular files. Together with
  // the plain ".tar" they must not count, or the single real archive would no longer be the only
  // one.
  fs::create_directory(old + "/PROGRAM/priecinok.tar.age");
  fs::create_symlink(old + "/PROGRAM/ZALOHA.TAR.AGE", old + "/PROGRAM/odkaz.tar.age");
  testing_support::WriteFile(old + "/PROGRAM/iny.tar", "x");
  EXPECT_EQ(DefaultArchive(old + "/PROGRAM/x"), old + "/PROGRAM/ZALOHA.TAR.AGE");
  EXPECT_EQ(AutoArchiveLocation(old + "/PROGRAM/x"), old + "/PROGRAM/ZALOHA.TAR.AGE");
  // With two real candidates there is no telling which is meant, so nothing is proposed.
  testing_support::WriteFile(old + "/PROGRAM/druhy.tar.age", "x");
  EXPECT_EQ(DefaultArchive(old + "/PROGRAM/x"), "");
  // The folder does not exist; a failed listing gives the same empty answer as an empty folder.
  EXPECT_EQ(DefaultArchive(tmp_ / "chyba/x"), "");
}

TEST_F(RestoreFlowTest, ChoosingTheArchive) {
  const std::string disc = tmp_ / "disk01";
  testing_support::WriteTwoDiscArchive(disc, tmp_ / "disk02", false);
  fs::create_directories(disc + "/PROGRAM");
  ::setenv("VELLORAN_ORIGIN", (disc + "/PROGRAM/VELLORAN-Linux.run").c_str(), 1);
  const Args question = {"--question",           "--no-markup",          "--title=VELLORAN 0.9.0",
                         "--text=Obnoviť archív manifest.json?", "--ok-label=Pokračovať",
                         "--cancel-label=Späť na úvod", "--extra-button=Vybrať iný"};
  // The picker opens in the origin's folder (the disc's PROGRAM folder),
  // not in the folder of the running program (under the launcher a
  // temporary runtime folder).
  auto pickerIn = [](const std::string& folder) {
    return Args{"--file-selection", "--title=Vyberte archív VELLORAN", "--filename=" + folder,
                "--file-filter=Archív VELLORAN | manifest.json *.tar.age *.tar"};
  };
  const Args picker = pickerIn(disc + "/PROGRAM/");

  // The proposal accepted.
  Dialog(1, 0);
  // Dialog 1 is scripted with exit status 0, the OK button, so the proposal is returned and no
  // picker follows.
  Result<std::string> chosen = ChooseArchive();
  ASSERT_THAT(chosen, IsOk());
  EXPECT_EQ(*chosen, disc + "/manifest.json");
  EXPECT_EQ(DialogArgs(1), question);

  // "Vybrať iný" leads to the picker; what it returns decides.
  struct Case {
    const char* picked;
    const char* error;  // "" when accepted
  } cases[] = {
      {"/m/MANIFEST.JSON", ""},
      {"/m/ZALOHA.Tar.Age", ""},
      {"/m/ARCHIV/archive-000000001.TAR", ""},
      {"/m/poznamky.txt", "Vyberte manifest.json alebo archív TAR / TAR.AGE"},
      {"/m/manifest.json.bak", "Vyberte manifest.json alebo archív TAR / TAR.AGE"},
  };
  // Number of the last dialog used. Each case takes two, the question and the picker, so after
  // five cases it stands at 11.
  int n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picked);
    // The extra button shows as exit status 1 with its label on the output; the same status
    // without output is a plain cancel.
    Dialog(++n, 1, "Vybrať iný\n");
    Dialog(++n, 0, std::string(c.picked) + "\n");
    chosen = ChooseArchive();
    EXPECT_EQ(DialogArgs(n - 1), question);
    EXPECT_EQ(DialogArgs(n), picker);
    if (*c.error == '\0') {
      // None of the picked paths under /m exists: ChooseArchive judges the name alone and leaves
      // opening the file to the restore.
      EXPECT_EQ(chosen.value_or("?"), c.picked);
    } else {
      ASSERT_FALSE(chosen);
      EXPECT_EQ(chosen.error().text(), c.error);
    }
  }

  // "Späť na úvod" ends the choice without a picker.
  Dialog(++n, 1);
  chosen = ChooseArchive();
  ASSERT_FALSE(chosen);
  EXPECT_TRUE(IsError(chosen.error(), DialogCanceled()));
  // The count still equals the number of the question, so no picker was opened after it.
  EXPECT_EQ(Dialogs(), n);

  // Without a proposal the picker opens at once, in the origin's folder;
  // when that is no folder, in the running program's.
  fs::create_directories(tmp_ / "prazdny");
  ::setenv("VELLORAN_ORIGIN", (tmp_ / "prazdny/VELLORAN-Linux.run").c_str(), 1);
  // No answer is scripted for this dialog, which the flow sees as a cancel. Neither "prazdny" nor
  // its parent holds a manifest, so the first dialog is already the picker.
  chosen = ChooseArchive();
  ASSERT_FALSE(chosen);
  EXPECT_TRUE(IsError(chosen.error(), DialogCanceled()));
  EXPECT_EQ(DialogArgs(++n), pickerIn(tmp_ / "prazdny/"));
  ::setenv("VELLORAN_ORIGIN", (tmp_ / "chyba/VELLORAN-Linux.run").c_str(), 1);
  chosen = ChooseArchive();
  ASSERT_FALSE(chosen);
  // The origin's folder is missing, so the picker falls back to the folder of the running program,
  // which here is the test binary.
  EXPECT_EQ(DialogArgs(++n), pickerIn(fs::read_symlink("/proc/self/exe").parent_path().string() + "/"));
}

TEST_F(RestoreFlowTest, EncryptedArchiveOnTwoDiscs) {
  // The discs lie under different parents, and the restore has to ask for the second one, which
  // dialogs 3 and 4 answer.
  const std::string disc1 = tmp_ / "m1/disk01", disc2 = tmp_ / "m2/disk02";
  // The last argument asks for an encrypted archive, which is why the password form comes up as
  // screen 1.
  testing_support::WriteTwoDiscArchive(disc1, disc2, true);
  fs::create_directories(disc1 + "/PROGRAM");
  ::setenv("VELLORAN_ORIGIN", (disc1 + "/PROGRAM/VELLORAN-Linux.run").c_str(), 1);

  Dialog(1, 0);                              // restore the proposed manifest.json
  Screen(1, "continue", {{"password", testing_support::kPassword}});
  Dialog(2, 0, dest_.path() + "\n");         // target folder
  Screen(2, "restore");
  Dialog(3, 0);                              // the question for disc 2
  Dialog(4, 0, disc2 + "\n");                // its folder
  Screen(3, "open");
  Screen(4, "done");
  Status st = RestoreFlow(kIcon);
  ASSERT_THAT(st, IsOk());

  EXPECT_EQ(Request(1)["title"], "Odomknúť archív");
  EXPECT_EQ(DialogArgs(2), (Args{"--file-selection", "--title=Kam chcete údaje obnoviť?", "--filename=" + Start(),
                                 "--directory"}));
  json confirm = Request(2);
  EXPECT_EQ(confirm["title"], "Obnoviť archív");
  EXPECT_EQ(confirm["text"], "Archív: Účtovníctvo 2019\nSúbory: 2 · Balíky: 2 · Disky: 2\n\nCieľ:\n" +
                                 dest_.path() +
                                 "\n\nVšetky dostupné údaje sa obnovia do nového priečinka. Existujúce súbory sa "
                                 "neprepíšu.");
  EXPECT_EQ(confirm["actions"], json::parse(R"([{"label":"Obnoviť všetky údaje","value":"restore","primary":true}])"));
  EXPECT_EQ(DialogArgs(3),
            (Args{"--question", "--no-markup", "--title=VELLORAN 0.9.0",
                  "--text=Na pokračovanie obnovy vložte disk VELLORAN 2/2.\n\nChýba balík archive-000000002.tar.age"
                  "\n\nVyberte priečinok vloženého disku. Nedostupný balík môžete preskočiť.",
                  "--ok-label=Vybrať disk", "--cancel-label=Zrušiť obnovu", "--extra-button=Preskočiť balík"}));
  EXPECT_EQ(DialogArgs(4), (Args{"--file-selection", "--title=Vyberte priečinok disku VELLORAN",
                                 "--filename=" + Start(), "--directory"}));
  // One question and one picker for the archive and target, then the same pair for disc 2; nothing
  // else was asked.
  EXPECT_EQ(Dialogs(), 4);

  // The result, shown again after the folder was opened.
  std::vector<std::string> out = EntryNames(dest_.path());
  // A single entry means that the staging folder was renamed into the result and not left beside
  // it.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].starts_with("Velloran-obnova-")) << out[0];
  const std::string output = dest_ / out[0];
  // a.txt comes from the first disc and b/c.txt from the second, so the content shows that both
  // packages were restored.
  EXPECT_EQ(ListTree(output), (std::map<std::string, std::string>{
                              {"a.txt", "prvý disk\n"}, {"b", "dir"}, {"b/c.txt", "druhý disk\n"}}));
  ASSERT_EQ(Screens(), 4);
  // "open" must bring back the same form, so requests 3 and 4 are held to the same expectations.
  for (int n : {3, 4}) {
    json result = Request(n);
    EXPECT_EQ(result["title"], "Obnova je dokončená");
    EXPECT_EQ(result["text"],
              "Úspešne obnovené a overené súbory: 2\nSúbory, ktoré nebolo možné obnoviť: 0\n\n" + output);
    EXPECT_EQ(result["actions"], json::parse(R"([{"label":"Otvoriť priečinok","value":"open","primary":false},)"
                                             R"({"label":"Hotovo","value":"done","primary":true}])"));
  }
  // The opener runs on its own and may record its call only after the flow has returned.
  ASSERT_TRUE(testing_support::WaitForFile(bin_ / "opened"));
  EXPECT_EQ(Opened(), Args{output});
}

TEST_F(RestoreFlowTest, SkippedPackageGivesAPartialResult) {
  const std::string disc1 = tmp_ / "m1/disk01";
  testing_support::WriteTwoDiscArchive(disc1, tmp_ / "m2/disk02", false);
  // RestoreJobFlow is called directly, so no archive question comes first and dialog 1 is the
  // target picker.
  Dialog(1, 0, dest_.path() + "\n");
  Screen(1, "restore");
  Dialog(2, 1, "Preskočiť balík\n");
  // Screen 2 (the result) is closed: the flow still ends well.
  Status st = RestoreJobFlow(kIcon, disc1 + "/manifest.json");
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(Screens(), 2) << "no password form for a STANDARD archive";
  std::vector<std::string> out = EntryNames(dest_.path());
  ASSERT_EQ(out.size(), 1u);
  json result = Request(2);
  EXPECT_EQ(result["title"], "Obnova je čiastočná");
  // One of the two files sits in the skipped package, so the counts are 1 and 1, and the reason
  // names both the package and its disc.
  EXPECT_EQ(result["text"],
            "Úspešne obnovené a overené súbory: 1\nSúbory, ktoré nebolo možné obnoviť: 1\n\n" + (dest_ / out[0]) +
                "\n\nBalík 2 (disk 2): Balík nie je dostupný\n\nToto nie je úplná obnova. Neúplné veľké súbory "
                "neboli ponechané medzi obnovenými údajmi.");
}

// Staging folders in the destination: one left by a killed restore (its
// time a while back, nobody holding its lock) is named with its size and
// removed when the operator agrees, kept when not; one that another restore
// holds, and one made a moment ago, are never mentioned nor touched.
TEST_F(RestoreFlowTest, StaleStagingFoldersAreOfferedForRemoval) {
  const std::string disc1 = tmp_ / "m1/disk01";
  testing_support::WriteTwoDiscArchive(disc1, tmp_ / "m2/disk02", false);
  // The value is the exit status of the removal question: 0 agrees to the removal, 1 keeps the
  // folder.
  for (int answer : {0, 1}) {
    SCOPED_TRACE(answer == 0 ? "Odstrániť" : "Ponechať");
    fs::remove_all(dest_.path());
    fs::create_directories(dest_.path());
    // Both passes script their dialogs and screens from number 1, so what the first pass counted
    // has to go.
    for (const char* f : {"zn", "sn"}) fs::remove(bin_ / f);
    const std::string stale = dest_ / ".Velloran-rozpracovane-111", held = dest_ / ".Velloran-rozpracovane-222",
                      fresh = dest_ / ".Velloran-rozpracovane-333";
    for (const std::string& d : {stale, held, fresh}) {
      fs::create_directories(d + "/.velloran/package-000000001");
      // These 5 bytes and the 3 of b.txt make up the "8 B" expected in the question, which shows
      // that nested files are counted.
      testing_support::WriteFile(d + "/.velloran/package-000000001/a.txt", "12345");
      testing_support::WriteFile(d + "/b.txt", "123");
    }
    // Set after the files are written, because adding entries to a folder renews its time. The
    // fresh folder keeps the present time and so stays out of the offer.
    for (const std::string& d : {stale, held}) fs::last_write_time(d, fs::file_time_type::clock::now() - std::chrono::hours(2));
    // Held until the end of the pass, so the second old folder differs from the stale one only by
    // its lock.
    Result<FolderLock> lock = FolderLock::Acquire(held);
    ASSERT_THAT(lock, IsOk());

    Dialog(1, 0, dest_.path() + "\n");
    Dialog(2, answer);
    Screen(1, "restore");
    Dialog(3, 1, "Preskočiť balík\n");
    Status st = RestoreJobFlow(kIcon, disc1 + "/manifest.json");
    ASSERT_THAT(st, IsOk());
    EXPECT_EQ(DialogArgs(2), (Args{"--question", "--no-markup", "--title=VELLORAN 0.9.0",
                                   "--text=V cieľovom priečinku zostali neúplné údaje prerušenej obnovy:\n\n" + stale +
                                       " (8 B)\n\nObnova, ktorá ich vytvorila, už nebeží a údaje v nich nie sú "
                                       "overené. Chcete ich odstrániť?",
                                   "--ok-label=Odstrániť", "--cancel-label=Ponechať"}));
    std::vector<std::string> out = EntryNames(dest_.path());
    EXPECT_EQ(fs::exists(stale), answer != 0);
    EXPECT_TRUE(fs::exists(held + "/b.txt") && fs::exists(fresh + "/b.txt"));
    // The held, the fresh and the published folder make 3; a kept stale folder makes 4.
    EXPECT_EQ(out.size(), answer == 0 ? 3u : 4u) << "the restore went on and published its folder";
  }
}

TEST_F(RestoreFlowTest, CanceledDiscQuestionEndsTheRestoreSilentlyAndPublishesNothing) {
  const std::string disc1 = tmp_ / "m1/disk01";
  testing_support::WriteTwoDiscArchive(disc1, tmp_ / "m2/disk02", false);
  Dialog(1, 0, dest_.path() + "\n");
  Screen(1, "restore");
  Dialog(2, 1);  // "Zrušiť obnovu"
  Status st = RestoreJobFlow(kIcon, disc1 + "/manifest.json");
  ASSERT_FALSE(st);
  // The cancel of the question passes through the engine and the progress window unchanged, so
  // callers can still tell it from a real failure.
  EXPECT_TRUE(IsError(st.error(), DialogCanceled())) << st.error().text();
  // Not even a staging folder remains, although the first package was available on disc 1.
  EXPECT_TRUE(EntryNames(dest_.path()).empty());
  // Only the confirmation was shown; a canceled restore has no result form.
  EXPECT_EQ(Screens(), 1);
}

TEST_F(RestoreFlowTest, CanceledOperationClosesTheDiscQuestion) {
  testing_support::WriteFile(bin_ / "z1.sleep", "");
  Context ctx = Context::New();
  std::thread canceler([&] {
    // The pid file shows that the dialog process has started; canceling earlier would test a
    // question that never opened.
    ASSERT_TRUE(testing_support::WaitForFile(bin_ / "z1.pid"));
    ctx.Cancel();
  });
  Result<std::string> got = DiscRequest(ctx)(kDisc2, 3, "Chýba balík archive-000000002.tar");
  // Joined before the first assertion that can return: destroying a thread that is still joinable
  // would end the whole test program.
  canceler.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(IsError(got.error(), OperationCanceled())) << got.error().text();
  pid_t pid = std::stoi(testing_support::ReadFile(bin_ / "z1.pid"));
  // Signal 0 sends nothing and only tests whether the process exists. A child that ended but was
  // not reaped would still be found, so this also proves that it was waited for.
  EXPECT_NE(::kill(pid, 0), 0) << "the question is still shown";
  EXPECT_EQ(DialogArgs(1)[3],
            "--text=Na pokračovanie obnovy vložte disk VELLORAN 2/3.\n\nChýba balík archive-000000002.tar\n\n"
            "Vyberte priečinok vloženého disku. Nedostupný balík môžete preskočiť.");

  // The extra button skips the package; a canceled picker ends the restore.
  Context live = Context::New();
  Dialog(2, 1, "Preskočiť balík\n");
  got = DiscRequest(live)(kDisc2, 3, "");
  ASSERT_FALSE(got);
  EXPECT_TRUE(IsError(got.error(), PackageSkipped()));
  Dialog(3, 0);
  // The question is accepted and the picker canceled. That must come back as a cancel and not as
  // PackageSkipped, because the two lead the engine to different ends.
  Dialog(4, 1);
  got = DiscRequest(live)(kDisc2, 3, "");
  ASSERT_FALSE(got);
  EXPECT_TRUE(IsError(got.error(), DialogCanceled()));
}

// The repair offer names the package, its disc, the damage and the folder;
// OK repairs, "Neopravovať" leaves the package as it was, and a canceled
// progress window closes the question.
TEST_F(RestoreFlowTest, RepairOfferAnswers) {
  // Of this row only the name and the disc, 2, appear in the question; the other fields just fill
  // the record.
  const PackageInfo row{3, "archive-000000003.tar", 10, std::string(64, 'a'), 2};
  Context live = Context::New();
  Dialog(1, 0);
  Result<bool> got = RepairOffer(live)(row, "SHA-256 nesúhlasí", "/ciel/.Velloran-rozpracovane-x/.velloran/oprava-3");
  ASSERT_THAT(got, IsOk());
  EXPECT_TRUE(*got);
  EXPECT_EQ(DialogArgs(1),
            (Args{"--question", "--no-markup", "--title=VELLORAN 0.9.0",
                  "--text=Balík archive-000000003.tar z disku 2 sa nedá prečítať: SHA-256 nesúhlasí\n\nDisk obsahuje "
                  "údaje na opravu (priečinok OPRAVA), ktoré na opravu tohto balíka stačia. Opravená kópia vznikne v "
                  "novom priečinku\n/ciel/.Velloran-rozpracovane-x/.velloran/oprava-3\nvnútri rozpracovanej obnovy; "
                  "použije sa, až keď jej SHA-256 a veľkosť súhlasia s manifestom, a po obnove sa odstráni. Disk sa "
                  "nemení.\n\nAk balík neopravíte, obnova ho vynechá a pokračuje ďalej.",
                  "--ok-label=Opraviť balík", "--cancel-label=Neopravovať"}));
  // Declining is a valid answer, so the result is a value of false and not an error.
  Dialog(2, 1);
  got = RepairOffer(live)(row, "x", "y");
  ASSERT_THAT(got, IsOk());
  EXPECT_FALSE(*got);
  // Canceled before the question is asked: the offer must report OperationCanceled and not take
  // the closed question for a refusal to repair.
  Context canceled = Context::New();
  canceled.Cancel();
  got = RepairOffer(canceled)(row, "x", "y");
  ASSERT_FALSE(got);
  EXPECT_TRUE(IsError(got.error(), OperationCanceled()));
}

TEST_F(RestoreFlowTest, ChosenFileLeadsToItsRestore) {
  const std::string disc1 = tmp_ / "disk01";
  testing_support::WriteTwoDiscArchive(disc1, tmp_ / "disk02", false);
  const std::string legacy = tmp_ / "ine/ZALOHA.TAR.AGE";
  fs::create_directories(tmp_ / "ine");
  // One byte is enough, because the flow ends at the unanswered password form before the file
  // would have to be read as an archive.
  testing_support::WriteFile(legacy, "x");
  testing_support::WriteFile(tmp_ / "ine/samostatny.tar", "x");
  ::setenv("VELLORAN_ORIGIN", (tmp_ / "prazdny/x").c_str(), 1);
  const char* kForeign =
      "Nový viacbalíkový archív obnovte cez jeho manifest.json. Bez manifestu je dostupný nezávislý postup v "
      "README.txt";
  struct Case {
    std::string picked;
    const char* next;   // the title of the next dialog or screen, or the failure
    bool screen;
  } cases[] = {
      // A package file of the job leads to the whole job: its target picker.
      {disc1 + "/ARCHIV/archive-000000001.tar", "--title=Kam chcete údaje obnoviť?", false},
      {disc1 + "/MANIFEST.JSON", "--title=Kam chcete údaje obnoviť?", false},
      {legacy, "Odomknúť archív", true},
      {tmp_ / "ine/samostatny.tar", kForeign, false},
      // A file named like a package that the manifest beside it does not list.
      {disc1 + "/ARCHIV/archive-000000009.tar", kForeign, false},
  };
  // Where the file system ignores letter case the name already exists; elsewhere a link provides
  // it, so the manifest can be loaded under the upper-case name.
  if (!fs::exists(disc1 + "/MANIFEST.JSON")) fs::create_symlink(disc1 + "/manifest.json", disc1 + "/MANIFEST.JSON");
  // The file is really there, so only its absence from the manifest's package list can cause the
  // refusal.
  testing_support::WriteFile(disc1 + "/ARCHIV/archive-000000009.tar", "x");
  int dialogs = 0, screens = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picked);
    // Only the picker is answered. Whatever comes next has no script and counts as closed, so
    // every case ends in an error and the step it reached tells which restore was chosen.
    Dialog(++dialogs, 0, c.picked + "\n");
    Status st = RestoreFlow(kIcon);
    ASSERT_FALSE(st);
    if (c.screen) {
      EXPECT_EQ(Request(++screens)["title"], c.next);
    } else if (std::string(c.next).starts_with("--title=")) {
      EXPECT_EQ(DialogArgs(++dialogs)[1], c.next);
    } else {
      EXPECT_EQ(st.error().text(), c.next);
    }
    // Catches dialogs beyond the expected ones, for example a target picker after a file that
    // should have been refused.
    EXPECT_EQ(Dialogs(), dialogs);
  }
}

TEST_F(RestoreFlowTest, LegacyArchive) {
  testing_support::SourceTree tree;
  tree.files = {{"listy/zmluva.txt", "zmluva"}, {"foto.jpg", "jpeg"}};
  tree.Materialize(tmp_ / "zdroj");
  const std::string archive = tmp_ / "zaloha.tar.age";
  // The source tree is packed into a tar and encrypted, so the restore below decrypts and unpacks
  // a real archive.
  testing_support::WriteFile(archive, testing_support::EncryptQuickly(
                                  testing_support::GnuTar(tmp_ / "zdroj", true, tmp_ / "zaloha.tar")));

  Screen(1, "continue", {{"password", testing_support::kLegacyPassword}});
  Dialog(1, 0, dest_.path() + "\n");
  Screen(2, "restore");
  // The information box is the last dialog; it comes after the restore and only closes the flow.
  Dialog(2, 0);  // the information box
  Status st = RestoreLegacyFlow(kIcon, archive);
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(Request(1)["title"], "Odomknúť archív");
  EXPECT_EQ(DialogArgs(1), (Args{"--file-selection", "--title=Kam chcete údaje obnoviť?", "--filename=" + Start(),
                                 "--directory"}));
  json confirm = Request(2);
  EXPECT_EQ(confirm["title"], "Obnoviť starší archív");
  EXPECT_EQ(confirm["text"], "zaloha.tar.age\n\nCieľ: " + dest_.path());
  EXPECT_EQ(confirm["actions"], json::parse(R"([{"label":"Obnoviť všetky údaje","value":"restore","primary":true}])"));
  std::vector<std::string> out = EntryNames(dest_.path());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(ListTree(dest_ / out[0]), (std::map<std::string, std::string>{
                                      {"foto.jpg", "jpeg"}, {"listy", "dir"}, {"listy/zmluva.txt", "zmluva"}}));
  // The text must claim no more than was proved: the age encryption was authenticated, but no
  // outer SHA-256 was available and single files could not be checked.
  EXPECT_EQ(DialogArgs(2), (Args{"--info", "--no-markup", "--title=VELLORAN 0.9.0",
                                 "--text=Obnovené súbory: 2\nAutentifikácia šifrovania age: úspešná.\n"
                                 "Vonkajší SHA-256: nebol dostupný.\nStarší archív nemá manifest. SHA-256 "
                                 "jednotlivých súborov nebolo možné overiť.\n\n" + (dest_ / out[0])}));

  // A wrong password fails the flow, shows no information and restores nothing.
  Screen(3, "continue", {{"password", "iné heslo"}});
  Dialog(3, 0, dest_.path() + "\n");
  // The form accepts any password that is not empty, so a wrong one shows only once the confirmed
  // restore runs.
  Screen(4, "restore");
  st = RestoreLegacyFlow(kIcon, archive);
  ASSERT_FALSE(st);
  // Dialog 3 was the target picker; an information box would have been the fourth.
  EXPECT_EQ(Dialogs(), 3);
  // The one entry is the result of the first run, so the failed attempt left nothing of its own,
  // not even a staging folder.
  EXPECT_EQ(EntryNames(dest_.path()).size(), 1u);
}

}  // namespace
}  // namespace velloran
