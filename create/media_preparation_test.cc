// Tests of the disc assignment and the media preparation: the layout of
// every disc folder of every set checked with the real sha256sum, moved
// (not copied) packages, the refusals that come before any disc folder, the
// capacity check of a finished disc, durability of every change, and a
// failure at any single change of the file system.
#include "create/media_preparation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "create/creation_export.h"
#include "create/disc_readme.h"
#include "create/media_testing.h"
#include "format/json_strict.h"
#include "verify/medium_identity.h"
#include "verify/prewrite_reference.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using mediatest::FillerJob;
using mediatest::StorageOp;
using testing_support::ReadFile;
using testing_support::TempDir;

// Runs the disc assignment on bare manifests, and the whole preparation on small generated jobs in
// a temporary folder, then reads the resulting files back. A job is laid out under ARCHIV first,
// and its manifest and options then give a test capacity so small that packages of a few kilobytes
// spread over several discs. That order matters, because the capacity is computed from both.
// PrepareMedia then works through the real storage or through a test storage that records changes
// and can make one fail. The refusal text is spelled out again here, so that a changed wording in
// the code fails a test.
constexpr char kTooManyMediaText[] =
    "Príprava prekračuje limit 64 médií na zákazku vrátane všetkých sád. Zvoľte väčšiu kapacitu média alebo sa "
    "dohodnite s KAVERO, s.r.o.";

// Quotes a path for the shell. A single quote inside it closes the string, adds an escaped quote
// and opens the string again: a'b becomes 'a'\''b'.
std::string Q(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Does not follow links, so a symbolic link standing in for a file would show its own inode and
// mode. A failed query marks the test as failed but lets it go on with a zeroed result.
struct stat Lstat(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The names directly inside a folder, without descending. As a set they compare regardless of
// listing order, and comparing for equality also catches files that should not be there.
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Each test gets its own fixture object, so a test may overwrite a distribution file without
// disturbing the others.
class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp_ / "dist");
    programs_ = mediatest::WriteDistribution(tmp_ / "dist");
  }

  // With a test capacity of 0 the real DVD capacity applies. Tests that need a small one set it
  // afterwards, since CapacityFor needs these options first.
  CreationOptions Options(int64_t sets, int64_t testCapacity = 0) const {
    CreationOptions o;
    o.medium = "dvd";
    o.sets = sets;
    o.programs = programs_;
    o.testCapacity = testCapacity;
    return o;
  }

  // A test capacity whose usable space takes the overhead and `room` bytes
  // of packages per disc.
  static int64_t CapacityFor(const JobManifest& m, const CreationOptions& o, int64_t room) {
    // Stats the distribution files, so they must exist by now. The result does not depend on the
    // test capacity, which can therefore still be unset.
    const int64_t overhead = DiscOverhead(m, o).value();
    // A hundredth of a test capacity is reserve, so the wanted space is scaled up by 100/99. For
    // overhead + room = 1,100,000 this gives 1,111,112, the reserve is 11,111 and 1,100,001 stay
    // usable: one byte more than asked. Repair data is not allowed for.
    return (overhead + room) * 100 / 99 + 1;
  }

  TempDir tmp_;
  std::vector<ProgramAsset> programs_;
};

