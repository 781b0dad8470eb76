// The repair of a disc's files on Windows: a damaged package rebuilt into a
// new folder beside one that already has the name; a folder on the disc
// refused before anything is read; damage beyond the recovery blocks and a
// canceled repair refused with nothing written.
#include "windows/package_repair.h"

#include <gtest/gtest.h>

#include "par2/par2_create.h"
#include "base/windows/wide.h"
#include "base/windows/win_folder.h"
#include "base/windows/win_storage.h"
#include "testing/result_matchers.h"

namespace velloran::win {
namespace {

using testing_support::IsOk;

// The package's path as the PAR2 set, the disc and `RepairedPath` all spell it: relative to the
// disc root, with "/" between the components.
constexpr char kPackage[] = "ARCHIV/archive-000000001.tar";
// Slices of 4096 bytes cut the 41060-byte package into eleven, the last one holding 100 bytes. The
// tests write offsets in this unit, so an offset shows which slice it damages.
constexpr uint64_t kSlice = 4096;

// The term `i / 251` makes the slices differ. With `i * 7` alone the bytes would repeat every 256
// positions, all full slices would be identical, and a block restored to the wrong place would go
// unnoticed. At i = 251 the sum is 1757 + 1, which gives byte 222 instead of 221.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, so
// the calling test runs on with the failure recorded. `replace` removes the old file before the
// new one is created under the same name.
void Put(const WinFolder& dir, const std::string& rel, const std::string& data, bool replace = false) {
  if (replace) {
    ASSERT_TRUE(dir.Remove(rel));
  }
  auto f = dir.NewFile(rel);
  ASSERT_THAT(f, IsOk());
  ASSERT_TRUE((*f)->Write(AsBytes(data)));
  ASSERT_TRUE((*f)->Close());
}

// Reads in pieces of at most 8192 bytes until a read of 0 marks the end. A file that cannot be
// opened records a failure and yields "", so the comparison in the caller fails as well.
std::string Get(const std::string& path) {
  auto opened = OpenForReading(path);
  EXPECT_THAT(opened, IsOk());
  if (!opened) return "";
  std::string out;
  uint8_t buf[8192];
  for (;;) {
    size_t n = opened->file->Read(buf).value();
    if (n == 0) break;
    out.append(reinterpret_cast<char*>(buf), n);
  }
  EXPECT_TRUE(opened->file->Close());
  return out;
}

// A disc folder "disk" with one package and its manifest covered by a PAR2
// set of two recovery blocks in OPRAVA, and an empty folder "von" outside
// it, in a new folder of the system's temporary folder.
class PackageRepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(n, 0u);
    auto parent = WinFolder::Open(NarrowLossy(std::wstring(temp, n)));
    ASSERT_THAT(parent, IsOk());
    parent_ = std::move(*parent);
    name_ = MakeUniqueFolder(WindowsStorage(), parent_.path(), "velloran-test-").value();
    root_ = JoinPath(parent_.path(), name_);
    auto dir = parent_.OpenDir(name_);
    ASSERT_THAT(dir, IsOk());
    ASSERT_TRUE(dir->MakeFolders("disk/ARCHIV"));
    ASSERT_TRUE(dir->MakeFolders("disk/OPRAVA"));
    ASSERT_TRUE(dir->MakeFolder("von"));
    auto disc = dir->OpenDir("disk");
    ASSERT_TRUE(disc);
    Put(*disc, kPackage, original_);
    Put(*disc, "manifest.json", "{\"schema\":\"velloran.job.v2\"}\n");
    std::vector<Par2Input> inputs;
    // 29 is the byte count of the manifest text written above, its newline included; whoever
    // changes that text must change the number too.
    for (const auto& [rel, size] : {std::pair<std::string, size_t>{kPackage, original_.size()}, {"manifest.json", 29}}) {
      // The callback keeps a plain pointer to the folder held by `disc`, so `disc` may be moved
      // into `disc_` only after `CreatePar2` has returned. `rel` is captured by value and outlives
      // the loop step.
      inputs.push_back(Par2Input{rel, size, [d = &*disc, rel]() -> Result<std::unique_ptr<Reader>> {
                                   return std::unique_ptr<Reader>(VL_TRY(d->ExistingFile(rel)));
                                 }});
    }
    auto out = disc->OpenDir("OPRAVA");
    ASSERT_TRUE(out);
    Par2CreateOptions options{"oprava", kSlice, 2, 1};
    auto created = CreatePar2(inputs, options, *out);
    ASSERT_THAT(created, IsOk());
    ASSERT_TRUE(out->Close());
    disc_ = std::move(*disc);
    ASSERT_TRUE(dir->Close());
  }
  // The disc's handle is closed first, since an open handle can keep Windows from removing the
  // folder it refers to.
  void TearDown() override {
    (void)disc_.Close();
    EXPECT_TRUE(parent_.RemoveAll(name_));
  }

