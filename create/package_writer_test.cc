// The package writer with the planner on real source trees: archives of
// both modes restored byte for byte by the package reader, the exact size
// of one-package archives, size estimates and limits over random
// selections, the three source-change checks, the digests of split files,
// and the refusals that leave existing files alone.
#include "package/package_writer.h"

#include <sys/stat.h>

#include <random>

#include <gtest/gtest.h>

#include "base/format.h"
#include "testing/read_fault_storage_testing.h"
#include "create/source_plan.h"
#include "package/capped_writer.h"
#include "package/package_plan_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::MakeTree;
using testing_support::Pattern;
using testing_support::TreeEntry;
using testing_support::VariedTree;
using testing_support::TempDir;

// Runs the planner, the hashing of split files and the package writer over small source trees in
// temporary folders, and compares the written files with the plan and the sources. The usual path
// is MakeTree, Scan, PlanPackages, HashSplitSources for files cut in parts, then WritePackage;
// WriteArchive stands in where a whole archive is wanted. The order matters, because a part can
// only be written once the hashing has put its digests into the plan. A SourcePlan is used by
// planning, hashing and writing alike, so a test closes it only after its last use. The closing
// test needs no files and drives the size cap alone.
class WriterTest : public ::testing::Test {
 protected:
  SourcePlan Scan(const std::vector<std::string>& sources) {
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. After a
    // failed scan the test therefore goes on with an empty plan.
    auto plan = ScanSources(Context::Background(), sources, "", nullptr);
    EXPECT_TRUE(plan.has_value()) << plan.error().text();
    return plan ? std::move(*plan) : SourcePlan{};
  }
  std::string Src(const std::string& rel) { return tmp_.path() + "/src/" + rel; }
  std::string OutDir(const std::string& name) {
    std::filesystem::create_directories(tmp_ / name);
    return tmp_ / name;
  }
  TempDir tmp_;
};