TEST(MediaSpace, KnownKindsTestCapacityAndUnknownKind) {
  struct Case {
    std::string medium;
    int64_t capacity, reserve;
  };
  for (const Case& c : {Case{"dvd", 4'700'000'000, 67'108'864}, Case{"bd25", 25'000'000'000, 250'000'000},
                        Case{"bd100", 100'000'000'000, 1'000'000'000}}) {
    auto space = MediaSpace(c.medium);
    ASSERT_TRUE(space) << c.medium;
    EXPECT_EQ(space->capacity, c.capacity) << c.medium;
    EXPECT_EQ(space->reserve, c.reserve) << c.medium;
  }
  for (const char* unknown : {"cd", "DVD", "folder", ""}) {
    auto space = MediaSpace(unknown);
    ASSERT_FALSE(space) << unknown;
    EXPECT_EQ(space.error().text(), "Neznámy druh média");
  }
  CreationOptions o;
  o.medium = "bd25";
  // The reserve has to shrink with the capacity: the 250,000,000 bytes of a real bd25 would leave
  // less than nothing of 1,000,000.
  o.testCapacity = 1'000'000;
  auto test = JobMediaSpace(o);
  ASSERT_TRUE(test);
  EXPECT_EQ(test->capacity, 1'000'000);
  EXPECT_EQ(test->reserve, 10'000);
  // The kind is looked up before the test capacity replaces its numbers, so a test capacity does
  // not make an unknown kind acceptable.
  o.medium = "cd";
  EXPECT_FALSE(JobMediaSpace(o));
}

// AssignDiscs reads only the sizes, so the packages have no files and their texts stay empty. Disc
// 0 means not yet assigned.
JobManifest SizedManifest(const std::vector<int64_t>& sizes) {
  JobManifest m;
  for (size_t i = 0; i < sizes.size(); ++i) {
    m.packages.push_back(PackageInfo{static_cast<int64_t>(i) + 1, "", sizes[i], "", 0});
  }
  return m;
}

// Listed in package order, so that one comparison shows both the chosen discs and that the
// packages were not reordered.
std::vector<int64_t> DiscsOf(const JobManifest& m) {
  std::vector<int64_t> discs;
  for (const PackageInfo& p : m.packages) discs.push_back(p.disc);
  return discs;
}

TEST(AssignDiscs, NextFitInPackageOrder) {
  // A disc has 4,700,000,000 - 67,108,864 - 80,000,000 = 4,552,891,136 bytes for packages. Three
  // of 1.5 GB (4.5 GB) therefore share a disc and the fourth opens the next. The repair share
  // keeps its default of 0.
  const int64_t dvd = 4'700'000'000, reserve = 67'108'864, overhead = 80'000'000;
  struct Case {
    std::string name;
    std::vector<int64_t> sizes;
    int64_t capacity;
    std::vector<int64_t> discs;
  };
  const Case cases[] = {
      // Two together exceed the usable 4,632,891,136 bytes.
      {"three 2.4 GB packages", {2'400'000'000, 2'400'000'000, 2'400'000'000}, dvd, {1, 2, 3}},
      // First-fit would put the third package back on disc 1.
      {"never back to an earlier disc", {3'000'000'000, 2'000'000'000, 1'000'000'000}, dvd, {1, 2, 2}},
      {"consecutive fill", {1'500'000'000, 1'500'000'000, 1'500'000'000, 1'500'000'000}, dvd, {1, 1, 1, 2}},
      {"no capacity limit", {4'000'000'000, 4'000'000'000}, 0, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobManifest m = SizedManifest(c.sizes);
    // A row left from an earlier assignment. New rows are numbered from the current row count, so
    // if it were not cleared the first new disc would be number 2.
    m.discs.push_back(DiscInfo{9, "old", "bd100", 1, 0, "prepared"});  // replaced
    ASSERT_TRUE(AssignDiscs(m, "dvd", c.capacity, c.capacity > 0 ? reserve : 0, overhead));
    EXPECT_EQ(DiscsOf(m), c.discs);
    // Disc numbers run from 1 without gaps, so the highest expected number is also the number of
    // rows.
    const int64_t count = *std::max_element(c.discs.begin(), c.discs.end());
    ASSERT_EQ(static_cast<int64_t>(m.discs.size()), count);
    for (int64_t d = 1; d <= count; ++d) {
      EXPECT_EQ(m.discs[d - 1],
                (DiscInfo{d, DiscLabel(d), "dvd", c.capacity, c.capacity > 0 ? reserve : 0, "prepared"}));
    }
  }
  // The second package is one byte too big even for an empty disc. The first one fits, so the
  // refusal comes after a row was already made.
  JobManifest big = SizedManifest({1'000'000, dvd - reserve - overhead + 1});
  auto r = AssignDiscs(big, "dvd", dvd, reserve, overhead);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Balík a programy sa nezmestia na zvolené médium");
  // The limit is inclusive: 4,552,891,136 bytes fill the disc to the last usable byte.
  JobManifest exact = SizedManifest({dvd - reserve - overhead});
  EXPECT_TRUE(AssignDiscs(exact, "dvd", dvd, reserve, overhead));
}

TEST_F(MediaTest, TwoSetsOfThreeDiscsAreCompleteAndPassSha256sum) {
  const std::string out = tmp_ / "out";
  JobManifest m = FillerJob(out, {5000, 6000, 7000}, false);
  CreationOptions o = Options(2);
  // With room for 9000 bytes each package fits alone, but neither 5000 + 6000 nor 6000 + 7000 fit
  // together, which gives three discs.
  o.testCapacity = CapacityFor(m, o, 9000);
  o.productLabel = "Archív účtovníctva";
  std::map<std::string, ino_t> inodes;
  // Taken before the preparation: a rename keeps the inode, while a copy beside the original would
  // get a new one.
  for (const PackageInfo& p : m.packages) inodes[p.name] = Lstat(out + "/ARCHIV/" + p.name).st_ino;

  mediatest::TestStorage storage;
  std::vector<std::string> activities;
  auto progress = [&](const ProgressEvent& e) { activities.push_back(e.activity); };
  auto r = PrepareMedia(Context::Background(), storage, out, m, progress, o);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(storage.FirstNotDurable(), "");
  EXPECT_EQ(DiscsOf(m), (std::vector<int64_t>{1, 2, 3}));
  // At least three entries are needed before the range below is taken. Later ones are not
  // compared, because the pre-write reference receives the same progress function.
  ASSERT_GE(activities.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(activities.begin(), activities.begin() + 3),
            (std::vector<std::string>{"Pripravujem disk 1/3", "Pripravujem disk 2/3", "Pripravujem disk 3/3"}));

  // ARCHIV is absent because it is removed once its packages have moved to the discs.
  EXPECT_EQ(Entries(out), (std::set<std::string>{"disk01", "disk02", "disk03", "sada02", "manifest.json",
                                                  "README.txt", "predzapisova-referencia.json",
                                                  "vysledok-pripravy.json"}));
  const std::string manifestText = ReadFile(out + "/manifest.json");
  const std::string readme = ReadFile(out + "/README.txt");
  EXPECT_EQ(readme, DiscReadme(m));
  // PrepareMedia completes the caller's manifest in place, so the saved one must equal it with the
  // disc rows and each package's disc filled in.
  EXPECT_EQ(JsonStrict<JobManifest>(manifestText).value(), m);

  auto ref = LoadReference(out + "/predzapisova-referencia.json");
  ASSERT_THAT(ref, IsOk());
  ASSERT_EQ(ref->reference.media.size(), 6u);
  // The names in byte order, upper case before lower. The first entry is replaced for each disc,
  // as each holds a different package.
  const std::vector<std::string> expectedFiles = {
      "ARCHIV/" + m.packages[0].name, "LICENSES/age.txt", "PROGRAM/VELLORAN-Linux.run",
      "PROGRAM/VELLORAN-Windows.exe", "README.txt",       "SHA256SUMS.txt",
      "TOOLS/age-linux",              "manifest.json",    "medium.json"};
  for (int64_t set = 1; set <= 2; ++set) {
    // Each disc holds exactly one package here, so going through the packages visits each disc of
    // the set once.
    for (const PackageInfo& p : m.packages) {
      const std::string disc = PreparedDiscDir(out, m, set, p.disc).value();
      SCOPED_TRACE(disc);
      // The list's paths are relative to the disc folder, hence the cd. With --strict a malformed
      // line fails the run instead of only giving a warning.
      EXPECT_EQ(std::system(("cd " + Q(disc) + " && sha256sum --strict --quiet -c SHA256SUMS.txt").c_str()), 0);
      EXPECT_EQ(ReadFile(disc + "/manifest.json"), manifestText);
      EXPECT_EQ(ReadFile(disc + "/README.txt"), readme);
      EXPECT_EQ(Entries(disc + "/ARCHIV"), std::set<std::string>{p.name});
      // The checksum list: ARCHIV first, then the upper-case folders and
      // README.txt, the lower-case files last, never itself.
      std::vector<std::string> listed;
      std::string sums = ReadFile(disc + "/SHA256SUMS.txt");
      for (size_t pos = 0; pos < sums.size();) {
        size_t end = sums.find('\n', pos);
        // A name starts after 64 hex digits and two separator characters, at offset 66.
        listed.push_back(sums.substr(pos + 66, end - pos - 66));
        pos = end + 1;
      }
      std::vector<std::string> expected = expectedFiles;
      expected[0] = "ARCHIV/" + p.name;
      expected.erase(std::find(expected.begin(), expected.end(), "SHA256SUMS.txt"));
      EXPECT_EQ(listed, expected);
      // Set 1 holds the very package files of the output folder.
      const struct stat pkg = Lstat(disc + "/ARCHIV/" + p.name);
      // Further sets hold copies, so the inode is compared for set 1 only.
      if (set == 1) {
        EXPECT_EQ(pkg.st_ino, inodes[p.name]);
      }
      EXPECT_EQ(pkg.st_mode & 07777, 0600u);
      for (const char* folder : {"", "/ARCHIV", "/PROGRAM", "/TOOLS", "/LICENSES"}) {
        EXPECT_EQ(Lstat(disc + folder).st_mode & 07777, 0700u) << folder;
      }
      for (const auto& [name, content] : mediatest::DistributionFiles()) {
        EXPECT_EQ(ReadFile(disc + "/" + name), content);
        // The Windows program counts as an ordinary file with mode 0600; only the .run file and
        // age-linux get the execute bit.
        const bool executable = name.ends_with(".run") || name.ends_with("age-linux");
        EXPECT_EQ(Lstat(disc + "/" + name).st_mode & 07777, executable ? 0700u : 0600u) << name;
      }
      for (const char* file : {"/README.txt", "/manifest.json", "/medium.json", "/SHA256SUMS.txt"}) {
        EXPECT_EQ(Lstat(disc + file).st_mode & 07777, 0600u) << file;
      }
      auto identity = JsonStrict<MediumIdentity>(ReadFile(disc + "/medium.json"));
      ASSERT_TRUE(identity);
      EXPECT_EQ(identity->set, set);
      EXPECT_EQ(identity->disc, p.disc);
      EXPECT_EQ(identity->referenceId, ref->reference.id);
      EXPECT_EQ(identity->productLabel, "Archív účtovníctva");
      // The reference lists its media set by set, three discs each: set 2, disc 2 is at (2 - 1) ×
      // 3 + 2 - 1 = 4.
      const ReferenceMedium& medium = ref->reference.media[static_cast<size_t>((set - 1) * 3 + p.disc - 1)];
      EXPECT_EQ(medium.identity, *identity);
    }
  }

  auto exported = JsonStrict<WebArchiveResult>(ReadFile(out + "/vysledok-pripravy.json"));
  ASSERT_THAT(exported, IsOk());
  // Sizes are exported as decimal strings and count the packages only: 5000 + 6000 + 7000. Entry 4
  // is again set 2, disc 2, with the 6000-byte package.
  EXPECT_EQ(exported->archive.sizeBytes, "18000");
  ASSERT_EQ(exported->discs.size(), 6u);
  EXPECT_EQ(exported->discs[4].set, 2);
  EXPECT_EQ(exported->discs[4].part, 2);
  EXPECT_EQ(exported->discs[4].bytes, "6000");
}

TEST_F(MediaTest, RefusalsComeBeforeAnyDiscFolder) {
  struct Case {
    std::string name;
    std::vector<int64_t> sizes;
    std::function<void(JobManifest&, CreationOptions&)> change;
    std::string error;  // empty: a file-system error
  };
  // A room of 8990 gives 8991 usable bytes, too few for a package of 9000. In the third case two
  // packages of 1024 exceed the room of 1500, so 33 packages need 33 discs, and two sets make 66
  // media against the limit of 64.
  const std::vector<Case> cases = {
      {"package bigger than the usable space minus the overhead", {2000, 9000},
       [](JobManifest& m, CreationOptions& o) { o.testCapacity = CapacityFor(m, o, 8990); },
       "Balík a programy sa nezmestia na zvolené médium"},
      {"unknown medium", {2000}, [](JobManifest&, CreationOptions& o) { o.medium = "cd"; }, "Neznámy druh média"},
      {"two sets of 33 discs", std::vector<int64_t>(33, 1024),
       [](JobManifest& m, CreationOptions& o) { o.testCapacity = CapacityFor(m, o, 1500); }, kTooManyMediaText},
      {"file count beyond the contract", {2000},
       [](JobManifest& m, CreationOptions&) { m.originalFileCount = 1'000'000'000; },
       "Objem alebo počet súborov prekračuje kontrakt webu"},
      {"missing distribution file", {2000},
       [](JobManifest&, CreationOptions& o) { o.programs[1].source += ".missing"; }, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = tmp_ / ("out" + std::to_string(++n));
    JobManifest m = FillerJob(out, c.sizes, false);
    CreationOptions o = Options(2);
    // Runs after the job is laid out, because CapacityFor needs the finished manifest. Cases that
    // set no test capacity are measured against the real DVD.
    c.change(m, o);
    auto r = PrepareMedia(Context::Background(), SystemStorage(), out, m, {}, o);
    ASSERT_FALSE(r);
    if (c.error.empty()) {
      // The failure comes from the size query in DiscOverhead. Its text is not compared, only the
      // error number.
      const PathError* pe = AsError<PathError>(r.error());
      ASSERT_NE(pe, nullptr) << r.error().text();
      EXPECT_EQ(pe->errnum, ENOENT);
    } else {
      EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_EQ(Entries(out), std::set<std::string>{"ARCHIV"});
    // With all packages still in ARCHIV the job can be tried again without laying it out anew.
    EXPECT_EQ(Entries(out + "/ARCHIV").size(), c.sizes.size());
  }
}

TEST_F(MediaTest, TwoSetsOfThirtyTwoDiscsPass) {
  const std::string out = tmp_ / "out";
  JobManifest m = FillerJob(out, std::vector<int64_t>(32, 1024), true);
  CreationOptions o = Options(2);
  // One package of 1024 bytes per disc gives 32 discs, and two sets make exactly 64 media, the
  // highest number still accepted.
  o.testCapacity = CapacityFor(m, o, 1500);
  mediatest::TestStorage storage;
  storage.flush = false;  // 64 folders: only the layout counts here
  auto r = PrepareMedia(Context::Background(), storage, out, m, {}, o);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(m.discs.size(), 32u);
  auto ref = LoadReference(out + "/predzapisova-referencia.json");
  ASSERT_THAT(ref, IsOk());
  EXPECT_EQ(ref->reference.media.size(), 64u);
  EXPECT_TRUE(std::filesystem::is_directory(out + "/sada02/disk32"));
}

// A distribution file that grows after the overhead was counted makes the
// finished disc too big for its medium.
TEST_F(MediaTest, DiscOverItsUsableSpaceIsRefused) {
  const std::string out = tmp_ / "out";
  JobManifest m = FillerJob(out, {3000}, false);
  CreationOptions o = Options(1);
  o.testCapacity = CapacityFor(m, o, 5000);
  mediatest::TestStorage storage;
  // Creating disk01 comes after the sizes were counted and before the programs are copied. The
  // growth has to be large: DiscOverhead adds 1,048,576 spare bytes, which could absorb a smaller
  // one.
  storage.before = [&](const StorageOp& op) {
    if (op.op == "mkdir" && op.path == out + "/disk01") {
      testing_support::WriteFile(programs_[0].source, std::string(2'000'000, 'x'));
    }
  };
  auto r = PrepareMedia(Context::Background(), storage, out, m, {}, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Pripravené údaje vrátane programov prekračujú bezpečnú kapacitu média");
}

TEST_F(MediaTest, CancellationStopsBeforeTheNextDisc) {
  const std::string out = tmp_ / "out";
  JobManifest m = FillerJob(out, {2000, 2000}, false);
  CreationOptions o = Options(1);
  o.testCapacity = CapacityFor(m, o, 3000);
  Context ctx = Context::New();
  auto progress = [&](const ProgressEvent& e) {
    // The total of 2 in this text relies on 2000 + 2000 exceeding the room of 3000; on a single
    // disc the text would differ and nothing would be cancelled. Disc 1 has passed its own check
    // by now, so only the absence of disk02 is certain.
    if (e.activity == "Pripravujem disk 1/2") ctx.Cancel();
  };
  auto r = PrepareMedia(ctx, SystemStorage(), out, m, progress, o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsError(r.error(), OperationCanceled())) << r.error().text();
  EXPECT_FALSE(std::filesystem::exists(out + "/disk02"));
}

// Every single change of the file system may fail (a full disc at that
// moment). The preparation then stops with that error, the half-built
// output folder can be removed whole, and a new preparation of the same
// job into a fresh output folder succeeds.
TEST_F(MediaTest, AFailureAtAnyChangeLeavesAnOutputThatIsRebuilt) {
  // With a room of 4500 the first two packages share disc 1 and the third goes to disc 2, so the
  // runs also fail between two moves into the same folder.
  const std::vector<int64_t> sizes = {2000, 2000, 3000};
  auto setUp = [&](const std::string& out, JobManifest& m, CreationOptions& o) {
    m = FillerJob(out, sizes, false);
    o = Options(2);
    // The two programs every disc needs are enough to meet every kind of
    // change (and keep the many runs short).
    std::erase_if(o.programs, [](const ProgramAsset& a) { return !a.name.starts_with("PROGRAM/"); });
    // Computed after the programs were reduced; otherwise the dropped ones would be counted and
    // leave extra room for packages.
    o.testCapacity = CapacityFor(m, o, 4500);
  };
  // Hundreds of preparations: on a private tmpfs where the test may mount
  // one, else on the disk of the temporary folder.
  const std::string base = tmp_ / "fast";
  std::filesystem::create_directories(base);
  const bool mounted = testing_support::MountSmallTmpfs(base, 64 << 20);
  JobManifest m;
  CreationOptions o;
  setUp(base + "/count", m, o);
  // This run succeeds and records its changes in order. Run number n below fails change n of this
  // list, so each run must repeat the same sequence.
  mediatest::TestStorage counting;
  counting.flush = false;
  ASSERT_TRUE(PrepareMedia(Context::Background(), counting, base + "/count", m, {}, o));
  const int64_t changes = static_cast<int64_t>(counting.ops.size());
  // Guards against an empty or very short list, with which the loop below would pass while testing
  // next to nothing.
  ASSERT_GT(changes, 40);

  // Changes are counted from 1, the recorded list from 0.
  for (int64_t at = 1; at <= changes; ++at) {
    SCOPED_TRACE(counting.ops[at - 1].op + " " + counting.ops[at - 1].path);
    const std::string out = base + "/failing";
    setUp(out, m, o);
    mediatest::TestStorage failing;
    failing.failAt = at;
    failing.flush = false;
    auto r = PrepareMedia(Context::Background(), failing, out, m, {}, o);
    ASSERT_FALSE(r);
    const PathError* pe = AsError<PathError>(r.error());
    ASSERT_NE(pe, nullptr) << r.error().text();
    // The injected error must arrive with its number intact, not replaced by a later one or by a
    // general message.
    EXPECT_EQ(pe->errnum, ENOSPC);
    // The next run uses the same path, so nothing may remain of this one. It also keeps failed
    // outputs from piling up in the 64 MiB file system.
    ASSERT_TRUE(SystemStorage().RemoveTree(out));
  }
  // The job's manifest went through every failed attempt.
  const std::string again = tmp_ / "again";
  JobManifest fresh;
  setUp(again, fresh, o);
  // The packages were laid out with `fresh`, but `m` is passed, still carrying what the last
  // failed run assigned. DiscOverhead blanks those values for its count and AssignDiscs replaces
  // them, so the leftovers do not change the result.
  auto redo = PrepareMedia(Context::Background(), SystemStorage(), again, m, {}, o);
  ASSERT_THAT(redo, IsOk());
  auto ref = LoadReference(again + "/predzapisova-referencia.json");
  ASSERT_THAT(ref, IsOk());
  EXPECT_EQ(ref->reference.manifest, m);
  if (mounted) testing_support::Unmount(base);
}

}  // namespace
}  // namespace velloran
