// PAR2 repair data against Debian's par2 (par2cmdline), both ways: par2
// verifies and repairs what we write, we repair what it writes, and both
// agree where the damage exceeds the recovery data. Also the strict reading
// of damaged PAR2 files. Small files and slices keep it quick.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/posix/confined_dir.h"
#include "testing/io_testing.h"
#include "testing/file_test_support.h"
#include "par2/par2_create.h"
#include "par2/par2_repair.h"

namespace velloran {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::StringReader;
using testing_support::TempDir;
using testing_support::WriteFile;

// The file contents, the damage table and the expected counts are worked out for these two values:
// 10000, 3000 and 4096 bytes make 10 + 3 + 4 = 17 slices, and four blocks replace up to four of
// them. The par2 create command below repeats both numbers as literal options, so they have to
// change together.
constexpr uint64_t kSlice = 1024;
constexpr uint32_t kBlocks = 4;

// Repeatable pseudo-random content: the same size and seed give the same bytes on every run. The
// unsigned arithmetic wraps modulo 2^32, which is well defined.
std::string Pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat after a few steps, so the byte is taken from bits 16
    // to 23.
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

// a: ten slices, the last one short; b: three, the last short; c, in a
// subfolder: four full.
const std::map<std::string, std::string>& Files() {
  static const std::map<std::string, std::string> files = {
      {"a.bin", Pattern(10000, 1)}, {"b.bin", Pattern(3000, 2)}, {"sub/c.bin", Pattern(4096, 3)}};
  return files;
}

bool HavePar2() { return std::system("command -v par2 >/dev/null 2>&1") == 0; }

// par2's exit status; its output goes to a log beside the data. Passive
// OpenMP threads spare par2 half a second of spinning at every exit.
int RunPar2(const std::string& dir, const std::string& args) {
  // The redirection appends, so the log collects successive runs until a test removes it. The
  // folder is put between single quotes and must not contain one itself.
  const std::string cmd = "cd '" + dir + "' && OMP_WAIT_POLICY=PASSIVE par2 " + args + " >>par2.log 2>&1";
  const int rc = std::system(cmd.c_str());
  // A shell that did not exit normally gives -1, which equals none of the statuses expected below
  // (0, 1 and 2).
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::vector<std::string> Par2FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.size() > 5 && n.ends_with(".par2")) names.push_back(n);
  }
  // Directory iteration has no specified order; sorting makes the list the same on every run.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteSet(const std::string& dir) {
  fs::create_directory(dir + "/sub");
  for (const auto& [name, data] : Files()) WriteFile(dir + "/" + name, data);
}

// The inputs come from memory, not from the folder, so the repair data describe Files() whatever
// lies on disk. WriteSet has to put the same bytes there before a check can pass.
Result<Par2Created> CreateOurs(const std::string& dir, uint64_t slice = kSlice, uint32_t blocks = kBlocks) {
  std::vector<Par2Input> inputs;
  for (const auto& [name, data] : Files()) {
    inputs.push_back({name, data.size(), [data]() -> Result<std::unique_ptr<Reader>> {
                        // Short reads, so that the encoder copes with them.
                        return std::unique_ptr<Reader>(new StringReader(data, 700));
                      }});
  }
  auto out = VL_TRY(ConfinedDir::Open(dir));
  return CreatePar2(inputs, {.baseName = "set", .sliceSize = slice, .recoveryBlocks = blocks, .threads = 2}, out);
}

// Replaces as many bytes as it is given, so the file keeps its length while the range ends within
// it. An offset beyond the end makes replace throw.
void Overwrite(const std::string& path, size_t at, const std::string& bytes) {
  std::string data = ReadFile(path);
  data.replace(at, bytes.size(), bytes);
  fs::remove(path);
  WriteFile(path, data);
}

