// The restore on Windows of a package damaged on a disc with repair data:
// the disc's repair data is found through the Windows folder handle, the
// package is offered for repair only when the data can mend it, and the
// repaired copy is read in its place, made and removed inside the
// unfinished restore; the disc is only read.
#include "windows/win_restore_system.h"

#include <gtest/gtest.h>

#include <map>

#include "format/json_encode.h"
#include "par2/par2_create.h"
#include "package/directories.h"
#include "package/package_reader.h"
#include "format/package_testing.h"
#include "base/windows/wide.h"
#include "base/windows/win_folder.h"
#include "base/windows/win_storage.h"
#include "testing/result_matchers.h"

namespace velloran::win {
namespace {

using testing_support::IsOk;

// Builds a small two-package disc in a temporary folder, damages the second package after
// computing repair data, and runs a whole restore against it. The helpers write, read and list
// files through WinFolder, and WriteRepairData covers the intact files with PAR2 data. Each case
// then varies the damage and the operator's answer, and the test compares the offers made, the
// restored files, the reported problems and what is left on the disc and in the destination.
void Put(const WinFolder& dir, const std::string& rel, const std::string& data) {
  auto f = dir.NewFile(rel);
  ASSERT_THAT(f, IsOk());
  ASSERT_TRUE((*f)->Write(AsBytes(data)));
  ASSERT_TRUE((*f)->Close());
}

// Uses EXPECT because ASSERT needs a function returning void; a file that cannot be opened fails
// the test and reads as empty.
std::string Get(const WinFolder& dir, const std::string& rel) {
  auto f = dir.ExistingFile(rel);
  EXPECT_THAT(f, IsOk());
  if (!f) return "";
  std::string out;
  uint8_t buf[4096];
  for (;;) {
    size_t n = (*f)->Read(buf).value();
    if (n == 0) break;
    out.append(reinterpret_cast<char*>(buf), n);
  }
  return out;
}

// Every file below `dir` with its content, "/" between components.
void Collect(const WinFolder& dir, const std::string& rel, std::map<std::string, std::string>& out) {
  const std::vector<EntryInfo> entries = dir.ReadDir(rel).value();
  for (const EntryInfo& e : entries) {
    const std::string path = rel.empty() ? e.name : rel + "/" + e.name;
    // Folders only lend their names to the paths of their files, so an empty folder leaves no
    // entry in `out`.
    if (e.kind == EntryKind::kFolder) {
      Collect(dir, path, out);
    } else {
      out[path] = Get(dir, path);
    }
  }
}

// Writes the repair data OPRAVA of the disc `disc` over `rels` with
// 1 KiB slices and `recovery` recovery slices.
void WriteRepairData(const WinFolder& disc, const std::vector<std::string>& rels, uint32_t recovery) {
  std::vector<Par2Input> inputs;
  for (const std::string& rel : rels) {
    const uint64_t size = Get(disc, rel).size();
    // The reader is opened later, on demand: `rel` is copied into the lambda, but `disc` is held
    // by pointer and must stay open until CreatePar2 returns.
    inputs.push_back(Par2Input{rel, size, [d = &disc, rel]() -> Result<std::unique_ptr<Reader>> {
                                 return std::unique_ptr<Reader>(VL_TRY(d->ExistingFile(rel)));
                               }});
  }
  ASSERT_TRUE(disc.MakeFolder("OPRAVA"));
  WinFolder out = disc.OpenDir("OPRAVA").value();
  auto created = CreatePar2(inputs, Par2CreateOptions{"oprava", 1024, recovery, 1}, out);
  ASSERT_THAT(created, IsOk());
  ASSERT_TRUE(out.Close());
}

// Package 1 stays intact in each case, so a.txt must be restored whatever happens to package 2.
TEST(WinRestoreSystem, DamagedPackageIsRepairedFromTheDiscsRepairDataInsideTheRestore) {
  using testing_support::PackageBuilder;
  PackageBuilder first(false, 1, 2), second(false, 2, 2);
  first.File("a.txt", "jeden");
  second.File("b.txt", "dva");
  // Kept unchanged as the source of the manifest row, the repair data and the damaged copy.
  const std::string good = second.Tar();
  PackageInfo row1 = testing_support::RowFor(1, first.Tar(), false);
  PackageInfo row2 = testing_support::RowFor(2, good, false);
  JobManifest job = testing_support::JobFor({row1, row2}, false);
  job.originalFileCount = 2;
  // "jeden" has 5 bytes and "dva" has 3.
  job.sourceBytes = 8;
  // Guarantees that offsets 600 and 1600 exist and that the first two 1 KiB slices of the package
  // are full.
  ASSERT_GT(good.size(), 2048u);

  struct Case {
    const char* name;
    std::vector<size_t> damage;  // changed bytes of package 2, one recovery slice
    bool accept;                 // the operator's answer
    bool offered;
    bool complete;
    std::string problem;  // the start of package 2's problem
  };
  // Byte 600 lies in slice 0 (0 to 1023) and byte 1600 in slice 1 (1024 to 2047). One recovery
  // slice can rebuild one lost slice, so the first two cases can be mended and the third, with two
  // lost, cannot.
  const std::vector<Case> cases = {
      {"accepted", {600}, true, true, true, ""},
      {"declined", {600}, false, true, false, PackageDigestMismatchError().text()},
      {"beyond the recovery slice", {600, 1600}, true, false, false, PackageDigestMismatchError().text()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(n, 0u);
    // GetTempPathW returns the length without the closing zero, so exactly n characters form the
    // path.
    WinFolder parent = WinFolder::Open(NarrowLossy(std::wstring(temp, n))).value();
    const std::string name = MakeUniqueFolder(WindowsStorage(), parent.path(), "velloran-test-").value();
    const std::string root = JoinPath(parent.path(), name);
    std::string damaged = good;
    // Flipping the lowest bit is certain to change the byte and keeps the package's length, so
    // only its content is wrong.
    for (size_t at : c.damage) damaged[at] ^= 1;
    {
      WinFolder dir = parent.OpenDir(name).value();
      ASSERT_TRUE(dir.MakeFolders("disk/ARCHIV"));
      ASSERT_TRUE(dir.MakeFolders("cieľ"));
      WinFolder disc = dir.OpenDir("disk").value();
      Put(disc, "ARCHIV/" + row1.name, first.Tar());
      Put(disc, "ARCHIV/" + row2.name, good);
      Put(disc, "manifest.json", EncodeJSON(job, true).value());
      // Has to run while package 2 is still intact, since the repair data must describe the good
      // bytes.
      WriteRepairData(disc, {"ARCHIV/" + row1.name, "ARCHIV/" + row2.name, "manifest.json"}, 1);
      // Put creates its file with NewFile, so the good copy is removed before the damaged one
      // takes its name.
      ASSERT_TRUE(disc.Remove("ARCHIV/" + row2.name));
      Put(disc, "ARCHIV/" + row2.name, damaged);
      ASSERT_TRUE(disc.Close());
      ASSERT_TRUE(dir.Close());
    }

    // The system holds the destination open until it is destroyed.
    [&] {
      // A failed ASSERT in here leaves only this lambda, so the disc comparison and the removal of
      // the test folder below still run.
      std::vector<int64_t> offered;
      WinRestoreSystem system(WindowsStorage());
      DiscRepairData data = system.OpenDiscRepair(JoinPath(root, "disk"));
      ASSERT_TRUE(data.present());
      // The volume name gives the first recovery slice and their count: 0+1 is the single slice
      // requested above.
      EXPECT_EQ(data.par2Files, (std::vector<std::string>{"OPRAVA/oprava.par2", "OPRAVA/oprava.vol0+1.par2"}));
      // The destination has no OPRAVA folder, so nothing may be found there.
      EXPECT_FALSE(system.OpenDiscRepair(JoinPath(root, "cieľ")).present());
      auto offer = [&](const PackageInfo& row, const std::string& damage, const std::string& folder) -> Result<bool> {
        // Recorded before the answer is given, so a declined offer counts as well.
        offered.push_back(row.index);
        EXPECT_TRUE(damage.starts_with(PackageDigestMismatchError().text())) << damage;
        // The folder named in the offer must belong to the staging folder, neither to the disc nor
        // to the published result.
        EXPECT_NE(folder.find(kStagingPrefix), std::string::npos) << folder;
        return c.accept;
      };
      auto result = RestoreArchive(Context::Background(), JoinPath(root, "disk"), JoinPath(root, "cieľ"), "", {}, {},
                                   system, offer);
      // A partial restore is still a successful result that lists its problems, so this holds for
      // all three cases.
      ASSERT_THAT(result, IsOk());
      // Comparing the whole list also catches a second offer for the same package, or one for the
      // intact package 1.
      EXPECT_EQ(offered, c.offered ? std::vector<int64_t>{2} : std::vector<int64_t>{});
      EXPECT_EQ(result->partial, !c.complete);
      std::map<std::string, std::string> restored;
      Collect(WinFolder::Open(result->output).value(), "", restored);
      std::map<std::string, std::string> expected = {{"a.txt", "jeden"}};
      if (c.complete) expected["b.txt"] = "dva";
      // The maps are compared whole, so an extra file fails the test just as a missing one does.
      EXPECT_EQ(restored, expected) << "the repaired copy is not left among the restored files";
      if (c.complete) {
        ASSERT_EQ(result->repaired.size(), 1u);
        EXPECT_EQ(result->repaired[0].index, 2);
        EXPECT_TRUE(result->problems.empty());
      } else {
        EXPECT_TRUE(result->repaired.empty());
        ASSERT_EQ(result->problems.size(), 1u);
        EXPECT_EQ(result->problems[0].index, 2);
        EXPECT_TRUE(result->problems[0].reason.starts_with(c.problem)) << result->problems[0].reason;
      }
      std::vector<std::string> names;
      const std::vector<EntryInfo> entries = WinFolder::Open(JoinPath(root, "cieľ")).value().ReadDir().value();
      for (const EntryInfo& e : entries) names.push_back(e.name);
      // The staging folder has become the result by renaming, so a second name would be a
      // leftover.
      ASSERT_EQ(names.size(), 1u) << "only the published restore is left";
      // The output is built on the destination's final path, which may be spelled differently from
      // `root`, hence SameName instead of a plain comparison.
      EXPECT_TRUE(SameName(JoinPath(JoinPath(root, "cieľ"), names[0]), result->output)) << result->output;
    }();
    WinFolder disc = WinFolder::Open(JoinPath(root, "disk")).value();
    EXPECT_EQ(Get(disc, "ARCHIV/" + row2.name), damaged) << "the disc is only read";
    // Closed before RemoveAll, because an open folder handle can block the removal of the tree.
    ASSERT_TRUE(disc.Close());
    EXPECT_TRUE(parent.RemoveAll(name));
  }
}

}  // namespace
}  // namespace velloran::win
