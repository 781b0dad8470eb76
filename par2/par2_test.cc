// Our PAR2 encoder and repair on their own, on every system: a round trip
// through damage, and the strict reading of damaged or hostile PAR2 files.
// The files live in memory behind the folder-handle interface, so that the
// same test runs in the Windows build.
#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/io_testing.h"
#include "testing/memory_folder_testing.h"
#include "par2/par2_create.h"
#include "par2/par2_packets.h"
#include "par2/par2_repair.h"

namespace velloran {
namespace {

using testing_support::MemFolder;
using testing_support::Store;
using testing_support::StringReader;

std::string Pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

const std::map<std::string, std::string> kFiles = {
    {"archive-000000001.tar", Pattern(5000, 1)}, {"archive-000000002.tar", Pattern(2100, 2)}, {"sub/c", Pattern(512, 3)}};
const std::vector<std::string> kPar2 = {"set.par2", "set.vol0+3.par2"};

std::vector<Par2Input> Inputs(const std::map<std::string, std::string>& files) {
  std::vector<Par2Input> inputs;
  for (const auto& [name, data] : files) {
    inputs.push_back({name, data.size(), [data]() -> Result<std::unique_ptr<Reader>> {
                        return std::unique_ptr<Reader>(new StringReader(data, 333));
                      }});
  }
  return inputs;
}

// The data files and their PAR2 files (slices of 512 bytes, 3 recovery
// blocks) in folder "disc".
Store MakeDisc() {
  Store store;
  store.folders.insert("disc");
  store.folders.insert("disc/sub");
  for (const auto& [name, data] : kFiles) store.files["disc/" + name] = data;
  MemFolder disc(store, "disc");
  auto created = CreatePar2(Inputs(kFiles), {.baseName = "set", .sliceSize = 512, .recoveryBlocks = 3, .threads = 2}, disc);
  EXPECT_TRUE(created.has_value()) << created.error().text();
  return store;
}

TEST(Par2, RepairsUpToTheRedundancyIntoANewFolder) {
  Store store = MakeDisc();
  std::string& a = store.files["disc/archive-000000001.tar"];
  a[0] ^= 1;     // slice 0
  a[4999] ^= 1;  // the short last slice
  store.files.erase("disc/sub/c");  // one slice
  MemFolder disc(store, "disc"), root(store, "");
  auto repaired = RepairPar2(disc, kPar2, root, "opravene", 2);
  ASSERT_TRUE(repaired.has_value()) << repaired.error().text();
  EXPECT_EQ(repaired->damagedSlices, 3u);
  ASSERT_EQ(repaired->files.size(), 3u);
  EXPECT_EQ(store.files.at("opravene/archive-000000001.tar"), kFiles.at("archive-000000001.tar"));
  EXPECT_EQ(store.files.at("opravene/sub/c"), kFiles.at("sub/c"));
  EXPECT_FALSE(store.files.contains("opravene/archive-000000002.tar")) << "intact files are not copied";
  EXPECT_EQ(store.files.at("disc/archive-000000001.tar"), a) << "the originals are only read";

  // The repair folder is never reused.
  auto again = RepairPar2(disc, kPar2, root, "opravene", 2);
  ASSERT_FALSE(again.has_value());
  const PathError* pe = AsError<PathError>(again.error());
  ASSERT_NE(pe, nullptr) << again.error().text();
  EXPECT_EQ(pe->errnum, EEXIST);
}

TEST(Par2, IntactSetWritesNothingAndTooMuchDamageIsRefused) {
  Store store = MakeDisc();
  MemFolder disc(store, "disc"), root(store, "");
  auto check = CheckPar2(disc, kPar2);
  ASSERT_TRUE(check.has_value()) << check.error().text();
  EXPECT_TRUE(check->Intact());
  EXPECT_EQ(check->recoveryBlocks, 3u);
  ASSERT_TRUE(RepairPar2(disc, kPar2, root, "opravene").has_value());
  EXPECT_FALSE(store.folders.contains("opravene"));

  store.files.erase("disc/archive-000000002.tar");  // five slices
  auto repaired = RepairPar2(disc, kPar2, root, "opravene");
  ASSERT_FALSE(repaired.has_value());
  EXPECT_TRUE(IsError(repaired.error(), Par2RepairImpossible())) << repaired.error().text();
  EXPECT_FALSE(store.folders.contains("opravene"));
}

TEST(Par2, DamagedPacketsAreSkippedNotTrusted) {
  Store store = MakeDisc();
  std::string& index = store.files["disc/set.par2"];
  std::string& volume = store.files["disc/set.vol0+3.par2"];
  // The index's main packet loses a byte of its body: the copy in the
  // volume describes the set instead.
  index[64 + 3] ^= 0x40;
  // The first recovery slice's packet claims an enormous length, the second
  // has a flipped data byte: neither counts.
  size_t first = volume.find("PAR 2.0\0RecvSlic", 0, 16) - 48;
  volume[first + 8 + 7] = 0x7f;
  size_t second = volume.find("PAR 2.0\0RecvSlic", first + 64, 16) - 48;
  volume[second + 64 + 4 + 100] ^= 1;
  MemFolder disc(store, "disc"), root(store, "");
  auto check = CheckPar2(disc, kPar2);
  ASSERT_TRUE(check.has_value()) << check.error().text();
  EXPECT_TRUE(check->Intact());
  EXPECT_EQ(check->recoveryBlocks, 1u);

  store.files["disc/sub/c"][7] ^= 1;
  auto repaired = RepairPar2(disc, kPar2, root, "opravene");
  ASSERT_TRUE(repaired.has_value()) << repaired.error().text();
  EXPECT_EQ(store.files.at("opravene/sub/c"), kFiles.at("sub/c"));
}

TEST(Par2, UnreadableStretchesCountAsDamage) {
  Store store = MakeDisc();
  const std::string& volume = store.files["disc/set.vol0+3.par2"];
  size_t third = 0;
  for (int i = 0; i < 3; ++i) third = volume.find("PAR 2.0\0RecvSlic", third + 1, 16);
  // The volume cannot be read from its third recovery slice on, the first
  // archive from the middle of its last slice.
  store.unreadableFrom["disc/set.vol0+3.par2"] = third - 48;
  store.unreadableFrom["disc/archive-000000001.tar"] = 4700;
  MemFolder disc(store, "disc"), root(store, "");
  auto repaired = RepairPar2(disc, kPar2, root, "opravene");
  ASSERT_TRUE(repaired.has_value()) << repaired.error().text();
  EXPECT_EQ(repaired->recoveryBlocks, 2u);
  EXPECT_EQ(repaired->damagedSlices, 1u);
  EXPECT_EQ(store.files.at("opravene/archive-000000001.tar"), kFiles.at("archive-000000001.tar"));
}

TEST(Par2, UnusableSetsAreRefusedByIdentity) {
  // A set with one file whose packets all pass their MD5.
  auto unsafe = [&](std::string name, uint64_t length = 4, size_t checks = 1) {
    Par2FileDesc d;
    d.name = std::move(name);
    d.length = length;
    d.fileId = Par2FileId(d.md5Prefix, d.length, d.name);
    Par2MainBody main;
    main.sliceSize = 4;
    main.recoveryFiles = {d.fileId};
    const auto mainBody = Par2MainPacketBody(main);
    const Md5Digest id = Md5Of(mainBody);
    std::string out;
    for (const auto& p : {Par2Packet(id, kPar2TypeMain, mainBody), Par2Packet(id, kPar2TypeFileDesc, Par2FileDescBody(d)),
                          Par2Packet(id, kPar2TypeSliceChecksums, Par2SliceChecksumsBody(d.fileId, std::vector<Par2SliceCheck>(checks)))}) {
      out.append(p.begin(), p.end());
    }
    return out;
  };
  struct Case {
    const char* what;
    std::string par2;
  };
  const std::vector<Case> cases = {
      {"no PAR2 data at all", Pattern(3000, 9)},
      {"an empty file", ""},
      {"a name leaving the folder", unsafe("../x")},
      {"an absolute name", unsafe("/etc/x")},
      {"a name with a backslash", unsafe("a\\..\\x")},
      {"a length whose slice count overflows", unsafe("x", ~uint64_t{0}, 0)},
      {"slice checksums that do not match the length", unsafe("x", 9, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store store;
    store.files["set.par2"] = c.par2;
    MemFolder root(store, "");
    auto check = RepairPar2(root, {"set.par2", "missing.par2"}, root, "opravene");
    ASSERT_FALSE(check.has_value());
    EXPECT_TRUE(IsError(check.error(), Par2SetUnusable())) << check.error().text();
    EXPECT_FALSE(store.folders.contains("opravene"));
  }
}

TEST(Par2, EncoderRefusesWhatItCannotProtect) {
  Store store;
  MemFolder root(store, "");
  struct Case {
    const char* what;
    std::vector<Par2Input> inputs;
    Par2CreateOptions options;
  };
  auto shortFile = Inputs({{"a", "abc"}});
  shortFile[0].size = 10;
  std::vector<Case> cases = {
      {"no files", {}, {.baseName = "x", .sliceSize = 512, .recoveryBlocks = 1}},
      {"slice not a multiple of 4", Inputs(kFiles), {.baseName = "x", .sliceSize = 510, .recoveryBlocks = 1}},
      {"no recovery blocks", Inputs(kFiles), {.baseName = "x", .sliceSize = 512, .recoveryBlocks = 0}},
      {"too many slices", Inputs({{"a", Pattern(32769 * 4, 1)}}), {.baseName = "x", .sliceSize = 4, .recoveryBlocks = 1}},
      {"a name leaving the folder", Inputs({{"../a", "abc"}}), {.baseName = "x", .sliceSize = 4, .recoveryBlocks = 1}},
      {"an empty file", Inputs({{"a", "abc"}, {"e", ""}}), {.baseName = "x", .sliceSize = 4, .recoveryBlocks = 1}},
      {"a file shorter than said", shortFile, {.baseName = "x", .sliceSize = 4, .recoveryBlocks = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(CreatePar2(c.inputs, c.options, root).has_value());
    EXPECT_FALSE(store.files.contains("x.par2"));
  }
}

TEST(Par2, EncoderNeverWritesOverAFileAndLeavesNoPartOfASet) {
  Store store;
  store.files["set.vol0+3.par2"] = "operator's file";
  MemFolder root(store, "");
  auto created = CreatePar2(Inputs(kFiles), {.baseName = "set", .sliceSize = 512, .recoveryBlocks = 3}, root);
  ASSERT_FALSE(created.has_value());
  const PathError* pe = AsError<PathError>(created.error());
  ASSERT_NE(pe, nullptr) << created.error().text();
  EXPECT_EQ(pe->errnum, EEXIST);
  EXPECT_FALSE(store.files.contains("set.par2")) << "the index alone is removed again";
  EXPECT_EQ(store.files.at("set.vol0+3.par2"), "operator's file");

  // What does not read back as written is no repair data either.
  Store faulty;
  faulty.corruptWrites.insert("set.vol0+3.par2");
  MemFolder faultyRoot(faulty, "");
  created = CreatePar2(Inputs(kFiles), {.baseName = "set", .sliceSize = 512, .recoveryBlocks = 3}, faultyRoot);
  ASSERT_FALSE(created.has_value());
  EXPECT_TRUE(faulty.files.empty()) << "both files are removed";
}

// Recovery slices computed in several passes over the input, whatever the
// number of threads, make the same files as one pass: the slices span
// several cache chunks (the last one partial), the input several batches.
TEST(Par2, PassesAndThreadsDoNotChangeTheFiles) {
  const std::map<std::string, std::string> files = {
      {"a.tar", Pattern(9220 * 30 + 100, 4)}, {"b.tar", Pattern(9220 * 12, 5)}, {"c", Pattern(17, 6)}};
  auto make = [&](uint64_t budget, unsigned threads) {
    Store store;
    MemFolder root(store, "");
    const Par2CreateOptions options{
        .baseName = "set", .sliceSize = 9220, .recoveryBlocks = 5, .threads = threads, .memoryBudget = budget};
    auto created = CreatePar2(Inputs(files), options, root);
    EXPECT_TRUE(created.has_value()) << created.error().text();
    return store.files;
  };
  const auto onePass = make(1 << 30, 1);
  ASSERT_EQ(onePass.size(), 2u);
  struct Case {
    uint64_t budget;
    unsigned threads;
  };
  for (const Case& c : {Case{9220, 3}, Case{2 * 9220 + 1, 2}, Case{1, 1}, Case{1 << 30, 4}}) {
    SCOPED_TRACE(testing::Message() << c.budget << " bytes, " << c.threads << " threads");
    EXPECT_TRUE(make(c.budget, c.threads) == onePass);
  }

  // The set repairs: five scattered slices of the larger file are rebuilt.
  Store store;
  for (const auto& [name, data] : files) store.files[name] = data;
  MemFolder root(store, "");
  ASSERT_TRUE(CreatePar2(Inputs(files), {.baseName = "set", .sliceSize = 9220, .recoveryBlocks = 5, .memoryBudget = 1}, root));
  for (size_t slice : {0, 7, 8, 20, 30}) store.files["a.tar"][slice * 9220 + 50] ^= 0x55;
  auto repaired = RepairPar2(root, {"set.par2", "set.vol0+5.par2"}, root, "opravene", 3);
  ASSERT_TRUE(repaired.has_value()) << repaired.error().text();
  EXPECT_EQ(repaired->damagedSlices, 5u);
  EXPECT_TRUE(store.files.at("opravene/a.tar") == files.at("a.tar"));
}

// A file that changes between the passes would make recovery slices of two
// different contents: the encoder stops and leaves no set behind.
TEST(Par2, FileChangedBetweenPassesStopsTheSet) {
  auto opens = std::make_shared<int>(0);
  const std::string data = Pattern(4096, 7);
  std::vector<Par2Input> inputs = {{"a", data.size(), [opens, data]() -> Result<std::unique_ptr<Reader>> {
                                      // The third reading (the second pass) finds one byte changed.
                                      std::string now = data;
                                      if (++*opens >= 3) now[3000] ^= 1;
                                      return std::unique_ptr<Reader>(new StringReader(now));
                                    }}};
  Store store;
  MemFolder root(store, "");
  auto created = CreatePar2(inputs, {.baseName = "set", .sliceSize = 512, .recoveryBlocks = 2, .memoryBudget = 512}, root);
  ASSERT_FALSE(created.has_value());
  EXPECT_NE(created.error().text().find("zmenil"), std::string::npos) << created.error().text();
  EXPECT_TRUE(store.files.empty());
}

}  // namespace
}  // namespace velloran