// One row of the damage table: apply gets the data folder once the recovery set is written,
// damagedSlices is the count the check must report, and repairable tells whether four blocks cover
// it.
struct Damage {
  const char* what;
  std::function<void(const std::string& dir)> apply;
  uint32_t damagedSlices;
  bool repairable;
};

// Byte offsets translate to slices by dividing by 1024: 4321 lies in slice 4 of a.bin, and 2048
// starts the 952-byte last slice of b.bin. Cutting b.bin to 2500 bytes leaves its slices 0 and 1
// whole and shortens only slice 2.
const std::vector<Damage>& DamageTable() {
  static const std::vector<Damage> table = {
      {"one byte", [](const std::string& d) { Overwrite(d + "/a.bin", 4321, "\x5a"); }, 1, true},
      {"the short last slice",
       [](const std::string& d) { Overwrite(d + "/b.bin", 2048, std::string(952, '\0')); }, 1, true},
      {"a truncated file", [](const std::string& d) { fs::resize_file(d + "/b.bin", 2500); }, 1, true},
      {"a longer file",
       [](const std::string& d) {
         // The first 4096 bytes stay as they were, so all four slices still match and the count is
         // 0. The file is nevertheless not intact, and the repair has to write it without the
         // extra bytes.
         std::string data = ReadFile(d + "/sub/c.bin") + "extra";
         fs::remove(d + "/sub/c.bin");
         WriteFile(d + "/sub/c.bin", data);
       },
       0, true},
      {"a whole file missing, exactly the redundancy", [](const std::string& d) { fs::remove(d + "/sub/c.bin"); }, 4,
       true},
      {"four slices in three files",
       [](const std::string& d) {
         // These hit slices 0 and 9 of a.bin, slice 1 of b.bin and slice 3 of sub/c.bin: four in
         // all, which uses up every recovery block.
         Overwrite(d + "/a.bin", 0, "x");
         Overwrite(d + "/a.bin", 9999, "y");
         Overwrite(d + "/b.bin", 1500, "z");
         Overwrite(d + "/sub/c.bin", 4095, "w");
       },
       4, true},
      {"one slice above the redundancy",
       [](const std::string& d) {
         // The missing file costs four slices and byte 10 of a.bin a fifth, against four recovery
         // blocks.
         fs::remove(d + "/sub/c.bin");
         Overwrite(d + "/a.bin", 10, "!");
       },
       5, false},
  };
  return table;
}

// The repair folder holds every file the check found damaged or missing,
// and nothing else, each with its original content.
void ExpectRepairedFolder(const std::string& folder, const Par2Check& check) {
  for (const Par2FileCheck& f : check.files) {
    EXPECT_EQ(f.repaired, f.state != Par2FileCheck::State::kIntact) << f.name;
    EXPECT_EQ(fs::exists(folder + "/" + f.name), f.repaired) << f.name;
  }
  // The loop above starts from the check; this one starts from the folder, so that a file the
  // check does not name is noticed too.
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_directory()) continue;
    const std::string name = fs::relative(e.path(), folder).string();
    // The assertion leaves this helper before at() could throw for an unknown name; the calling
    // test goes on.
    ASSERT_TRUE(Files().contains(name)) << name;
    EXPECT_EQ(ReadFile(e.path().string()), Files().at(name)) << name;
  }
}

class Par2Interop : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running at all.
    if (!HavePar2()) GTEST_SKIP() << "par2 is not installed (Debian package par2): interoperability not tested";
  }
};