TEST_F(WriterTest, ArchiveRoundTripsThroughThePackageReaderInBothModes) {
  MakeTree(tmp_.path() + "/src", VariedTree());
  SourcePlan sources = Scan({Src("koreň"), Src("samostatný.txt")});
  const testing_support::TreeContents expected = testing_support::SourceContents(sources);
  // Both limits must stay small enough to cut the large file of VariedTree into at least two
  // parts, or the count of chunk packages below fails.
  for (auto [isPrivate, limit] : {std::pair{false, int64_t{32768}}, std::pair{true, int64_t{100000}}}) {
    SCOPED_TRACE(isPrivate ? "PRIVATE" : "STANDARD");
    const std::string mode = isPrivate ? "private" : "standard";
    auto a = testing_support::WriteArchive(sources, isPrivate, limit, OutDir(mode));
    ASSERT_TRUE(a.has_value()) << a.error().text();

    // The large file is split over consecutive packages, each part alone.
    int64_t chunkPackages = 0;
    for (const PlannedPackage& p : a->plan) {
      for (const PlannedEntry& e : p.entries) {
        if (!e.part) continue;
        ++chunkPackages;
        EXPECT_EQ(p.entries.size(), 1u);
        // Each part carries the digest of the whole file, not only its own. Index 6 has to remain
        // the large file of VariedTree; reordering that tree breaks this check.
        EXPECT_EQ(e.part->fileSha256, ShaBytes(VariedTree()[6].data));
      }
    }
    EXPECT_GE(chunkPackages, 2);
    for (size_t k = 0; k < a->rows.size(); ++k) {
      EXPECT_LE(a->rows[k].sizeBytes, limit);
      // Package numbers count from 1, so row 0 must bear the name of package 1.
      EXPECT_EQ(a->rows[k].name, PackageFileName(static_cast<int64_t>(k + 1), isPrivate));
      // The row's digest covers the file as it lies on disc, which for a PRIVATE package means the
      // encrypted bytes.
      EXPECT_EQ(a->rows[k].sha256, ShaBytes(testing_support::ReadFile(a->paths[k])));
      struct stat st {};
      ASSERT_EQ(::stat(a->paths[k].c_str(), &st), 0);
      EXPECT_EQ(st.st_size, a->rows[k].sizeBytes);
      // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky,
      // so the package must be readable and writable by its owner and nothing more.
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    EXPECT_EQ(testing_support::RestoreArchive(*a, isPrivate, OutDir(mode + "-restored")), expected);
  }
  sources.Close();
}

TEST_F(WriterTest, OnePackageArchiveHasExactlyThePlannedSize) {
  struct Case {
    std::string name;
    std::vector<TreeEntry> tree;
  };
  const std::vector<Case> cases = {
      {"empty folder", {{"a", true}}},
      {"empty file", {{"a", true}, {"a/prázdny", false, ""}}},
      {"varied", VariedTree()},
  };
  for (const Case& c : cases) {
    for (bool isPrivate : {false, true}) {
      SCOPED_TRACE(c.name + (isPrivate ? " PRIVATE" : " STANDARD"));
      TempDir dir;
      MakeTree(dir.path(), c.tree);
      // Only the first entry of the tree is scanned, so a new case must begin with the folder that
      // holds what is to be packed.
      SourcePlan sources = Scan({dir / c.tree[0].path});
      // With a limit of 0 everything goes into one package, which the check of the plan's size
      // confirms. The package is written beside the scanned folder, not into it, so it cannot
      // become part of its own source.
      auto a = testing_support::WriteArchive(sources, isPrivate, 0, dir.path());
      ASSERT_TRUE(a.has_value()) << a.error().text();
      ASSERT_EQ(a->plan.size(), 1u);
      EXPECT_EQ(a->rows[0].sizeBytes, a->plan[0].ExactSingleSize(isPrivate).value());
      // The case is picked by its name, so renaming it in the table would silently drop these
      // checks. They show that an empty folder still yields a package with one directory entry.
      if (c.name == "empty folder") {
        auto m = ReadPackageFile(Context::Background(), a->paths[0], isPrivate ? testing_support::kPassword : "", a->job,
                                 a->rows[0], nullptr, nullptr);
        ASSERT_TRUE(m.has_value()) << m.error().text();
        ASSERT_EQ(m->entries.size(), 1u);
        EXPECT_EQ(m->entries[0].kind, kKindDirectory);
        EXPECT_EQ(m->entries[0].sha256, "");
      }
      sources.Close();
    }
  }
}

// Random selections: every package stays within its estimate and the
// limit, a lone package has its exact size, the plan is deterministic, and
// what was written restores to the sources.
TEST_F(WriterTest, RandomSelectionsStayWithinEstimateAndLimit) {
  // The fixed seed makes a failing round repeatable with the same standard library. Every pick
  // draws from this one generator, so adding or removing a pick changes all selections after it.
  std::mt19937 rng(20260301);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const std::vector<std::string> letters = {"a", "b", "č", "ď", "Ž", "ô", "x", "ľ", "_", "ň"};
  // Rounds 12, 25 and 38 are the PRIVATE ones, three of the 40.
  for (int round = 0; round < 40; ++round) {
    // Every PRIVATE package costs work factor 18 keys to write and read.
    const bool isPrivate = round % 13 == 12;
    SCOPED_TRACE(Sprintf("round %d %s", round, isPrivate ? "PRIVATE" : "STANDARD"));
    TempDir dir;
    std::vector<TreeEntry> tree = {{"v", true, "", 1700000000 + round}};
    // Zero is a wanted outcome: the selection is then the folder v alone.
    const int n = pick(0, isPrivate ? 4 : 9);
    for (int i = 0; i < n; ++i) {
      std::string name;
      // About one name in four may reach 140 letters, many of them two bytes long in UTF-8. Such
      // names can outgrow the 100-byte name field of a tar header, so long paths are exercised as
      // well as short ones.
      const int len = pick(1, pick(0, 3) == 0 ? 140 : 12);
      for (int j = 0; j < len; ++j) name += letters[static_cast<size_t>(pick(0, 9))];
      // The index keeps names unique within a round. The random letters include neither a hyphen
      // nor a digit, so two equal random names still differ after it.
      name += Sprintf("-%d", i);
      if (pick(0, 4) == 0) {
        tree.push_back({"v/" + name, true, "", 1600000000 + i});
      } else {
        // About a quarter of the files may be large, the rest hold at most 4000 bytes. With limits
        // from 16384 to 70000 this mixes packages of many small files with files that have to be
        // cut.
        const int size = pick(0, 3) == 0 ? pick(0, isPrivate ? 90000 : 60000) : pick(0, 4000);
        // The seed differs for every file of the test, since i stays below 9 and rounds are 31
        // apart. About one file in seven gets a time before 1970, such as -1002 for i = 2, to
        // cover negative times.
        tree.push_back({"v/" + name, false, Pattern(static_cast<size_t>(size), static_cast<uint32_t>(round * 31 + i)),
                        pick(0, 6) == 0 ? -1000 - i : 1700000000 + i});
      }
    }
    MakeTree(dir.path(), tree);
    SourcePlan sources = Scan({dir / "v"});
    const int64_t limit = pick(16384, 70000);
    const std::string out = dir / "out", restored = dir / "restored";
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(restored);
    auto a = testing_support::WriteArchive(sources, isPrivate, limit, out);
    ASSERT_TRUE(a.has_value()) << a.error().text();
    for (size_t k = 0; k < a->plan.size(); ++k) {
      const PlannedPackage& p = a->plan[k];
      // The estimate is an upper bound and not the size itself, so a package may be smaller. The
      // planner relies on it to keep within the limit, which is checked separately.
      EXPECT_LE(a->rows[k].sizeBytes, EstimatePackageSize(p.tarBytes, p.metadataBytes, isPrivate)) << k;
      EXPECT_LE(a->rows[k].sizeBytes, limit) << k;
    }
    if (a->plan.size() == 1) {
      EXPECT_EQ(a->rows[0].sizeBytes, a->plan[0].ExactSingleSize(isPrivate).value());
    }

    // The second plan comes from the same open sources but is never hashed, so it shows what
    // planning alone decides.
    auto again = PlanPackages(Context::Background(), sources, isPrivate, limit);
    ASSERT_TRUE(again.has_value());
    ASSERT_EQ(again->size(), a->plan.size());
    for (size_t k = 0; k < a->plan.size(); ++k) {
      const PlannedPackage &x = a->plan[k], &y = (*again)[k];
      EXPECT_EQ(x.tarBytes, y.tarBytes);
      EXPECT_EQ(x.metadataBytes, y.metadataBytes);
      ASSERT_EQ(x.entries.size(), y.entries.size());
      for (size_t i = 0; i < x.entries.size(); ++i) {
        ContentEntry hashed = x.entries[i].Content(sources);
        // Writing the archive filled the digests of the first plan's parts, while the fresh plan
        // still holds placeholders. They are put back in this copy so that the comparison covers
        // everything else; the plan itself is not altered.
        if (hashed.kind == kKindChunk) hashed.sha256 = hashed.fileSha256 = kDigestPlaceholder;
        EXPECT_EQ(hashed, y.entries[i].Content(sources));
        EXPECT_EQ(x.entries[i].source, y.entries[i].source);
        EXPECT_EQ(x.entries[i].Header(sources).name, y.entries[i].Header(sources).name);
        EXPECT_EQ(x.entries[i].Header(sources).size, y.entries[i].Header(sources).size);
        EXPECT_EQ(x.entries[i].Header(sources).mtime, y.entries[i].Header(sources).mtime);
        EXPECT_EQ(x.entries[i].Header(sources).directory, y.entries[i].Header(sources).directory);
      }
    }
    EXPECT_EQ(testing_support::RestoreArchive(*a, isPrivate, restored, false), testing_support::SourceContents(sources));
    sources.Close();
  }
}

// A file whose own entry does not fit a package (its long non-ASCII name
// needs a pax header) while one part of its full size would: it is cut in
// two parts that the reader accepts.
TEST_F(WriterTest, FileWhoseNameOnlyFitsInPartsIsRestored) {
  std::string component;
  // Each ž takes two bytes, so a component has 250 bytes, just under the usual limit of 255 for
  // one file name.
  for (int i = 0; i < 125; ++i) component += "ž";
  std::vector<TreeEntry> tree;
  std::string path;
  // Eleven components and ten slashes make a path of 2760 bytes. Every level is listed as a folder
  // of its own, parents before children.
  for (int i = 0; i < 11; ++i) {
    path += (i ? "/" : "") + component;
    tree.push_back({path, true, ""});
  }
  // At 5001 bytes the content is far below the limit of 16384, so it is the long name and not the
  // size that forces the cut.
  tree.push_back({path + "/f.bin", false, Pattern(5001)});
  MakeTree(tmp_.path() + "/src", tree);
  SourcePlan sources = Scan({Src(component)});
  auto a = testing_support::WriteArchive(sources, false, 16384, OutDir("out"));
  ASSERT_TRUE(a.has_value()) << a.error().text();
  // The file lies deepest in the tree, so its final part is expected in the last package. The
  // check for a part comes before its fields are read, as a whole file has none.
  const PlannedEntry& last = a->plan.back().entries[0];
  ASSERT_NE(last.part, nullptr);
  EXPECT_EQ(last.part->kind, kKindChunk);
  EXPECT_EQ(last.part->parts, 2);
  EXPECT_EQ(testing_support::RestoreArchive(*a, false, OutDir("restored")), testing_support::SourceContents(sources));
  sources.Close();
}

// Changes the file at `path` after the scan.
struct Mutation {
  std::string name;
  // A plain function pointer accepts only lambdas without captures, so a mutation has to work from
  // the path alone.
  void (*apply)(const std::string& path);
};

// Sets the access and the modification time alike, down to the nanosecond. A failed assertion
// leaves only this helper and not the calling test.
void SetTime(const std::string& path, int64_t sec, int64_t nsec) {
  const timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(WriterTest, SourceChangedAfterTheScanIsRefused) {
  const std::vector<Mutation> mutations = {
      {"size", [](const std::string& p) {
         struct stat st {};
         ::stat(p.c_str(), &st);
         // The content grows from 5 to 6 bytes and the old modification time is put back, so the
         // time cannot give the change away.
         testing_support::WriteFile(p, "obsah!");
         SetTime(p, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
       }},
      {"time", [](const std::string& p) { SetTime(p, 1700000999, 0); }},
      {"replaced by a copy", [](const std::string& p) {
         struct stat st {};
         ::stat(p.c_str(), &st);
         // The copy has the same bytes, size and modification time. Both files exist until the
         // rename, so they have different inodes, and the identity of the file is what must be
         // noticed.
         testing_support::WriteFile(p + ".new", testing_support::ReadFile(p));
         SetTime(p + ".new", st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
         std::filesystem::rename(p + ".new", p);
       }},
  };
  for (const Mutation& m : mutations) {
    SCOPED_TRACE(m.name);
    TempDir dir;
    MakeTree(dir.path(), {{"d", true}, {"d/súbor.txt", false, "obsah"}});
    SourcePlan sources = Scan({dir / "d"});
    auto plan = PlanPackages(Context::Background(), sources, false, 0);
    ASSERT_TRUE(plan.has_value());
    // The change comes after both the scan and the plan, so the refusal has to come from
    // WritePackage.
    m.apply(dir / "d/súbor.txt");
    auto info = WritePackage(Context::Background(), sources, (*plan)[0], kMaxPackageBytes,
                             testing_support::ManifestFor(1, 1, false), dir / "p.tar", testing_support::Options(false));
    ASSERT_FALSE(info.has_value());
    // The message names the item by its path within the selection, not by its full path on disc.
    EXPECT_EQ(info.error().text(), "Zdroj sa zmenil: \"d/súbor.txt\"");
    sources.Close();
  }
}

TEST_F(WriterTest, SplitFileChangedBehindRestoredSizeAndTimeIsRefused) {
  const std::string data = Pattern(60000);
  MakeTree(tmp_.path() + "/src", {{"d", true}, {"d/veľký.bin", false, data}});
  SourcePlan sources = Scan({Src("d")});
  const Context ctx = Context::Background();
  auto plan = PlanPackages(ctx, sources, false, 16384);
  ASSERT_TRUE(plan.has_value());
  // The digests have to be taken before the file is altered below; hashed afterwards, the changed
  // bytes would count as the right ones.
  ASSERT_TRUE(HashSplitSources(ctx, sources, *plan, nullptr).has_value());
  ASSERT_GE(plan->size(), 3u);
  const PlannedPackage& last = plan->back();
  ASSERT_NE(last.entries[0].part, nullptr);

  // One byte of the last part flipped; size and time put back.
  std::string changed = data;
  // The last byte belongs to the last part alone, so the earlier parts still match their digests.
  changed[changed.size() - 1] ^= 1;
  testing_support::WriteFile(Src("d/veľký.bin"), changed);
  // This must be exactly the time the file had at the scan. Any other value would trip the time
  // check, and the unchanged part could not be written either.
  SetTime(Src("d/veľký.bin"), 1700000000, 123456789);
  const std::string out = OutDir("out");
  const int64_t count = static_cast<int64_t>(plan->size());
  // The first part is unchanged and still written.
  ASSERT_TRUE(WritePackage(ctx, sources, (*plan)[1], 16384, testing_support::ManifestFor(2, count, false),
                           out + "/first.tar", testing_support::Options(false))
                  .has_value());
  auto info = WritePackage(ctx, sources, last, 16384, testing_support::ManifestFor(count, count, false), out + "/last.tar",
                           testing_support::Options(false));
  ASSERT_FALSE(info.has_value());
  // Size and time match again, so only the digest of the part can reveal the change, and the
  // message differs from the one for a changed size or time.
  EXPECT_EQ(info.error().text(), "Veľký súbor sa počas archivácie zmenil: \"d/veľký.bin\"");

  // Without the digests of HashSplitSources no part is ever written.
  auto unhashed = PlanPackages(ctx, sources, false, 16384);
  ASSERT_TRUE(unhashed.has_value());
  // The same part was written above from the same bytes, and the output name is new, so the lack
  // of digests is all that can cause the refusal.
  EXPECT_FALSE(WritePackage(ctx, sources, (*unhashed)[1], 16384, testing_support::ManifestFor(2, count, false),
                            out + "/unhashed.tar", testing_support::Options(false))
                   .has_value());
  sources.Close();
}

// A bit read wrongly while a split file is hashed or a whole file is packed
// makes the bytes differ from what the source digest read: both are refused,
// naming the file.
TEST_F(WriterTest, BytesReadOtherwiseThanByTheSourceDigestAreRefused) {
  MakeTree(tmp_.path() + "/src", {{"d", true}, {"d/malý.txt", false, "obsah"}, {"d/veľký.bin", false, Pattern(60000)}});
  SourcePlan sources = Scan({Src("d")});
  const Context ctx = Context::Background();
  // These digests are the reference for the rest of the test: hashing and packing receive them and
  // compare what they read themselves.
  auto digest = SourceContentDigest(ctx, SystemStorage(), sources, nullptr, nullptr);
  ASSERT_THAT(digest, IsOk());
  auto plan = PlanPackages(ctx, sources, false, 16384);
  ASSERT_TRUE(plan.has_value());

  ReadFaultStorage flip;
  flip.Arm(ReadFaultStorage::Fault::kFlipBit, 1);
  auto hashed = HashSplitSources(ctx, flip, sources, &digest->files, *plan, nullptr);
  ASSERT_FALSE(hashed);
  ASSERT_NE(AsError<SourceContentMismatch>(hashed.error()), nullptr) << hashed.error().text();
  EXPECT_EQ(AsError<SourceContentMismatch>(hashed.error())->path, "d/veľký.bin");
  // The refused attempt must leave the plan usable, so the same plan is hashed again, this time
  // through the real storage.
  ASSERT_TRUE(HashSplitSources(ctx, SystemStorage(), sources, &digest->files, *plan, nullptr));

  // Looks for the first package that ends in a whole file. The large file exists only as parts, so
  // this is the package with the small one.
  size_t k = 0;
  while (k < plan->size() && (*plan)[k].entries.back().Content(sources).kind != kKindFile) ++k;
  ASSERT_LT(k, plan->size());
  const int64_t count = static_cast<int64_t>(plan->size());
  // A refused write can leave its file behind, and an existing path is refused in turn, so the
  // second attempt below needs another name.
  const std::string out = OutDir("out");
  flip.Arm(ReadFaultStorage::Fault::kFlipBit, 1);
  auto info = WritePackage(ctx, flip, sources, &digest->files, (*plan)[k], 16384,
                           testing_support::ManifestFor(static_cast<int64_t>(k) + 1, count, false), out + "/p.tar",
                           testing_support::Options(false));
  ASSERT_FALSE(info);
  ASSERT_NE(AsError<SourceContentMismatch>(info.error()), nullptr) << info.error().text();
  EXPECT_EQ(AsError<SourceContentMismatch>(info.error())->path, "d/malý.txt");
  // Read faithfully, the same package is written.
  EXPECT_TRUE(WritePackage(ctx, SystemStorage(), sources, &digest->files, (*plan)[k], 16384,
                           testing_support::ManifestFor(static_cast<int64_t>(k) + 1, count, false), out + "/q.tar",
                           testing_support::Options(false)));
  sources.Close();
}

TEST_F(WriterTest, HashSplitSourcesReportsProgressAndNoticesChangesWhileReading) {
  const std::string data = Pattern(3 << 20);
  MakeTree(tmp_.path() + "/src", {{"d", true}, {"d/a.bin", false, data}, {"d/malý", false, "x"}});
  SourcePlan sources = Scan({Src("d")});
  const Context ctx = Context::Background();
  // The file has 3 MiB and a package at most 1 MiB including its tar headers and metadata, so at
  // least four parts are needed.
  auto plan = PlanPackages(ctx, sources, false, 1 << 20);
  ASSERT_TRUE(plan.has_value());
  std::vector<ProgressEvent> events;
  ASSERT_TRUE(HashSplitSources(ctx, sources, *plan, [&](const ProgressEvent& e) { events.push_back(e); }).has_value());
  ASSERT_FALSE(events.empty());
  // Only split files count towards the progress: the total is 3145728 bytes, without the one byte
  // of the small file.
  EXPECT_EQ(events.back().done, static_cast<int64_t>(data.size()));
  for (const ProgressEvent& e : events) {
    EXPECT_EQ(e.activity, "Kontrolujem veľké súbory");
    EXPECT_EQ(e.path, "d/a.bin");
    EXPECT_EQ(e.total, static_cast<int64_t>(data.size()));
  }
  // Adds up the sizes in plan order. Each part has to begin where the one before ended, so a gap,
  // an overlap or a swapped pair shows at once, and the final sum has to be the file size.
  int64_t offset = 0;
  for (const PlannedPackage& p : *plan) {
    for (const PlannedEntry& e : p.entries) {
      if (!e.part) continue;
      EXPECT_EQ(e.part->offset, offset);
      EXPECT_EQ(e.part->sha256, ShaBytes(data.substr(static_cast<size_t>(offset),
                                                          static_cast<size_t>(e.part->sizeBytes))));
      EXPECT_EQ(e.part->fileSha256, ShaBytes(data));
      offset += e.part->sizeBytes;
    }
  }
  EXPECT_EQ(offset, static_cast<int64_t>(data.size()));

  // The first plan already has its digests, so the two failing runs below get one that was not
  // hashed.
  auto fresh = PlanPackages(ctx, sources, false, 1 << 20);
  ASSERT_TRUE(fresh.has_value());
  // Cancellation stops the reading.
  const Context canceled = Context::New();
  canceled.Cancel();
  auto stopped = HashSplitSources(canceled, sources, *fresh, nullptr);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(IsError(stopped.error(), OperationCanceled())) << stopped.error().text();

  // The file is touched while it is being read.
  bool touched = false;
  // The first progress report changes the time, which places the change between the start and the
  // end of the reading. The flag keeps later reports from setting it again.
  auto st = HashSplitSources(ctx, sources, *fresh, [&](const ProgressEvent&) {
    if (!touched) SetTime(Src("d/a.bin"), 1700000555, 0);
    touched = true;
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "Veľký zdrojový súbor sa počas kontroly zmenil");

  sources.Close();
}

TEST_F(WriterTest, RefusalsLeaveExistingFilesAndWriteNoTarData) {
  MakeTree(tmp_.path() + "/src", {{"d", true}, {"d/a.txt", false, Pattern(40000)}});
  SourcePlan sources = Scan({Src("d")});
  const Context ctx = Context::Background();
  // One package holds everything, and each case below writes this same package to a path of its
  // own, so no case meets a file left by another.
  auto plan = PlanPackages(ctx, sources, false, 0);
  ASSERT_TRUE(plan.has_value());
  const std::string out = OutDir("out");

  // An existing file at the package path is not touched.
  testing_support::WriteFile(out + "/existing.tar", "keep me");
  auto existing = WritePackage(ctx, sources, (*plan)[0], kMaxPackageBytes, testing_support::ManifestFor(1, 1, false),
                               out + "/existing.tar", testing_support::Options(false));
  ASSERT_FALSE(existing.has_value());
  const PathError* pe = AsError<PathError>(existing.error());
  ASSERT_NE(pe, nullptr) << existing.error().text();
  // The error keeps its errno, so a caller can tell an existing file from other failures without
  // reading the text.
  EXPECT_EQ(pe->errnum, EEXIST);
  EXPECT_EQ(testing_support::ReadFile(out + "/existing.tar"), "keep me");

  // PRIVATE without a password: the file exists and is empty.
  auto nopass = WritePackage(ctx, sources, (*plan)[0], kMaxPackageBytes, testing_support::ManifestFor(1, 1, true),
                             out + "/nopass.tar.age", testing_support::Options(true, ""));
  ASSERT_FALSE(nopass.has_value());
  EXPECT_EQ(nopass.error().text(), "passphrase can't be empty");
  EXPECT_EQ(std::filesystem::file_size(out + "/nopass.tar.age"), 0u);

  // A limit below the package's size fails on the first write that would
  // cross it; nothing beyond the limit reaches the file.
  const int64_t small = 20000;
  // The content alone has 40000 bytes, so a limit of 20000 is certain to be crossed.
  auto capped = WritePackage(ctx, sources, (*plan)[0], small, testing_support::ManifestFor(1, 1, false),
                             out + "/capped.tar", testing_support::Options(false));
  ASSERT_FALSE(capped.has_value());
  EXPECT_EQ(capped.error().text(), kPackageTooLargeMessage);
  // The file may end short of the limit, because the write that would cross it is refused whole
  // and not cut to fit.
  EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(out + "/capped.tar")), small);

  // A canceled operation writes no member.
  const Context canceled = Context::New();
  canceled.Cancel();
  auto stopped = WritePackage(canceled, sources, (*plan)[0], kMaxPackageBytes, testing_support::ManifestFor(1, 1, false),
                              out + "/canceled.tar", testing_support::Options(false));
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(IsError(stopped.error(), OperationCanceled()));
  sources.Close();
}

// Accepts every write and keeps only the number of bytes, which shows how much the cap let
// through.
class CountingWriter final : public Writer {
 public:
  Status Write(ConstByteSpan data) override {
    bytes += data.size();
    return Ok();
  }
  size_t bytes = 0;
};

TEST(CappedWriterTest, PassesWritesUpToTheLimitAndRefusesTheOneBeyond) {
  struct Case {
    std::vector<size_t> writes;
    size_t passed;  // bytes that reach the next writer
    bool ok;
  };
  // The limit is 100 and may be reached exactly. After 60 bytes a write of 41 would make 101, so
  // none of it passes and the count stays at 60. An empty write is still accepted once the limit
  // is reached.
  const std::vector<Case> cases = {
      {{100}, 100, true},
      {{60, 40}, 100, true},
      {{60, 41}, 60, false},
      {{101}, 0, false},
      {{0, 100, 0}, 100, true},
  };
  for (const Case& c : cases) {
    CountingWriter next;
    CappedWriter capped(next, 100);
    Status last = Ok();
    // Has to be at least as long as the largest single write in the table, now 101 bytes.
    std::vector<uint8_t> buf(200);
    for (size_t n : c.writes) {
      last = capped.Write(ConstByteSpan(buf.data(), n));
      // Stops at the first refusal, so last holds that error for the checks below.
      if (!last) break;
    }
    EXPECT_EQ(last.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(last.error().text(), kPackageTooLargeMessage);
    }
    EXPECT_EQ(next.bytes, c.passed);
    // A refused write must not be counted, so Count always agrees with what the next writer
    // received.
    EXPECT_EQ(capped.Count(), static_cast<int64_t>(c.passed));
  }
}

}  // namespace
}  // namespace velloran