  // The package with the bytes at `offsets` changed.
  void Damage(std::initializer_list<size_t> offsets) {
    // Starts from the intact bytes at each call, so damage from an earlier call does not add up.
    // XOR with a nonzero value changes the byte whatever it was.
    std::string bytes = original_;
    for (size_t at : offsets) bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    Put(disc_, kPackage, bytes, true);
  }

  std::string Disc() const { return JoinPath(root_, "disk"); }
  std::string Outside() const { return JoinPath(root_, "von"); }

  const std::string original_ = Pattern(10 * kSlice + 100);
  WinFolder parent_;
  std::string name_, root_;
  WinFolder disc_;
};

TEST_F(PackageRepairTest, RepairsIntoANewFolderBesideAnExistingOne) {
  // Offsets 5 and 4105 lie in slices 0 and 1: two damaged slices for two recovery blocks, the most
  // this set can mend.
  Damage({5, kSlice + 9});
  const DiscRepairData data = OpenDiscRepairData(Disc());
  EXPECT_EQ(data.par2Files, (std::vector<std::string>{"OPRAVA/oprava.par2", "OPRAVA/oprava.vol0+2.par2"}));
  EXPECT_FALSE(OpenDiscRepairData(Outside()).present());

  // Something already has the folder's name: it is left alone.
  auto outside = WinFolder::Open(Outside());
  ASSERT_TRUE(outside);
  ASSERT_TRUE(outside->MakeFolders("Velloran-oprava-disk-1/ARCHIV"));
  Put(*outside, "Velloran-oprava-disk-1/" + std::string(kPackage), "staré");

  auto repair = RepairDisc(Context::Background(), Disc(), data, Outside(), "Velloran-oprava-disk-1");
  ASSERT_THAT(repair, IsOk());
  // The "1" at the end belongs to the stem. The stem itself is taken, so `FreeName` goes on to n =
  // 2 and appends "-2" to the whole of it.
  EXPECT_TRUE(SameName(BaseName(repair->folder), "Velloran-oprava-disk-1-2")) << repair->folder;
  const std::string repaired = repair->RepairedPath(kPackage);
  ASSERT_FALSE(repaired.empty());
  EXPECT_EQ(Get(repaired), original_);
  EXPECT_EQ(repair->RepairedPath("manifest.json"), "") << "an intact file is not written";
  EXPECT_EQ(Get(JoinPath(Outside(), "Velloran-oprava-disk-1\\ARCHIV\\archive-000000001.tar")), "staré");
  std::vector<std::string> names;
  const std::vector<EntryInfo> entries = outside->ReadDir().value();
  for (const EntryInfo& e : entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Velloran-oprava-disk-1", "Velloran-oprava-disk-1-2"}))
      << "the working folder got its name";
  EXPECT_NE(Get(JoinPath(Disc(), "ARCHIV\\archive-000000001.tar")), original_) << "the disc is only read";
}

TEST_F(PackageRepairTest, RefusesAFolderOnTheDiscDamageBeyondTheRecoveryBlocksAndACanceledRepair) {
  Damage({5});
  const DiscRepairData data = OpenDiscRepairData(Disc());
  // The root itself and two folders below it: `RepairDisc` climbs from the chosen folder through
  // its parents, so both a match at the first step and one after a climb are covered.
  for (const std::string& onDisc : {Disc(), JoinPath(Disc(), "ARCHIV"), JoinPath(Disc(), "OPRAVA")}) {
    SCOPED_TRACE(onDisc);
    auto repair = RepairDisc(Context::Background(), Disc(), data, onDisc, "Velloran-oprava-disk-1");
    ASSERT_FALSE(repair);
    EXPECT_NE(repair.error().text().find("na opravovanom disku"), std::string::npos) << repair.error().text();
    EXPECT_EQ(WinFolder::Open(onDisc)->Exists("Velloran-oprava-disk-1"), false);
  }

  // Canceled before the call, so the outcome does not depend on timing.
  const Context canceled = Context::New();
  canceled.Cancel();
  auto stopped = RepairDisc(canceled, Disc(), data, Outside(), "Velloran-oprava-disk-1");
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(IsError(stopped.error(), OperationCanceled())) << stopped.error().text();
  EXPECT_TRUE(WinFolder::Open(Outside())->ReadDir().value().empty()) << "nothing is written";

  // Three damaged slices, two recovery blocks.
  Damage({5, kSlice + 1, 4 * kSlice + 2});
  // Offsets 5, 4097 and 16386 lie in slices 0, 1 and 4. `data`, opened before this damage, still
  // serves, because it names the PAR2 files and `Damage` rewrites only the package.
  auto repair = RepairDisc(Context::Background(), Disc(), data, Outside(), "Velloran-oprava-disk-1");
  ASSERT_FALSE(repair);
  EXPECT_TRUE(IsError(repair.error(), Par2RepairImpossible())) << repair.error().text();
  EXPECT_TRUE(WinFolder::Open(Outside())->ReadDir().value().empty()) << "nothing is written";
}

}  // namespace
}  // namespace velloran::win
