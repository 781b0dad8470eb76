// Tests of the check screens with scripted screens and dialogs: the source
// and reference screens, and one whole check of two discs with saving.
#include "verify/screens/check_screens.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>

#include "package/disc_repair_testing.h"
#include "testing/file_test_support.h"
#include "verify/disc_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::TempDir;
using testing_support::WriteFile;

// Screens that answer from scripts and record what they were shown.
struct ScriptedScreens {
  std::deque<std::string> formAnswers;  // "" closes the screen
  // pickOne and pickSave draw from this one queue, so folders and save paths must be listed in the
  // order their dialogs open.
  std::deque<std::string> picks;        // "" cancels the picker
  std::deque<bool> questionAnswers;     // true for OK; false (or none left) closes the question
  std::vector<QuestionOptions> questions;
  struct Shown {
    std::string title, text;
    std::vector<UiAction> actions;
  };
  std::vector<Shown> forms;
  std::vector<std::string> errors, infos;

  // The callbacks capture this, so the script must outlive the returned screens. Calling Make
  // again gives new callbacks over the same queues and records, which lets one script serve
  // several calls.
  CheckScreens Make(const KernelFiles& kernel) {
    CheckScreens s;
    s.form = [this](std::string_view, std::string_view title, std::string_view text,
                    const std::vector<UiAction>& actions) -> Result<FormAnswer> {
      // Recorded before the answer is worked out, so a form that the script closes is counted too.
      forms.push_back({std::string(title), std::string(text), actions});
      // An exhausted queue acts like a closed screen, so a script that is too short ends the flow
      // instead of looping forever. The "" entry is removed, so the next form gets the next
      // answer.
      if (formAnswers.empty() || formAnswers.front().empty()) {
        if (!formAnswers.empty()) formAnswers.pop_front();
        return Fail(DialogCanceled());
      }
      FormAnswer a{formAnswers.front(), {}};
      formAnswers.pop_front();
      return a;
    };
    auto pick = [this]() -> Result<std::string> {
      if (picks.empty() || picks.front().empty()) {
        if (!picks.empty()) picks.pop_front();
        return Fail(DialogCanceled());
      }
      std::string p = picks.front();
      picks.pop_front();
      return p;
    };
    // Both pickers hold a copy of the same lambda, and each copy points at the same queue through
    // this.
    s.pickOne = [pick](const PickOptions&) { return pick(); };
    s.pickSave = [pick](std::string_view, std::string_view, const std::optional<FileFilter>&) { return pick(); };
    s.question = [this](const QuestionOptions& options) -> Status {
      questions.push_back(options);
      const bool ok = !questionAnswers.empty() && questionAnswers.front();
      // Removed after it was read, one answer for each question. With no answers left ok is false,
      // so an unexpected question is closed but still recorded.
      if (!questionAnswers.empty()) questionAnswers.pop_front();
      if (!ok) return Fail(DialogCanceled());
      return Ok();
    };
    s.error = [this](std::string_view t) { errors.emplace_back(t); };
    s.info = [this](std::string_view t) { infos.emplace_back(t); };
    // Runs the work at once on the calling thread, so its results are complete when the call
    // returns.
    s.progress = [](std::string_view, const ProgressWork& work) { return work(Context::Background(), {}); };
    // Ends in "/", as the save dialog's start name relies on.
    s.startFolder = [] { return std::string("/tmp/"); };
    s.kernel = kernel;
    return s;
  }
};

// Builds a small kernel tree under the temporary folder with count optical mounts, so drive
// detection does not depend on the machine running the tests. A count of 0 leaves an empty mount
// table.
KernelFiles Drives(const TempDir& tmp, int count) {
  std::filesystem::create_directories(tmp.path() + "/proc/self");
  std::filesystem::create_directories(tmp.path() + "/sys/dev/block/11:0/device");
  std::string table;
  // For i = 1 this gives "31 22 11:0 / /media/cd1 ro - udf /dev/sr0 ro": mount id, parent id,
  // device number, root, mount point and options, then the file system after the dash.
  for (int i = 1; i <= count; ++i) table += std::to_string(30 + i) + " 22 11:0 / /media/cd" + std::to_string(i) + " ro - udf /dev/sr0 ro\n";
  WriteFile(tmp.path() + "/proc/self/mountinfo", table);
  // Stored under the 11:0 that each table line carries, so one file describes the device of all
  // the mounts.
  WriteFile(tmp.path() + "/sys/dev/block/11:0/device/type", "5\n");
  return KernelFiles{tmp.path()};
}