TEST_F(Par2Interop, Par2AndWeAgreeOnWhatWeWrite) {
  for (const Damage& damage : DamageTable()) {
    SCOPED_TRACE(damage.what);
    TempDir tmp;
    const std::string data = tmp / "data";
    fs::create_directory(data);
    WriteSet(data);
    auto created = CreateOurs(data);
    ASSERT_TRUE(created.has_value()) << created.error().text();
    EXPECT_EQ(created->inputSlices, 17u);
    EXPECT_EQ(created->files, (std::vector<std::string>{"set.par2", "set.vol0+4.par2"}));
    // Status 0 before the damage shows that the later statuses come from the damage and not from
    // the set itself.
    EXPECT_EQ(RunPar2(data, "verify -q set.par2"), 0) << ReadFile(data + "/par2.log");
    damage.apply(data);
    // From here on the log printed with a failure holds only runs made after the damage.
    fs::remove(data + "/par2.log");

    auto dir = ConfinedDir::Open(data);
    auto parent = ConfinedDir::Open(tmp.path());
    ASSERT_TRUE(dir && parent);
    auto check = CheckPar2(*dir, Par2FilesIn(data));
    ASSERT_TRUE(check.has_value()) << check.error().text();
    EXPECT_FALSE(check->Intact());
    EXPECT_EQ(check->damagedSlices, damage.damagedSlices);
    EXPECT_EQ(check->recoveryBlocks, kBlocks);

    // Our repair writes beside the data folder and leaves the damage in place. It has to run
    // before par2's, which repairs the files in the data folder itself and would leave nothing to
    // find.
    auto repaired = RepairPar2(*dir, Par2FilesIn(data), *parent, "repaired", 2);
    if (damage.repairable) {
      ASSERT_TRUE(repaired.has_value()) << repaired.error().text();
      ExpectRepairedFolder(tmp / "repaired", *repaired);
      // par2 answers 1 when a repair is needed and possible, and 2 when the recovery data do not
      // suffice.
      EXPECT_EQ(RunPar2(data, "verify -q set.par2"), 1) << "par2 finds the damage repairable";
      EXPECT_EQ(RunPar2(data, "repair -q set.par2"), 0) << ReadFile(data + "/par2.log");
      for (const auto& [name, content] : Files()) EXPECT_EQ(ReadFile(data + "/" + name), content) << name;
    } else {
      ASSERT_FALSE(repaired.has_value());
      EXPECT_TRUE(IsError(repaired.error(), Par2RepairImpossible())) << repaired.error().text();
      EXPECT_FALSE(fs::exists(tmp / "repaired")) << "nothing is written";
      EXPECT_EQ(RunPar2(data, "verify -q set.par2"), 2) << ReadFile(data + "/par2.log");
      EXPECT_EQ(RunPar2(data, "repair -q set.par2"), 2) << ReadFile(data + "/par2.log");
    }
  }
}

TEST_F(Par2Interop, WeRepairWhatPar2Writes) {
  for (const Damage& damage : DamageTable()) {
    SCOPED_TRACE(damage.what);
    TempDir tmp;
    const std::string data = tmp / "data";
    fs::create_directory(data);
    WriteSet(data);
    // The four blocks are spread over two recovery files, so the block count checked below is
    // reached only when the packets of several files are gathered into one set.
    ASSERT_EQ(RunPar2(data, "create -q -s1024 -c4 -n2 set.par2 a.bin b.bin sub/c.bin"), 0)
        << ReadFile(data + "/par2.log");
    fs::remove(data + "/par2.log");
    damage.apply(data);
    auto dir = ConfinedDir::Open(data);
    auto parent = ConfinedDir::Open(tmp.path());
    ASSERT_TRUE(dir && parent);
    auto repaired = RepairPar2(*dir, Par2FilesIn(data), *parent, "repaired", 1);
    if (damage.repairable) {
      ASSERT_TRUE(repaired.has_value()) << repaired.error().text();
      EXPECT_EQ(repaired->damagedSlices, damage.damagedSlices);
      EXPECT_EQ(repaired->recoveryBlocks, kBlocks);
      ExpectRepairedFolder(tmp / "repaired", *repaired);
    } else {
      ASSERT_FALSE(repaired.has_value());
      EXPECT_TRUE(IsError(repaired.error(), Par2RepairImpossible())) << repaired.error().text();
      EXPECT_FALSE(fs::exists(tmp / "repaired"));
    }
  }
}

}  // namespace
}  // namespace velloran
