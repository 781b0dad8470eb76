// VELLORAN-Windows.exe under Wine on archives written here by the package
// planner and writer, spread over three disc folders with their manifests
// and checksum lists, and compared here byte for byte with their sources:
// STANDARD and PRIVATE archives restored with further discs given as a
// folder path and as a drive letter, a wrong password, a damaged package
// and a skipped disc (a partial result without the split file), the disc
// check on a good and on a changed disc, and damaged packages on discs with
// repair data: repaired within the repair data's reach, refused beyond it.
//
// The sources hold Slovak and HTML-special names, an empty folder, an empty
// file and a file split over three packages on three discs. Each case is
// one run of the program with its answers on standard input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/posix/process.h"
#include "base/storage.h"
#include "create/disc_repair.h"
#include "create/source_plan.h"
#include "e2e/program_testing.h"
#include "testing/file_test_support.h"
#include "package/metadata_io.h"
#include "package/package_plan_testing.h"
#include "package/package_reader.h"
#include "package/verified_copy.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::ListTree;
using testing_support::EntryNames;
using testing_support::TempDir;
using testing_support::TreeContents;
using testing_support::TreeEntry;
using testing_support::WriteFile;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int64_t kPackageLimit = 16384;
// The disc folders are not named disk01..disk03, so that the program finds
// no disc beside another by its label and has to ask for each.
const std::vector<std::string> kDiscFolders = {"prvy", "druhy", "treti"};
// Package k (from 1) is on disc kDiscOfPackage[k - 1]: the split file's
// three parts (packages 2 to 4) lie on the three discs.
const std::vector<int64_t> kDiscOfPackage = {1, 1, 2, 3, 3};

// The split file is cut into three parts in both modes: parts are at most
// 12800 bytes in STANDARD and 8192 in PRIVATE at this package limit.
std::vector<TreeEntry> SourceTree(bool isPrivate) {
  return {
      {"Dokumenty", true, "", 1700000100},
      {"Dokumenty/Tom & Jerry's; 100% #1 {x} [y] = z.html", false, "<html><b>A&amp;B</b> \"q\" 'r'</html>\n",
       1700000101},
      {"Dokumenty/prázdny", true, "", 1700000102},
      {"Dokumenty/prázdny.txt", false, "", 1700000103},
      {"Dokumenty/veľký súbor.bin", false, testing_support::Pattern(isPrivate ? 20000 : 30000), 1700000104},
      {"Dokumenty/žltý kôň úpel ďábelské ódy – „úvod“.txt", false, "Príliš žluťoučký kôň\n", 1700000105},
      {"samostatný.txt", false, "vybraný samostatne\n", 1700000106},
  };
}