TEST(CheckScreens, SourceScreenOffersDrivesAndBrowsing) {
  struct Case {
    int drives;
    std::vector<std::string> values;
    std::string primary;
  };
  // Four drives exceed the button limit of three, so /media/cd4 is missing from the values. With
  // no drive, browsing is the only and primary button.
  const Case cases[] = {
      {0, {"browse"}, "browse"},
      {4, {"/media/cd1", "/media/cd2", "/media/cd3", "browse"}, "/media/cd1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drives);
    TempDir kernel;
    ScriptedScreens script;
    // Also used in the case without drives, where no such button exists: an action other than
    // "browse" is returned unchanged as the path.
    script.formAnswers = {"/media/cd2"};
    auto chosen = ChooseVerificationSource("icon", script.Make(Drives(kernel, c.drives)));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, "/media/cd2");
    ASSERT_EQ(script.forms.size(), 1u);
    const auto& form = script.forms[0];
    EXPECT_EQ(form.title, "Skontrolovať archív");
    std::vector<std::string> values;
    std::string primary;
    for (const UiAction& a : form.actions) {
      values.push_back(a.value);
      // Values are joined rather than overwritten, so a second primary button would make the
      // comparison below fail.
      if (a.primary) primary += a.value;
    }
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(primary, c.primary);
    EXPECT_EQ(form.actions.back().label, "Vybrať umiestnenie…");
    EXPECT_EQ(form.text.find("Prístupné optické médium sa nenašlo.") != std::string::npos, c.drives == 0);
    if (c.drives == 4) {
      // The drive without a button must still be named in the text, so the operator knows where to
      // browse.
      EXPECT_NE(form.text.find("Mechanika 4: /media/cd4\n"), std::string::npos);
    }
  }
}

TEST(CheckScreens, ReferenceFoundNextToTheDiscSkipsTheScreen) {
  TempDir tmp, kernel;
  auto a = testing_support::PrepareArchive(tmp.path());
  ASSERT_TRUE(a);
  ScriptedScreens script;
  // The script has no answers at this point. If the form were shown, it would be closed and the
  // call would fail.
  auto found = SelectCheckReference("icon", a->output + "/disk01", script.Make(Drives(kernel, 0)));
  ASSERT_TRUE(found);
  // The source is disk01, and the reference lies beside it in the output folder, not on the disc.
  EXPECT_EQ(found->path, a->output + "/predzapisova-referencia.json");
  EXPECT_EQ(found->origin, "auto_external");
  EXPECT_TRUE(script.forms.empty());

  // One answer for each of the two calls below. The diagnostic call opens no picker, so the single
  // pick is left for the second call.
  script.formAnswers = {"diagnostic", "select"};
  // The file does not exist, which is fine here because SelectCheckReference hands the path on
  // without opening it.
  script.picks = {"/x/ref.json"};
  auto none = SelectCheckReference("icon", tmp.path(), script.Make(Drives(kernel, 0)));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->path, "");
  EXPECT_EQ(none->origin, "unavailable");
  EXPECT_EQ(script.forms.back().title, "Referencia pred napálením");
  auto picked = SelectCheckReference("icon", tmp.path(), script.Make(Drives(kernel, 0)));
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->path, "/x/ref.json");
  EXPECT_EQ(picked->origin, "selected_external");
}

