// The interactive check of the desktop program, run as the operator runs
// it: the real program with the real interpreter and presentation script
// on an X display, its screens operated from the keyboard with the shared
// driver (e2e/gui_driver.h), from the home screen through the choice of a
// prepared disc folder, a diagnostic reading without reference, the saving
// of the protocol and back home to the end of the program. Zenity is the
// driver's checking stand-in: the folder chooser answers the disc folder,
// the save dialog the protocol path; the progress window's arguments and
// input are compared at the end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "e2e/gui_driver.h"
#include "testing/file_test_support.h"
#include "verify/disc_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

namespace fs = std::filesystem;
using testing_support::FormButton;
using testing_support::JoinNul;
using testing_support::Readable;
using testing_support::ReadFile;
using testing_support::TempDir;

class CheckFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::DisplayReady());
    root_ = tmp_.path();
    for (const char* dir : {"/saved", "/archive"}) ASSERT_EQ(::mkdir((root_ + dir).c_str(), 0700), 0) << dir;
    gui_ = std::make_unique<testing_support::GuiSession>(root_);
    // One disc in one set, without a pre-write reference beside it, so that
    // the reference screen is shown. Enough packages that the reading lasts
    // a moment under the progress window.
    testing_support::ArchiveSpec spec;
    spec.packageDiscs.assign(100, 1);
    spec.finish = false;
    auto archive = testing_support::PrepareArchive(root_ + "/archive", spec);
    ASSERT_THAT(archive, IsOk());
    disc_ = archive->output + "/disk01";
    ASSERT_TRUE(fs::is_directory(disc_));
  }

  TempDir tmp_;
  std::string root_;
  std::string disc_;
  std::unique_ptr<testing_support::GuiSession> gui_;
};

TEST_F(CheckFlowTest, DiagnosticCheckOfAFolderIsSavedAndTheProgramEndsCleanly) {
  ASSERT_NO_FATAL_FAILURE(gui_->Start());
  // Home screen: the cards "Vytvoriť archív" and "Obnoviť archív", then
  // "Skontrolovať archív".
  std::string home = gui_->NextScreen("", 0);
  ASSERT_FALSE(home.empty());
  const std::string icon = gui_->IconPath();
  ASSERT_FALSE(icon.empty());

  const std::string title = "--title=VELLORAN 0.9.0";
  const std::string saveAs = root_ + "/saved/protokol-kontroly";
  gui_->Expect({
      {{"--file-selection", "--title=Vyberte disk alebo priečinok", "--filename=" + root_ + "/home/", "--directory"},
       disc_ + "\n"},
      {{"--file-selection", "--save", "--title=Uložiť výsledok kontroly",
        "--filename=" + root_ + "/home/VELLORAN-diagnostika-overenie.json", "--file-filter=JSON protokol | *.json"},
       saveAs + "\n"},
      {{"--info", "--no-markup", title, "--text=Výsledok kontroly bol uložený. Nič sa neodoslalo na internet."},
       ""},
  });

  ASSERT_NO_FATAL_FAILURE(gui_->Press(home, {"Tab", "Tab", "Tab", "space"}));
  // Source screen: only "Vybrať umiestnenie…" without optical drives;
  // the folder chooser answers the disc folder.
  ASSERT_NO_FATAL_FAILURE(gui_->Operate("Skontrolovať archív", 0, FormButton(1)));
  // Reference screen: "Vybrať referenciu…", "Bez referencie – diagnostika".
  ASSERT_NO_FATAL_FAILURE(gui_->Operate("Referencia pred napálením", 1, FormButton(2)));
  // Start screen: "Spustiť kontrolu"; the reading runs under the progress
  // window.
  ASSERT_NO_FATAL_FAILURE(gui_->Operate("Kontrola priečinka – diagnostika", 1, FormButton(1)));
  // Result screen: "Ďalšie / opakované médium", "Uložiť výsledok
  // kontroly", "Hotovo". Saving shows the notice and the result again.
  ASSERT_NO_FATAL_FAILURE(gui_->Operate("Výsledok kontroly archívu", 1, FormButton(2)));
  ASSERT_NO_FATAL_FAILURE(gui_->Operate("Výsledok kontroly archívu", 3, FormButton(3)));
  // Home again: closing it ends the program.
  ASSERT_NO_FATAL_FAILURE(gui_->CloseHome(3));
  // The reading ran under the progress window, which was fed the activity
  // and, after success, the full bar.
  ASSERT_EQ(gui_->ProgressWindows(), 1);
  EXPECT_EQ(gui_->ProgressArgs(1),
            Readable(JoinNul({"--progress", title, "--width=560", "--percentage=0", "--text=",
                              "--window-icon=" + icon, "--cancel-label=Zrušiť"})));
  const std::string fed = gui_->ProgressInput(1);
  EXPECT_TRUE(fed.starts_with("#")) << fed;
  EXPECT_TRUE(fed.ends_with("\n100\n")) << fed;

  // The chosen name without an extension gets ".json".
  const std::string saved = saveAs + ".json";
  ASSERT_TRUE(fs::exists(saved)) << "the protocol was not saved";
  EXPECT_FALSE(fs::exists(saveAs));
  struct stat st;
  ASSERT_EQ(::stat(saved.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string text = ReadFile(saved);
  nlohmann::json protocol = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(protocol.is_discarded()) << text;
  EXPECT_EQ(protocol["schema"], "velloran.verification-result.v1");
  EXPECT_EQ(protocol["app_version"], "0.9.0");
  EXPECT_EQ(protocol["archive_id"], testing_support::kDiscArchiveId);
  EXPECT_EQ(protocol["diagnostic"], true);
  EXPECT_EQ(protocol["reference"]["type"], "on_media");
  EXPECT_EQ(protocol["reference"]["origin"], "media_manifest");
  // Every medium read and passed, but without the pre-write reference the
  // check proves nothing about the preparation.
  EXPECT_EQ(protocol["summary"]["outcome"], "reference_unavailable");
  EXPECT_EQ(protocol["summary"]["complete"], true);
  EXPECT_EQ(protocol["summary"]["reasons"], nlohmann::json::array({"prewrite_reference_unavailable"}));
  ASSERT_EQ(protocol["media"].size(), 1u);
  EXPECT_EQ(protocol["media"][0]["source_kind"], "folder");
  EXPECT_EQ(protocol["media"][0]["read_status"], "complete");
  EXPECT_EQ(protocol["media"][0]["outcome"], "passed");
  EXPECT_EQ(protocol["media"][0]["issues"], nlohmann::json::array());
  EXPECT_GT(protocol["media"][0]["bytes_read"].get<int64_t>(), 0);
  EXPECT_TRUE(text.ends_with("}\n"));

  // The icon folder went with the program.
  EXPECT_TRUE(fs::is_empty(root_ + "/tmp"));
}

}  // namespace
}  // namespace velloran