// The Windows form of a Unix path, through Wine's drive Z:.
std::string WinPath(const std::string& path) {
  std::string out = "Z:" + path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

struct Archive {
  std::vector<std::string> discs;  // the disc folders, in disc order
  TreeContents expected;           // what a complete restore gives
  int64_t files = 0;
};

// Writes the archive of SourceTree(isPrivate) with the planner and writer and lays it
// out as three disc folders below `root`, each with the job manifest,
// ARCHIV/, the Windows program with its DLLs in PROGRAM/ (from the build
// folder `build`), a README, with `repairPercent` above 0 the repair data
// OPRAVA/ of its packages and manifest, and SHA256SUMS.txt.
Archive WriteDiscs(const std::string& root, bool isPrivate, const std::string& build, int64_t repairPercent = 0) {
  Archive a;
  const std::string src = root + "/zdroj";
  testing_support::MakeTree(src, SourceTree(isPrivate));
  auto plan = ScanSources(Context::Background(), {src + "/Dokumenty", src + "/samostatný.txt"}, "", nullptr);
  EXPECT_THAT(plan, IsOk());
  if (!plan) return a;
  a.expected = testing_support::SourceContents(*plan);
  for (const SourceItem& item : plan->items) a.files += item.info.IsDir() ? 0 : 1;
  fs::create_directories(root + "/balíky");
  auto written = testing_support::WriteArchive(*plan, isPrivate, kPackageLimit, root + "/balíky");
  EXPECT_THAT(written, IsOk());
  if (!written) return a;
  EXPECT_EQ(written->rows.size(), kDiscOfPackage.size()) << "the test's disc layout assumes five packages";

  JobManifest job = written->job;
  job.originalFileCount = a.files;
  job.sourceBytes = plan->bytes;
  job.discs.clear();
  for (int64_t d = 1; d <= 3; ++d) {
    job.discs.push_back(DiscInfo{d, DiscLabel(d), "dvd", 4'700'000'000, 67'108'864, std::string(kDiscStatePrepared)});
  }
  for (size_t k = 0; k < job.packages.size() && k < kDiscOfPackage.size(); ++k) job.packages[k].disc = kDiscOfPackage[k];
  EXPECT_TRUE(ValidateJob(job));
  for (int64_t d = 1; d <= 3; ++d) {
    const std::string disc = root + "/" + kDiscFolders[static_cast<size_t>(d - 1)];
    fs::create_directories(disc + "/ARCHIV");
    for (size_t k = 0; k < job.packages.size(); ++k) {
      if (job.packages[k].disc == d) fs::copy_file(written->paths[k], disc + "/ARCHIV/" + job.packages[k].name);
    }
    EXPECT_TRUE(SaveJSON(disc + "/manifest.json", job));
    if (repairPercent > 0) {
      std::vector<RepairCovered> covered;
      for (const PackageInfo& p : job.packages) {
        if (p.disc == d) covered.push_back({"ARCHIV/" + p.name, p.sizeBytes});
      }
      covered.push_back({"manifest.json", static_cast<int64_t>(fs::file_size(disc + "/manifest.json"))});
      EXPECT_TRUE(WriteDiscRepair(SystemStorage(), disc, kRepairBaseName, covered, repairPercent));
    }
    WriteFile(disc + "/README.txt", "VELLORAN — UCHOVAJTE TO PODSTATNÉ\n");
    fs::create_directories(disc + "/PROGRAM");
    for (const char* name : {"VELLORAN-Windows.exe", "libgcrypt-20.dll", "libgpg-error-0.dll"}) {
      fs::copy_file(build + "/" + name, disc + "/PROGRAM/" + name);
    }
    EXPECT_TRUE(ChecksumDirectory(Context::Background(), disc));
    a.discs.push_back(disc);
  }
  plan->Close();
  return a;
}

// Flips one byte at each of `offsets` of the file at `path`.
void Damage(const std::string& path, std::initializer_list<size_t> offsets) {
  std::string bytes = ReadFile(path);
  for (size_t at : offsets) bytes[at] ^= 0x20;
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  fs::remove(path);
  WriteFile(path, bytes);
}

class WindowsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("VELLORAN_WINDOWS_BUILD");
    if (!build || !fs::exists(std::string(build) + "/CMakeCache.txt")) {
      GTEST_SKIP() << "The Windows cross build is not configured in " << (build ? build : "VELLORAN_WINDOWS_BUILD")
                   << ": run scripts/build-windows.sh with that folder";
    }
    build_ = build;
    exe_ = build_ + "/VELLORAN-Windows.exe";
    ASSERT_TRUE(fs::exists(exe_)) << exe_;
    const char* runner = std::getenv("VELLORAN_WINE_RUN");
    ASSERT_TRUE(runner) << "VELLORAN_WINE_RUN names scripts/wine-run.sh";
    runner_ = runner;
  }

  // Runs the program of the build folder, or `exe` (a copy on a disc).
  RunOutput Run(const std::vector<std::string>& args, const std::string& input, const std::string& exe = "") {
    std::vector<std::string> argv = {"sh", runner_, exe.empty() ? exe_ : exe};
    argv.insert(argv.end(), args.begin(), args.end());
    Result<RunOutput> run = RunCapture(argv, input);
    EXPECT_THAT(run, IsOk());
    return run ? *run : RunOutput{};
  }

  // The one folder the program published in `dest`.
  std::string Published(const std::string& dest, const std::string& prefix) {
    std::vector<std::string> names = EntryNames(dest);
    EXPECT_EQ(names.size(), 1u);
    if (names.size() != 1) return dest;
    EXPECT_TRUE(names[0].starts_with(prefix)) << names[0];
    return dest + "/" + names[0];
  }

  // Makes the Wine drive `letter` show `folder`; removed after the test.
  void MapDrive(char letter, const std::string& folder) {
    const char* prefix = std::getenv("WINEPREFIX");
    ASSERT_TRUE(prefix);
    drive_ = std::string(prefix) + "/dosdevices/" + std::string(1, letter) + ":";
    fs::remove(drive_);
    fs::create_symlink(folder, drive_);
  }
  void TearDown() override {
    if (!drive_.empty()) fs::remove(drive_);
  }

  std::string build_, exe_, runner_, drive_;
  TempDir tmp_;
};

// Started from PROGRAM of the first disc without arguments, as by a double
// click: the menu, the archive beside the program, the Documents folder.
TEST_F(WindowsProgram, RestoresAStandardArchiveFromThreeDiscsWhenStartedFromTheFirst) {
  Archive a = WriteDiscs(tmp_.path(), false, build_);
  // The restores published in the Documents folders of the Wine prefix.
  auto published = [] {
    std::vector<std::string> found;
    const char* prefix = std::getenv("WINEPREFIX");
    if (!prefix) return found;
    for (const auto& user : fs::directory_iterator(std::string(prefix) + "/drive_c/users")) {
      const fs::path documents = user.path() / "Documents";
      if (!fs::is_directory(documents) || fs::is_symlink(documents)) continue;
      for (const auto& e : fs::directory_iterator(documents)) {
        if (e.path().filename().string().starts_with("Velloran-obnova-")) found.push_back(e.path().string());
      }
    }
    return found;
  };
  for (const std::string& old : published()) fs::remove_all(old);
  for (const auto& user : fs::directory_iterator(std::string(std::getenv("WINEPREFIX")) + "/drive_c/users")) {
    ASSERT_FALSE(fs::is_symlink(user.path() / "Documents")) << "the Wine prefix would restore into the home folder";
  }
  MapDrive('r', a.discs[2]);
  // Menu item 1, the archive found beside the program, a device name
  // refused as the target, then the Documents folder; disc 2 is given as
  // a folder, disc 3 as the drive letter R.
  RunOutput run = Run({}, "1\n\nC:\\zaloha\\nul\n\n" + WinPath(a.discs[1]) + "\nr\n",
                      a.discs[0] + "/PROGRAM/VELLORAN-Windows.exe");
  EXPECT_EQ(run.status.code, 0) << run.out;
  EXPECT_THAT(run.out,
              HasSubstr("Cieľ \"C:\\\\zaloha\\\\nul\" nie je priečinok: \"nul\" je názov zariadenia Windows"));
  EXPECT_THAT(run.out, HasSubstr("Archív na tomto disku: " + WinPath(a.discs[0]) + "\\manifest.json"));
  EXPECT_THAT(run.out, HasSubstr("Na pokračovanie obnovy vložte disk VELLORAN 2/3.\n\nChýba balík archive-000000003.tar"));
  EXPECT_THAT(run.out, HasSubstr("Na pokračovanie obnovy vložte disk VELLORAN 3/3.\n\nChýba balík archive-000000004.tar"));
  EXPECT_THAT(run.out, HasSubstr("Obnova je dokončená"));
  EXPECT_THAT(run.out, HasSubstr(Sprintf("Úspešne obnovené a overené súbory: %d\nSúbory, ktoré nebolo možné obnoviť: 0",
                                         a.files)));
  const std::vector<std::string> restored = published();
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(ListTree(restored[0], "/"), a.expected);
  fs::remove_all(restored[0]);
}

TEST_F(WindowsProgram, RestoresAPrivateArchiveAndRefusesAWrongPassword) {
  Archive a = WriteDiscs(tmp_.path(), true, build_);
  const std::string dest = tmp_ / "cieľ";
  fs::create_directories(dest);

  RunOutput wrong = Run({"--restore", WinPath(a.discs[0] + "/manifest.json"), "--target", WinPath(dest)}, "zlé heslo\n");
  EXPECT_EQ(wrong.status.code, 1) << wrong.out;
  EXPECT_THAT(wrong.out, HasSubstr("Operácia sa nepodarila.\n\n" + WrongPasswordError().text()));
  EXPECT_TRUE(EntryNames(dest).empty()) << "a refused password leaves nothing behind";

  // The password is read as a line of UTF-8 from the pipe.
  RunOutput run = Run({"--restore", WinPath(a.discs[0] + "/ARCHIV/archive-000000001.tar.age"), "--target", WinPath(dest)},
                      std::string(testing_support::kPassword) + "\n" + WinPath(a.discs[1]) + "\n" + WinPath(a.discs[2]) + "\n");
  EXPECT_EQ(run.status.code, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("Režim: PRIVATE"));
  EXPECT_THAT(run.out, HasSubstr("Obnova je dokončená"));
  EXPECT_EQ(ListTree(Published(dest, "Velloran-obnova-"), "/"), a.expected);
}

// A target naming a Windows device (here with an extension; the forms of
// such names are told apart by the shared path rules' own test) is refused
// before anything is read or asked, with the item and a way out instead of
// the system's "Invalid handle".
TEST_F(WindowsProgram, DeviceNameTargetIsRefused) {
  const std::string dest = tmp_ / "cieľ";
  fs::create_directories(dest);
  const std::string target = WinPath(dest) + "\\AUX.txt";
  RunOutput run = Run({"--restore", WinPath(tmp_ / "niekde/manifest.json"), "--target", target}, "");
  EXPECT_EQ(run.status.code, 1) << run.out;
  EXPECT_THAT(run.out, HasSubstr("Operácia sa nepodarila.\n\n" +
                                 Sprintf("Cieľ %q nie je priečinok: \"AUX.txt\" je názov zariadenia Windows (CON, PRN, "
                                         "AUX, NUL, COM1 až COM9, LPT1 až LPT9) a priečinok s takým názvom nemožno "
                                         "použiť. Zvoľte iný priečinok, napríklad Dokumenty.",
                                         target)));
  EXPECT_TRUE(EntryNames(dest).empty());
}

TEST_F(WindowsProgram, DamagedPackageAndSkippedDiscGiveAPartialResultAndTheDiscCheckFindsTheChange) {
  Archive a = WriteDiscs(tmp_.path(), false, build_);
  // The second part of the split file, on disc 2, loses one byte's worth.
  const std::string damaged = a.discs[1] + "/ARCHIV/archive-000000003.tar";
  std::string bytes = ReadFile(damaged);
  bytes[bytes.size() / 2] ^= 0x20;
  fs::permissions(damaged, fs::perms::owner_write, fs::perm_options::add);
  WriteFile(damaged, bytes);
  WriteFile(a.discs[1] + "/navyše.txt", "nie je v zozname\n");

  const std::string dest = tmp_ / "cieľ";
  fs::create_directories(dest);
  RunOutput run = Run({"--restore", WinPath(a.discs[0]), "--target", WinPath(dest)},
                      WinPath(a.discs[1]) + "\npreskočiť\nPRESKOČIŤ\n");
  EXPECT_EQ(run.status.code, 2) << run.out;
  EXPECT_THAT(run.out, HasSubstr("Obnova je čiastočná"));
  EXPECT_THAT(run.out, HasSubstr("Balík 3 (disk 2): SHA-256 nesúhlasí: balík je poškodený alebo nepatrí k tomuto manifestu"));
  EXPECT_THAT(run.out, HasSubstr("Balík 4 (disk 3): Balík nie je dostupný"));
  EXPECT_THAT(run.out, HasSubstr("Balík 5 (disk 3): Balík nie je dostupný"));
  EXPECT_THAT(run.out, HasSubstr("Toto nie je úplná obnova."));
  // Only the first package's entries are there; the split file whose parts
  // were on disc 2 and 3 is not published, nor is anything of package 5.
  TreeContents expected;
  for (const auto& [path, data] : a.expected) {
    if (!path.starts_with("Dokumenty/veľký") && !path.starts_with("Dokumenty/žltý") && path != "samostatný.txt") {
      expected[path] = data;
    }
  }
  EXPECT_EQ(ListTree(Published(dest, "Velloran-ciastocna-obnova-"), "/"), expected);

  // The disc check from the menu of the program on the first disc passes
  // its own disc; the second disc fails.
  RunOutput good = Run({}, "2\n\n", a.discs[0] + "/PROGRAM/VELLORAN-Windows.exe");
  EXPECT_THAT(good.out, HasSubstr("Kontrolovaný disk: " + WinPath(a.discs[0])));
  EXPECT_EQ(good.status.code, 0) << good.out;
  EXPECT_THAT(good.out, HasSubstr("Disk je v poriadku"));
  RunOutput changed = Run({"--check-disc", WinPath(a.discs[1])}, "");
  EXPECT_EQ(changed.status.code, 2) << changed.out;
  EXPECT_THAT(changed.out, HasSubstr("Disk NIE JE v poriadku. Problémy: 2"));
  EXPECT_THAT(changed.out, HasSubstr("ARCHIV/archive-000000003.tar: SHA-256 nesúhlasí"));
  EXPECT_THAT(changed.out, HasSubstr("navyše.txt: súbor nie je v zozname SHA256SUMS.txt"));
}

// The discs carry repair data at 10 %: one recovery slice per disc, each
// package and manifest one slice. The restore offers the repair of the
// damaged package and goes on with the repaired copy, which it makes and
// removes inside the unfinished restore: nothing else in the destination
// is touched. Declined, the package is left out as it was.
TEST_F(WindowsProgram, DamagedPackageIsRepairedFromTheDiscsRepairDataAndTheRestoreCompletes) {
  Archive a = WriteDiscs(tmp_.path(), false, build_, 10);
  const std::string damaged = a.discs[1] + "/ARCHIV/archive-000000003.tar";
  const std::string original = ReadFile(damaged);
  Damage(damaged, {original.size() / 2});
  const std::string dest = tmp_ / "cieľ";
  fs::create_directories(dest + "/Velloran-oprava-disk-2");
  WriteFile(dest + "/Velloran-oprava-disk-2/iné.txt", "nedotknuté\n");

  // Disc 2 as a folder, Enter for the repair, disc 3.
  RunOutput run = Run({"--restore", WinPath(a.discs[0]), "--target", WinPath(dest)},
                      WinPath(a.discs[1]) + "\n\n" + WinPath(a.discs[2]) + "\n");
  EXPECT_EQ(run.status.code, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("Balík archive-000000003.tar (disk 2) sa nedá obnoviť: SHA-256 nesúhlasí"));
  EXPECT_THAT(run.out, HasSubstr("Na disku sú údaje na opravu (OPRAVA), ktoré na jeho opravu stačia."));
  EXPECT_THAT(run.out, HasSubstr("Obnova je dokončená"));
  EXPECT_THAT(run.out, HasSubstr("Balík 3 (disk 2): balík bol na disku poškodený; obnovil sa z kópie opravenej"));
  EXPECT_THAT(run.out, HasSubstr("Poškodený disk nahraďte novou kópiou."));
  EXPECT_EQ(ReadFile(dest + "/Velloran-oprava-disk-2/iné.txt"), "nedotknuté\n");
  EXPECT_NE(ReadFile(damaged), original) << "the disc is only read";
  std::string restored;
  for (const std::string& name : EntryNames(dest)) {
    if (name.starts_with("Velloran-obnova-")) {
      restored = dest + "/" + name;
    } else {
      EXPECT_EQ(name, "Velloran-oprava-disk-2") << "nothing else is left in the destination";
    }
  }
  ASSERT_FALSE(restored.empty()) << run.out;
  EXPECT_EQ(ListTree(restored, "/"), a.expected);

  const std::string declinedDest = tmp_ / "bez opravy";
  fs::create_directories(declinedDest);
  RunOutput declined = Run({"--restore", WinPath(a.discs[0]), "--target", WinPath(declinedDest)},
                           WinPath(a.discs[1]) + "\nnie\n" + WinPath(a.discs[2]) + "\n");
  EXPECT_EQ(declined.status.code, 2) << declined.out;
  EXPECT_THAT(declined.out, HasSubstr("Oprava sa nevykonala."));
  EXPECT_THAT(declined.out, HasSubstr("Obnova je čiastočná"));
  EXPECT_THAT(declined.out, Not(HasSubstr("obnovil sa z kópie opravenej")));
}

// The disc check still reports a damaged disc, repairs what its repair data
// reaches and confirms it by the manifest; damage beyond the one recovery
// slice is refused and nothing is written.
TEST_F(WindowsProgram, DiscCheckRepairsWithinTheRepairDataAndRefusesDamageBeyondIt) {
  Archive a = WriteDiscs(tmp_.path(), false, build_, 10);
  const std::string damaged = a.discs[1] + "/ARCHIV/archive-000000003.tar";
  const std::string original = ReadFile(damaged);
  Damage(damaged, {100});
  const std::string out = tmp_ / "opravy";
  fs::create_directories(out);
  RunOutput repaired = Run({"--check-disc", WinPath(a.discs[1])}, WinPath(out) + "\n");
  EXPECT_EQ(repaired.status.code, 2) << repaired.out;
  EXPECT_THAT(repaired.out, HasSubstr("Disk NIE JE v poriadku. Problémy: 1\n  ARCHIV/archive-000000003.tar: SHA-256 nesúhlasí"));
  const std::string copy = out + "/Velloran-oprava-disku/ARCHIV/archive-000000003.tar";
  EXPECT_THAT(repaired.out, HasSubstr(WinPath(copy) + ": opravený, súhlasí so SHA256SUMS.txt a s manifestom"));
  EXPECT_THAT(repaired.out, HasSubstr("Disk zostáva poškodený"));
  EXPECT_EQ(ReadFile(copy), original);

  // Both packages of disc 1 damaged: two slices, one recovery slice.
  Damage(a.discs[0] + "/ARCHIV/archive-000000001.tar", {10});
  Damage(a.discs[0] + "/ARCHIV/archive-000000002.tar", {10});
  const std::string none = tmp_ / "nič";
  fs::create_directories(none);
  RunOutput refused = Run({"--check-disc", WinPath(a.discs[0])}, WinPath(none) + "\n");
  EXPECT_EQ(refused.status.code, 2) << refused.out;
  EXPECT_THAT(refused.out, HasSubstr("Oprava sa nepodarila: Poškodených je 2 blokov údajov, opravných blokov je k "
                                     "dispozícii len 1: oprava nie je možná."));
  EXPECT_THAT(refused.out, HasSubstr("Nič sa nezapísalo."));
  EXPECT_TRUE(EntryNames(none).empty());
}

}  // namespace
}  // namespace velloran