TEST(CheckScreens, CheckTwoDiscsAndSave) {
  TempDir tmp, kernel;
  auto a = testing_support::PrepareArchive(tmp.path());
  ASSERT_TRUE(a);
  // Has no extension on purpose, so that the save must add ".json".
  const std::string saved = tmp.path() + "/protokol";
  ScriptedScreens script;
  // Disc 1 is chosen, read and saved, then saved again. The first "next" has its source screen
  // closed by "", which leads back to the result. The second "next" chooses and reads disc 2, and
  // "done" ends the check. No answer is needed for a reference, as it is found beside the discs.
  script.formAnswers = {"browse", "start", "save", "save", "next", "", "next", "browse", "start", "done"};
  // The saved path appears twice, once for each "save". The source screen closed by "" opens no
  // picker and uses no entry.
  script.picks = {a->output + "/disk01", saved, saved, a->output + "/disk02"};
  Status st = CheckFlow("icon", script.Make(Drives(kernel, 0)));
  ASSERT_THAT(st, IsOk());

  EXPECT_TRUE(std::filesystem::exists(saved + ".json"));
  // Exactly one message: the failed second save must not report success.
  EXPECT_EQ(script.infos, std::vector<std::string>{"Výsledok kontroly bol uložený. Nič sa neodoslalo na internet."});
  ASSERT_EQ(script.errors.size(), 1u);  // the second save to the same name
  EXPECT_NE(script.errors[0].find("file exists"), std::string::npos) << script.errors[0];

  std::vector<std::string> titles;
  for (const auto& f : script.forms) titles.push_back(f.title);
  // Ten titles for ten answers. The third result screen follows the failed save, and the fourth
  // follows the closed source screen.
  EXPECT_EQ(titles, (std::vector<std::string>{"Skontrolovať archív", "Kontrola priečinka – diagnostika",
                                              "Výsledok kontroly archívu", "Výsledok kontroly archívu",
                                              "Výsledok kontroly archívu", "Skontrolovať archív",
                                              "Výsledok kontroly archívu", "Skontrolovať archív",
                                              "Kontrola priečinka – diagnostika", "Výsledok kontroly archívu"}));
  // The third form is the result after disc 1 only, while the archive is still incomplete, so it
  // ends with the request for another disc.
  EXPECT_TRUE(script.forms[2].text.ends_with("Opakovaná kontrola nahradí výsledok toho istého média."));
  EXPECT_TRUE(script.forms.back().text.starts_with("Diagnostická kontrola úspešná\n"));
  // After disc 2 the archive is complete and the request is gone.
  EXPECT_EQ(script.forms.back().text.find("Vložte ďalší disk"), std::string::npos);
  // Every result was saved or shown to the end: nothing was asked.
  EXPECT_TRUE(script.questions.empty());
}

// Closing the start screen of a further medium ends the check; while the
// results read so far are not saved, the operator is asked first and may
// go back to the result screen. Saved results end it without a question.
TEST(CheckScreens, ClosingTheNextStartScreenAsksBeforeDroppingUnsavedResults) {
  TempDir tmp, kernel;
  auto a = testing_support::PrepareArchive(tmp.path());
  ASSERT_TRUE(a);
  const std::string disc1 = a->output + "/disk01", disc2 = a->output + "/disk02";
  // Already ends in ".json", so the file is expected under this very name.
  const std::string saved = tmp.path() + "/protokol.json";
  {
    SCOPED_TRACE("back to the result, saved, then closed without a question");
    ScriptedScreens script;
    // disc 1 read; next: disc 2's start screen closed, "Späť na výsledok";
    // saved; next: disc 2's start screen closed again.
    script.formAnswers = {"browse", "start", "next", "browse", "", "save", "next", "browse", ""};
    // disc2 is picked twice because closing its start screen does not keep it chosen; "next" asks
    // for a source again. The save path falls between the two picks.
    script.picks = {disc1, disc2, saved, disc2};
    script.questionAnswers = {false};
    Status st = CheckFlow("icon", script.Make(Drives(kernel, 0)));
    ASSERT_THAT(st, IsOk());
    // The single answer is used up by the first closing. A second question would be recorded here
    // and break the count.
    ASSERT_EQ(script.questions.size(), 1u);
    EXPECT_EQ(script.questions[0].text,
              "Výsledok kontroly doteraz prečítaných médií nie je uložený. Ak kontrolu teraz ukončíte, výsledok sa "
              "stratí.\n\nVýsledok uložíte tlačidlom „Uložiť výsledok kontroly“ na obrazovke výsledku.");
    EXPECT_EQ(script.questions[0].title, "VELLORAN 0.9.0");
    EXPECT_EQ(script.questions[0].okLabel, "Ukončiť bez uloženia");
    EXPECT_EQ(script.questions[0].cancelLabel, "Späť na výsledok");
    // The ninth form is disc 2's start screen closed for the second time. Saving has cleared the
    // unsaved flag, so the flow ends right there.
    EXPECT_EQ(script.forms.size(), 9u);
    EXPECT_EQ(script.forms[5].title, "Výsledok kontroly archívu") << "the question returned to the result screen";
    EXPECT_NE(script.forms[5].text.find("\nMédiá: 1/2 · "), std::string::npos) << "disc 2 was not read";
    EXPECT_TRUE(std::filesystem::exists(saved));
  }
  {
    SCOPED_TRACE("the operator drops the unsaved result");
    ScriptedScreens script;
    script.formAnswers = {"browse", "start", "next", "browse", ""};
    script.picks = {disc1, disc2};
    script.questionAnswers = {true};
    Status st = CheckFlow("icon", script.Make(Drives(kernel, 0)));
    ASSERT_THAT(st, IsOk());
    EXPECT_EQ(script.questions.size(), 1u);
    // Source, start, result, source, start: with the drop confirmed no further result screen
    // follows.
    EXPECT_EQ(script.forms.size(), 5u) << "the flow ended at the question";
  }
  {
    SCOPED_TRACE("the first start screen closed: nothing read, nothing asked");
    ScriptedScreens script;
    // Closes the start screen before a reading, so the session has nothing to lose and the flow
    // returns Ok.
    script.formAnswers = {"browse", ""};
    script.picks = {disc1};
    ASSERT_TRUE(CheckFlow("icon", script.Make(Drives(kernel, 0))));
    EXPECT_TRUE(script.questions.empty());
  }
}


