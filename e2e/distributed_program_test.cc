// The distributed program as the distribution build makes it
// (VELLORAN_DISTRIBUTION: its velloran, the staged PROGRAM, TOOLS and
// LICENSES, and export/, what that velloran exported): a creation job run
// by the engine in a real process (the creation driver) with the exported
// distribution puts every staged file, byte for byte and with its mode,
// on every disc of both sets and into each disc's checksum list; and the
// disc launcher started from PROGRAM/ of a disc finds the distribution on
// that disc.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/posix/process.h"
#include "create/creation_testing.h"
#include "create/work_folder.h"
#include "e2e/program_testing.h"
#include "testing/file_test_support.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr char kExported[] = "Programy, nástroje, licencie a dostupné zdroje boli exportované.\n";
const std::vector<std::string> kTopFolders = {"PROGRAM", "TOOLS", "LICENSES"};
// Two sources of this size give two packages, one per disc.
constexpr int64_t kSourceBytes = 3'000'000;

std::string Distribution() {
  const char* dir = std::getenv("VELLORAN_DISTRIBUTION");
  return dir != nullptr ? dir : "";
}
std::string Staging() { return Distribution() + "/staging"; }

// Every file below PROGRAM, TOOLS and LICENSES of `root` by its path
// relative to `root`, with its mode; folders as "NAME/".
std::map<std::string, mode_t> Files(const std::string& root) {
  std::map<std::string, mode_t> files;
  auto add = [&](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    std::string name = fs::relative(path, root).string();
    if (S_ISDIR(st.st_mode)) name += "/";
    files[name] = st.st_mode & 07777;
  };
  for (const std::string& top : kTopFolders) {
    if (!fs::exists(root + "/" + top)) continue;
    add(root + "/" + top);
    for (const auto& e : fs::recursive_directory_iterator(root + "/" + top)) add(e.path());
  }
  return files;
}

// The mode every file of the distribution has on a disc and in an export.
mode_t ExpectedMode(const std::string& name) {
  if (name.ends_with("/")) return 0700;
  return name.ends_with(".run") || name.ends_with("age-linux") ? 0700 : 0600;
}

// `diff -rq` of the three folders: the same files with the same bytes.
void ExpectSameContent(const std::string& want, const std::string& got) {
  for (const std::string& top : kTopFolders) {
    if (!fs::exists(want + "/" + top)) continue;
    std::string output;
    EXPECT_EQ(creationtest::Run({"diff", "-rq", want + "/" + top, got + "/" + top}, &output), 0) << output;
  }
}

class DistributedProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists(Distribution() + "/export/PROGRAM")) {
      problem_ = "no distribution build in \"" + Distribution() + "\": run the test through ctest, which makes it first";
      return;
    }
    root_ = new TempDir;
    const std::string src = *root_ / "zdroje", out = *root_ / "vystup";
    fs::create_directory(src);
    fs::create_directory(out);
    WriteFile(src + "/prvy.bin", creationtest::Bytes(kSourceBytes, 1));
    WriteFile(src + "/druhy.bin", creationtest::Bytes(kSourceBytes, 2));

    // A medium that holds the distribution and one package, not two.
    int64_t programs = 0;
    for (const auto& [name, mode] : Files(Staging())) {
      if (!name.ends_with("/")) programs += static_cast<int64_t>(fs::file_size(Staging() + "/" + name));
    }
    const int64_t usable = programs + 2'000'000 + kSourceBytes * 3 / 2;
    const int64_t capacity = usable + usable / 99 + 100;

    auto run = RunCapture({VELLORAN_CREATION_DRIVER, "start", "--sets", "2", "--capacity", std::to_string(capacity), out,
                           std::to_string(kSourceBytes + 100'000), Distribution() + "/export", src},
                          "");
    if (!run || !run->status.Success()) {
      problem_ = run ? "the creation failed: " + run->err : run.error().text();
      return;
    }
    published_ = out + "/" + kResultFolder;
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(problem_.empty()) << problem_; }

  static std::vector<std::string> Discs() {
    return {published_ + "/disk01", published_ + "/disk02", published_ + "/sada02/disk01",
            published_ + "/sada02/disk02"};
  }

  static inline TempDir* root_ = nullptr;
  static inline std::string problem_;
  static inline std::string published_;
};

TEST_F(DistributedProgramTest, EveryDiscCarriesTheWholeDistribution) {
  EXPECT_FALSE(fs::exists(published_ + "/disk03"));
  EXPECT_FALSE(fs::exists(published_ + "/sada02/disk03"));
  const std::map<std::string, mode_t> staged = Files(Staging());
  for (const char* name : {"PROGRAM/VELLORAN-Linux.run", "PROGRAM/VELLORAN-Windows.exe", "PROGRAM/libgcrypt-20.dll",
                           "PROGRAM/libgpg-error-0.dll", "TOOLS/age-linux", "LICENSES/README.txt"}) {
    EXPECT_TRUE(staged.contains(name)) << name;
  }
  for (const std::string& disc : Discs()) {
    SCOPED_TRACE(disc);
    const std::map<std::string, mode_t> files = Files(disc);
    ASSERT_EQ(files.size(), staged.size());
    for (const auto& [name, mode] : files) {
      EXPECT_TRUE(staged.contains(name)) << name;
      EXPECT_EQ(mode, ExpectedMode(name)) << name;
    }
    ExpectSameContent(Staging(), disc);

    // The checksum list names every file of the distribution, and
    // sha256sum agrees with it.
    std::set<std::string> listed;
    std::istringstream lines(ReadFile(disc + "/SHA256SUMS.txt"));
    for (std::string line; std::getline(lines, line);) {
      if (line.size() > 66) listed.insert(line.substr(66));
    }
    for (const auto& [name, mode] : staged) {
      if (!name.ends_with("/")) {
        EXPECT_TRUE(listed.contains(name)) << name;
      }
    }
    std::string output;
    EXPECT_EQ(creationtest::Run({"sh", "-c", "cd \"$1\" && sha256sum --strict --quiet -c SHA256SUMS.txt", "sh", disc},
                                &output),
              0)
        << output;
  }
}

// The disc form of the launcher carries no distribution: started from
// PROGRAM/ of a disc it finds the one of that disc, in the folder above.
TEST_F(DistributedProgramTest, DiscLauncherExportsTheDistributionOfItsDisc) {
  TempDir tmp;
  fs::create_directory(tmp / "tmp");
  const std::string launcher = published_ + "/sada02/disk02/PROGRAM/VELLORAN-Linux.run";
  Result<RunOutput> run = RunCapture({launcher, "--export-recovery-programs", tmp / "export"}, "",
                                     testing_support::Environment({"TMPDIR=" + (tmp / "tmp")},
                                                                  {"VELLORAN_PROGRAM_DIR", "VELLORAN_ORIGIN"}));
  ASSERT_THAT(run, IsOk());
  ASSERT_EQ(run->status.code, 0) << run->err;
  EXPECT_EQ(run->out, kExported);
  EXPECT_TRUE(fs::is_empty(tmp / "tmp"));
  const std::map<std::string, mode_t> files = Files(tmp / "export");
  EXPECT_EQ(files.size(), Files(Staging()).size());
  for (const auto& [name, mode] : files) EXPECT_EQ(mode, ExpectedMode(name)) << name;
  ExpectSameContent(Staging(), tmp / "export");
}

}  // namespace
}  // namespace velloran