// A damaged package on a disc with repair data: after the reading the
// repair is offered, the operator picks a folder, the repaired package is
// written there and named, and the result still reports the damage.
// Declining leaves nothing behind.
TEST(CheckScreens, DamagedPackageIsOfferedForRepair) {
  TempDir tmp, kernel;
  testing_support::ArchiveSpec spec;
  spec.packageDiscs = {1, 1};
  spec.packageSizes = {400 << 10};
  // The repair data is made while the archive is being prepared, so it comes from the package
  // before it is damaged below.
  spec.beforeChecksums = [](const std::string& disc) { testing_support::WriteTestDiscRepair(disc, 10); };
  auto a = testing_support::PrepareArchive(tmp.path(), spec);
  ASSERT_THAT(a, IsOk());
  const std::string disc = a->output + "/disk01";
  // Done after the archive is finished, so the manifest and the repair data still describe the
  // intact package.
  testing_support::Spoil(disc + "/ARCHIV/archive-000000001.tar", 100'000, 1);
  const std::string into = tmp.path() + "/opravy";
  std::filesystem::create_directory(into);

  // Declining comes first because both runs share the folder, which must still be empty for that
  // check. The repair does not change the disc, so the second run meets the same damage.
  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept);
    ScriptedScreens script;
    script.formAnswers = {"browse", "start", "done"};
    // When the repair is declined no picker opens for it, and the second entry stays unused.
    script.picks = {disc, into};
    script.questionAnswers = {accept};
    Status st = CheckFlow("icon", script.Make(Drives(kernel, 0)));
    ASSERT_THAT(st, IsOk());
    ASSERT_EQ(script.questions.size(), 1u);
    EXPECT_TRUE(script.questions[0].text.starts_with("Balík archive-000000001.tar na disku " + disc + " je poškodený"))
        << script.questions[0].text;
    EXPECT_EQ(script.questions[0].okLabel, "Opraviť do priečinka…");
    EXPECT_EQ(script.questions[0].cancelLabel, "Neopravovať");
    // The streamed part is evaluated only when the expectation fails, so errors[0] is not touched
    // while the list is empty.
    EXPECT_TRUE(script.errors.empty()) << script.errors[0];
    const std::string result = script.forms.back().text;
    // Holds in both runs: a repaired copy elsewhere does not turn the disc's result into a
    // success.
    EXPECT_TRUE(result.starts_with("Kontrola zistila chybu\n")) << result;
    const std::vector<std::string> made = testing_support::EntryNames(into);
    if (!accept) {
      EXPECT_TRUE(made.empty());
      EXPECT_TRUE(script.infos.empty());
      EXPECT_NE(result.find("Balík 1 poškodený, údaje na opravu na disku ho dokážu opraviť"), std::string::npos);
      continue;
    }
    // The repair names the new folder itself, so the test reads the name from the listing instead
    // of assuming it.
    ASSERT_EQ(made.size(), 1u);
    const std::string repaired = into + "/" + made[0] + "/ARCHIV/archive-000000001.tar";
    // Compared with freshly generated bytes, 400 << 10 = 409600 of them, since the file on the
    // disc is damaged.
    EXPECT_EQ(testing_support::ReadFile(repaired), testing_support::PackageBytes(1, 400 << 10));
    ASSERT_EQ(script.infos.size(), 1u);
    EXPECT_NE(script.infos[0].find(repaired), std::string::npos) << script.infos[0];
    EXPECT_NE(result.find("Balík 1 poškodený, opravený do nového priečinka"), std::string::npos) << result;
  }
}

}  // namespace
}  // namespace velloran
