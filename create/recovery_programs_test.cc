// Tests of the recovery distribution: the built-in archive unpacked and
// checked, the folders beside the program, the list checks and the export.
#include "create/recovery_programs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/posix/confined_dir.h"
#include "base/posix/folder_lock.h"
#include "create/zip_testing.h"
#include "testing/file_test_support.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
using testing_support::ZipBuilder;

// These texts are copies, since recovery_programs.cc keeps its own in an unnamed namespace; a
// changed wording has to be changed in both places. This one is the answer of FindRecoveryPrograms
// when no candidate is complete and none was refused by name.
constexpr char kIncomplete[] =
    "Chýba úplná distribúcia s programami pre Windows aj Linux. Na tvorbu použite distribuované zostavenie "
    "VELLORAN; obnova funguje aj bez tejto súčasti";
// Given by ValidatePrograms after all files passed their own checks. FindRecoveryPrograms drops it
// and tries the next folder, so it surfaces just from unpacking or a direct call.
constexpr char kBothPrograms[] =
    "Na prípravu archívu sú potrebné obe prenosné zostavy. Použite úplnú distribúciu VELLORAN";
// Covers a source that is absent, has zero bytes, or is no regular file, such as a link or a
// folder.
constexpr char kMissingOrEmpty[] = "Chýbajúci alebo prázdny program v distribúcii";

// Sets (or, with nullopt, removes) one environment variable for a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string before the variable changes, because setenv may invalidate what getenv
    // returned. A variable that was not set leaves saved_ without a value, which differs from one
    // set to "".
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts back what the constructor found. Nested guards for one variable unwind in reverse order,
  // so a guard inside a test gives way to the fixture's setting.
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, possibly over a newer value.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Just the pointer is kept, so the name must outlive the guard; the callers here pass literals.
  const char* name_;
  std::optional<std::string> saved_;
};

// Creates missing parent folders, so trees can be written file by file in any order.
void Put(const std::string& base, const std::string& rel, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(base + "/" + rel).parent_path());
  WriteFile(base + "/" + rel, data);
}

mode_t ModeOf(const std::string& path) {
  // Zeroed, so a path that cannot be queried yields mode 0 instead of garbage. The mask drops the
  // file type bits and keeps the permissions.
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Every path below `dir`, relative to it, in byte order.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> paths;
  // With an error code a missing folder gives an empty list rather than an exception.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    paths.push_back(std::filesystem::relative(it->path(), dir).string());
  }
  // Directory iteration has no defined order, so comparisons need the sort. Folders are listed as
  // well as files, which the counts in the export tests rely on.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The files of a complete distribution, as the build packs them.
const std::vector<std::pair<std::string, std::string>> kDistribution = {
    {"LICENSES/age.txt", "BSD-3-Clause\n"},
    {"LICENSES/runtime/copyright/libc6", "GPL\n"},
    {"PROGRAM/VELLORAN-Linux.run", "#!/bin/sh\necho launcher\n"},
    {"PROGRAM/VELLORAN-Windows.exe", "MZ windows"},
    {"PROGRAM/libgcrypt-20.dll", "MZ dll"},
    {"TOOLS/age-linux", "\x7f" "ELF age"},
};

void PutDistribution(const std::string& base) {
  for (const auto& [name, content] : kDistribution) Put(base, name, content);
}

// A private temporary folder for everything the code under test creates
// there, so that "nothing left behind" can be checked by listing it.
class RecoveryProgramsTest : public ::testing::Test {
 protected:
  // Declared before tmpdir_, which takes its path; on destruction TMPDIR is restored before this
  // folder goes.
  TempDir tmp_;
  // Inputs such as archives and source trees belong here, away from tmp_, so that an empty tmp_
  // proves that unpacking left nothing.
  TempDir work_;
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path()};
  // Both variables are removed, so the environment the tests run in cannot steer the search for
  // candidate folders.
  ScopedEnv programDir_{"VELLORAN_PROGRAM_DIR", std::nullopt};
  ScopedEnv origin_{"VELLORAN_ORIGIN", std::nullopt};

  // Lets `fill` add the entries and returns the bytes of the finished ZIP.
  std::string Archive(const std::function<void(ZipBuilder&)>& fill) {
    ZipBuilder zip(work_ / "recovery.zip");
    fill(zip);
    return zip.Finish();
  }
};

TEST_F(RecoveryProgramsTest, BuiltInArchiveIsUnpackedIntoAPrivateFolderAndCleanedUp) {
  const std::string archive = Archive([](ZipBuilder& zip) {
    // A folder entry is skipped by the unpacking and yields no asset; the folders come from the
    // file names. The asset count below would otherwise be one too high.
    zip.Add("PROGRAM/", "");
    for (const auto& [name, content] : kDistribution) zip.Add(name, content);
  });
  auto dist = UnpackRecoveryArchive(Context::Background(), archive);
  ASSERT_THAT(dist, IsOk());

  const std::string temp = dist->tempDir();
  EXPECT_EQ(std::filesystem::path(temp).parent_path(), tmp_.path());
  EXPECT_TRUE(std::filesystem::path(temp).filename().string().starts_with("velloran-programs-")) << temp;
  EXPECT_EQ(ModeOf(temp), 0700u);
  ASSERT_EQ(dist->assets().size(), kDistribution.size());
  // Assets come in the order of the archive's entries, the same as in kDistribution.
  for (size_t i = 0; i < kDistribution.size(); ++i) {
    const ProgramAsset& asset = dist->assets()[i];
    EXPECT_EQ(asset.name, kDistribution[i].first);
    EXPECT_EQ(asset.source, temp + "/" + kDistribution[i].first);
    EXPECT_EQ(ReadFile(asset.source), kDistribution[i].second);
    // Unpacked files get 0600 whatever they are, programs included; executable modes are given by
    // the export.
    EXPECT_EQ(ModeOf(asset.source), 0600u);
  }
  EXPECT_EQ(ModeOf(temp + "/LICENSES/runtime"), 0700u);

  // Moving hands the folder on; the cleanup runs once and removes it.
  RecoveryDistribution kept = std::move(*dist);
  // The move left this object with an empty tempDir_, so its clean-up returns at once and the
  // folder lives on with `kept`.
  dist->Cleanup();
  EXPECT_TRUE(std::filesystem::exists(temp));
  kept.Cleanup();
  EXPECT_FALSE(std::filesystem::exists(temp));
  // The first clean-up emptied tempDir_, so a repeated one finds nothing to do.
  kept.Cleanup();
  EXPECT_TRUE(Tree(tmp_.path()).empty());
}

// Folders that killed programs left in TMPDIR go at the next unpacking; a
// folder in use (an unpacked distribution of a running creation) is locked
// and stays, however old.
TEST_F(RecoveryProgramsTest, UnpackingRemovesFoldersLeftByKilledPrograms) {
  const std::string archive = Archive([](ZipBuilder& zip) {
    for (const auto& [name, content] : kDistribution) zip.Add(name, content);
  });
  // Holds the folder lock for as long as it lives, which is the sole difference from the folder
  // left below.
  auto inUse = UnpackRecoveryArchive(Context::Background(), archive);
  ASSERT_THAT(inUse, IsOk());
  // Carries the prefix but no lock, like the folder of a killed program.
  const std::string left = tmp_ / "velloran-programs-12345";
  Put(left, "PROGRAM/VELLORAN-Linux.run", "#!/bin/sh\n");
  const std::string other = tmp_ / "velloran-runtime-1";
  std::filesystem::create_directories(other);
  // Applied after the folders are filled, as creating something inside a folder renews its time.
  // All three get the same age, so that name and lock alone decide.
  const auto longAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(3);
  for (const std::string& d : {left, inUse->tempDir(), other}) std::filesystem::last_write_time(d, longAgo);

  // Unpacking removes the stale folders before it makes its own.
  auto next = UnpackRecoveryArchive(Context::Background(), archive);
  ASSERT_THAT(next, IsOk());
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(inUse->tempDir() + "/PROGRAM/VELLORAN-Linux.run"));
  EXPECT_TRUE(std::filesystem::exists(other)) << "not a folder of the distribution";
}

// Each refused archive names its reason and leaves no temporary folder.
TEST_F(RecoveryProgramsTest, RefusedArchivesLeaveNothingBehind) {
  const auto complete = [](ZipBuilder& zip) {
    for (const auto& [name, content] : kDistribution) zip.Add(name, content);
  };
  const std::string hello = "hello";
  struct Case {
    std::string what;
    std::function<void(ZipBuilder&)> fill;
    std::string error;  // exact text, or the start of it when it ends in "…"
  };
  // The step that refuses decides the text. Path rules and the size limit are tested before an
  // entry is written, so "PROGRAM/../x" never reaches the disk. A repeated name fails while its
  // file is created, hence "openat". Names differing in case, files outside the three folders and
  // missing programs are found by ValidatePrograms, after everything is unpacked.
  const std::vector<Case> cases = {
      {"a file at the top level", [&](ZipBuilder& z) { complete(z); z.Add("README.txt", "x"); },
       "Neplatná cesta distribúcie"},
      {"a folder outside the three", [&](ZipBuilder& z) { z.Add("program/x", "x"); complete(z); },
       "Neplatná cesta distribúcie"},
      {"a \"..\" component", [&](ZipBuilder& z) { complete(z); z.Add("PROGRAM/../x", "x"); },
       "Nepodporovaný názov \"PROGRAM/../x\": …"},
      {"an absolute name", [&](ZipBuilder& z) { z.Add("/PROGRAM/x", "x"); complete(z); },
       "Nepodporovaný názov \"/PROGRAM/x\": …"},
      {"names differing in letter case",
       [&](ZipBuilder& z) { complete(z); z.Add("LICENSES/A.TXT", "x"); z.Add("LICENSES/a.txt", "y"); },
       "Duplicitný súbor distribúcie"},
      {"the same name twice", [&](ZipBuilder& z) { complete(z); z.Add("TOOLS/age-linux", "again"); },
       "openat …"},
      {"an empty program",
       [&](ZipBuilder& z) {
         // The Linux program has content, so the empty Windows one is the first failure; the check
         // that both programs are present runs later.
         z.Add("PROGRAM/VELLORAN-Linux.run", "x");
         z.Add("PROGRAM/VELLORAN-Windows.exe", "");
       },
       kMissingOrEmpty},
      {"the Windows program missing", [&](ZipBuilder& z) { z.Add("PROGRAM/VELLORAN-Linux.run", "x"); },
       kBothPrograms},
      {"no file at all", [&](ZipBuilder& z) { z.Add("PROGRAM/", ""); }, kBothPrograms},
      {"one entry over the limit",
       [&](ZipBuilder& z) { z.AddStoredAs("TOOLS/big", hello, (1ull << 30) + 1, ZipBuilder::Crc(hello)); },
       "Distribúcia prekračuje limit"},
      {"entries over the limit in all",
       [&](ZipBuilder& z) {
         // 10 bytes leave 2^30 - 10 of the limit, and the next entry declares one byte more than
         // that.
         z.Add("LICENSES/a.txt", std::string(10, 'a'));
         z.AddStoredAs("TOOLS/big", hello, (1ull << 30) - 9, ZipBuilder::Crc(hello));
       },
       "Distribúcia prekračuje limit"},
      // Exactly the limit passes the sum and fails only on the short content.
      {"entries up to the limit",
       [&](ZipBuilder& z) {
         // Here the second entry declares just what is left, and the comparison lets equality
         // through. Its data is only 5 bytes long, so the copy runs out.
         z.Add("LICENSES/a.txt", std::string(10, 'a'));
         z.AddStoredAs("TOOLS/big", hello, (1ull << 30) - 10, ZipBuilder::Crc(hello));
       },
       "unexpected EOF"},
      {"a damaged entry", [&](ZipBuilder& z) { complete(z); z.AddStoredAs("TOOLS/x", hello, 5, 0x12345678); },
       "zip: checksum error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = Archive(c.fill);
    auto dist = UnpackRecoveryArchive(Context::Background(), archive);
    ASSERT_FALSE(dist);
    if (c.error.ends_with("…")) {
      // The mark is three bytes long in UTF-8, so its size is taken from the string and not
      // assumed to be one.
      const std::string prefix = c.error.substr(0, c.error.size() - std::string("…").size());
      EXPECT_TRUE(dist.error().text().starts_with(prefix)) << dist.error().text();
    } else {
      EXPECT_EQ(dist.error().text(), c.error);
    }
    EXPECT_TRUE(Tree(tmp_.path()).empty());
  }
}

TEST_F(RecoveryProgramsTest, TruncatedOrCanceledUnpackingLeavesNothingBehind) {
  const std::string archive = Archive([](ZipBuilder& zip) {
    for (const auto& [name, content] : kDistribution) zip.Add(name, content);
  });
  // A ZIP ends with the record that leads to its directory, so losing even the last byte makes the
  // archive unreadable. Opening fails before a temporary folder is made.
  for (size_t keep : {archive.size() - 1, archive.size() / 2, size_t{0}}) {
    SCOPED_TRACE(keep);
    auto dist = UnpackRecoveryArchive(Context::Background(), std::string_view(archive).substr(0, keep));
    ASSERT_FALSE(dist);
    EXPECT_EQ(dist.error().text(), "zip: not a valid zip file");
  }

  // A flipped byte inside the first entry's deflated data (after its
  // 30-byte local header and 16-byte name) fails that entry.
  std::string damaged = archive;
  // 30 + 16 = 46 is where the compressed data starts, so index 48 is its third byte.
  damaged[48] = static_cast<char>(damaged[48] ^ 0x55);
  auto flipped = UnpackRecoveryArchive(Context::Background(), damaged);
  ASSERT_FALSE(flipped);
  EXPECT_TRUE(Tree(tmp_.path()).empty());

  // Neither opening the ZIP nor making the folder looks at the context. The first step that
  // receives it is the copy of the first entry, when the folder and an empty file already exist,
  // so this also covers their removal.
  Context canceled = Context::New();
  canceled.Cancel();
  auto dist = UnpackRecoveryArchive(canceled, archive);
  ASSERT_FALSE(dist);
  EXPECT_TRUE(IsError(dist.error(), OperationCanceled()));
  EXPECT_TRUE(Tree(tmp_.path()).empty());
}

// The list checks in their order; the first failure decides.
TEST_F(RecoveryProgramsTest, ValidateProgramsTakesTheFirstFailure) {
  const std::string dir = work_.path();
  Put(dir, "win", "MZ");
  Put(dir, "run", "#!");
  Put(dir, "empty", "");
  ::symlink((dir + "/win").c_str(), (dir + "/link").c_str());
  ::mkdir((dir + "/folder").c_str(), 0700);
  // The name in the archive and the source on disk are independent, so two small files can serve
  // under many names.
  const ProgramAsset win{"PROGRAM/VELLORAN-Windows.exe", dir + "/win"};
  const ProgramAsset run{"PROGRAM/VELLORAN-Linux.run", dir + "/run"};
  struct Case {
    std::string what;
    std::vector<ProgramAsset> assets;
    std::string error;  // "" for success
  };
  // For each asset the order is path rules, duplicate key, top folder, then the file itself; the
  // two programs are looked for after the loop. So "tools/a" after "TOOLS/A" counts as a duplicate
  // although its folder is also wrong. Program names are compared by key, which ignores case,
  // while the top folder must match exactly and be followed by "/".
  const std::vector<Case> cases = {
      {"complete", {win, run, {"TOOLS/age-linux", dir + "/run"}}, ""},
      {"program names compared by key", {{"PROGRAM/velloran-windows.EXE", dir + "/win"}, run}, ""},
      {"empty list", {}, kBothPrograms},
      {"Linux program missing", {win, {"LICENSES/x", dir + "/run"}}, kBothPrograms},
      {"duplicate tested before the folder", {win, run, {"TOOLS/A", dir + "/win"}, {"tools/a", dir + "/win"}},
       "Duplicitný súbor distribúcie"},
      {"duplicate", {win, run, {"TOOLS/A", dir + "/win"}, {"TOOLS/a", dir + "/win"}},
       "Duplicitný súbor distribúcie"},
      {"folder name alone", {win, run, {"PROGRAM", dir + "/win"}}, "Neplatná cesta distribúcie"},
      {"wrong letter case of the folder", {win, run, {"Tools/age", dir + "/win"}}, "Neplatná cesta distribúcie"},
      {"empty file", {win, run, {"TOOLS/e", dir + "/empty"}}, kMissingOrEmpty},
      {"symbolic link", {win, run, {"TOOLS/l", dir + "/link"}}, kMissingOrEmpty},
      {"folder", {win, run, {"TOOLS/f", dir + "/folder"}}, kMissingOrEmpty},
      {"missing file", {win, run, {"TOOLS/m", dir + "/missing"}}, kMissingOrEmpty},
      {"unsafe name before anything else", {{"PROGRAM/a:b", dir + "/missing"}}, "Nepodporovaný názov …"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Status st = ValidatePrograms(c.assets);
    if (c.error.empty()) {
      EXPECT_THAT(st, IsOk());
    } else if (c.error.ends_with("…")) {
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().text().starts_with(c.error.substr(0, c.error.size() - std::string("…").size())))
          << st.error().text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.error);
    }
  }
}

TEST_F(RecoveryProgramsTest, ProgramStartedFromADiscFindsTheDiscRoot) {
  const std::string disc = work_ / "disc";
  PutDistribution(disc);
  Put(disc, "README.txt", "not part of the distribution");
  Put(disc, "manifest.json", "{}");
  // The folder of this origin is PROGRAM itself, which contains none of the three folders and so
  // gives an empty list. The next candidate, one level up, is the root of the disc.
  ScopedEnv origin("VELLORAN_ORIGIN", disc + "/PROGRAM/VELLORAN-Linux.run");

  auto dist = FindRecoveryPrograms();
  ASSERT_THAT(dist, IsOk());
  // An empty tempDir means nothing is owned: destroying the result must not delete the folder it
  // was found in.
  EXPECT_EQ(dist->tempDir(), "");
  std::vector<std::string> names;
  for (const ProgramAsset& a : dist->assets()) {
    names.push_back(a.name);
    EXPECT_EQ(a.source, disc + "/" + a.name);
  }
  // PROGRAM, LICENSES and TOOLS in that order, each in byte order.
  EXPECT_EQ(names, (std::vector<std::string>{"PROGRAM/VELLORAN-Linux.run", "PROGRAM/VELLORAN-Windows.exe",
                                             "PROGRAM/libgcrypt-20.dll", "LICENSES/age.txt",
                                             "LICENSES/runtime/copyright/libc6", "TOOLS/age-linux"}));
}

TEST_F(RecoveryProgramsTest, CandidateFoldersAreTriedInOrder) {
  const std::string extra = work_ / "extra";
  const std::string beside = work_ / "install";
  PutDistribution(beside);
  // Needed just for its folder "bin", from which the relative origin is resolved below.
  Put(beside, "bin/velloran", "program");
  // One program alone fails the check for both, which is no refusal by name; the search moves on
  // to the next folder.
  Put(extra, "PROGRAM/VELLORAN-Linux.run", "only one program");

  // The beside folder is taken when the extra folder is incomplete.
  ScopedEnv dir("VELLORAN_PROGRAM_DIR", extra);
  {
    // No file of this name exists, as only the folder part of the origin is used.
    ScopedEnv origin("VELLORAN_ORIGIN", beside + "/velloran");
    auto dist = FindRecoveryPrograms();
    ASSERT_THAT(dist, IsOk());
    EXPECT_EQ(dist->assets().front().source, beside + "/PROGRAM/VELLORAN-Linux.run");
  }
  // A relative origin has a folder above it too.
  {
    // Made absolute this is install/bin/velloran. "bin" holds no distribution, so the folder above
    // it has to be reached.
    ScopedEnv origin("VELLORAN_ORIGIN", "velloran");
    std::filesystem::path cwd = std::filesystem::current_path();
    std::filesystem::current_path(beside + "/bin");
    auto dist = FindRecoveryPrograms();
    // Restored before the assertion, since a failing ASSERT leaves the test and the working folder
    // belongs to the whole process.
    std::filesystem::current_path(cwd);
    ASSERT_THAT(dist, IsOk());
    EXPECT_EQ(dist->assets().front().source, beside + "/PROGRAM/VELLORAN-Linux.run");
  }
  // Without TOOLS, a complete extra folder wins over the origin's.
  Put(extra, "PROGRAM/VELLORAN-Windows.exe", "MZ");
  // Two programs and one licence make three files. The missing TOOLS folder contributes nothing
  // and is no obstacle.
  Put(extra, "LICENSES/x", "x");
  {
    ScopedEnv origin("VELLORAN_ORIGIN", beside + "/velloran");
    auto dist = FindRecoveryPrograms();
    ASSERT_THAT(dist, IsOk());
    EXPECT_EQ(dist->assets().size(), 3u);
    EXPECT_EQ(dist->assets().front().source, extra + "/PROGRAM/VELLORAN-Linux.run");
  }
}

TEST_F(RecoveryProgramsTest, IncompleteFoldersAreNotAccepted) {
  const std::string disc = work_ / "disc";
  ScopedEnv origin("VELLORAN_ORIGIN", disc + "/PROGRAM/VELLORAN-Linux.run");
  struct Case {
    std::string what;
    std::function<void()> spoil;
  };
  // An empty program or a name refused by the path rules rejects the
  // folder.
  const std::vector<Case> cases = {
      {"an empty program", [&] { WriteFile(disc + "/PROGRAM/VELLORAN-Windows.exe", ""); }},
      {"an unsafe name", [&] { Put(disc, "LICENSES/con.txt", "x"); }},
      {"names differing in letter case", [&] { Put(disc, "LICENSES/AGE.txt", "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(disc);
    PutDistribution(disc);
    // Shows that the fresh tree is accepted, so the refusal that follows can be due only to the
    // one change made by `spoil`.
    ASSERT_TRUE(FindRecoveryPrograms());
    c.spoil();
    auto dist = FindRecoveryPrograms();
    ASSERT_FALSE(dist);
    // The reason found by ValidatePrograms is not passed on; only an entry refused while
    // collecting is named.
    EXPECT_EQ(dist.error().text(), kIncomplete);
  }
}

TEST_F(RecoveryProgramsTest, AnEntryThatIsNoFileOrFolderRefusesItsCandidateByName) {
  const std::string disc = work_ / "disc";
  const std::string other = work_ / "other";
  struct Case {
    std::string entry;  // below the candidate; sorts before what would be lost
    std::function<void(const std::string& path)> make;
  };
  // In PROGRAM this link points to a real program and is refused all the same, because the type of
  // the entry itself counts, not that of its target.
  const auto link = [](const std::string& path) { ASSERT_EQ(::symlink("VELLORAN-Linux.run", path.c_str()), 0); };
  const auto fifo = [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
  const std::vector<Case> cases = {
      {"PROGRAM/0-link", link},
      {"PROGRAM/0-fifo", fifo},
      {"LICENSES/a-link", link},
      {"LICENSES/runtime/a-fifo", fifo},
      {"TOOLS/a-fifo", fifo},
      {"TOOLS", link},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    std::filesystem::remove_all(disc);
    std::filesystem::remove_all(other);
    PutDistribution(disc);
    // The link takes the place of the folder, so the name must be free first. By the time TOOLS is
    // walked the other two folders have been collected, and the candidate must still be dropped as
    // a whole.
    if (c.entry == "TOOLS") std::filesystem::remove_all(disc + "/TOOLS");
    c.make(disc + "/" + c.entry);
    const std::string refusal = "Neplatná položka distribúcie: \"" + disc + "/" + c.entry +
                                "\". Distribúcia smie obsahovať iba bežné súbory a priečinky";
    {
      // Alone, the candidate is refused naming the entry, not taken without
      // the files after it.
      ScopedEnv origin("VELLORAN_ORIGIN", disc + "/PROGRAM/VELLORAN-Linux.run");
      auto dist = FindRecoveryPrograms();
      ASSERT_FALSE(dist) << dist->assets().size();
      EXPECT_EQ(dist.error().text(), refusal);
      // The distribution is looked up before anything is created, so the refusal leaves no export
      // folder.
      EXPECT_FALSE(ExportRecoveryPrograms(Context::Background(), work_ / "export"));
      EXPECT_FALSE(std::filesystem::exists(work_ / "export"));
    }
    {
      // A complete folder among the later candidates is taken.
      PutDistribution(other);
      // Puts the spoilt folder first. Its refusal is remembered but not returned, because a later
      // candidate is complete.
      ScopedEnv dir("VELLORAN_PROGRAM_DIR", disc);
      ScopedEnv origin("VELLORAN_ORIGIN", other + "/velloran");
      auto dist = FindRecoveryPrograms();
      ASSERT_THAT(dist, IsOk());
      EXPECT_EQ(dist->assets().front().source, other + "/PROGRAM/VELLORAN-Linux.run");
      // The exact count shows that no file collected from the refused folder was mixed in.
      EXPECT_EQ(dist->assets().size(), std::size(kDistribution));
    }
  }
}

// Lets permission bits bind this thread even when it runs as root: the
// capabilities that override them leave its effective set meanwhile.
class PermissionsBind {
 public:
  PermissionsBind() {
    // Version 3 describes the capabilities in two 32-bit halves, which is why the data arrays have
    // two elements. The zero pid in the header means the calling thread.
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    ok_ = ::syscall(SYS_capget, &header_, saved_) == 0;
    if (!ok_) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // Both capabilities have numbers below 32 and so lie in the first half. The permitted set is
    // left alone, as the destructor needs it to raise them again.
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ok_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~PermissionsBind() {
    // Skipped when reading or lowering failed, since nothing was changed then.
    if (ok_) (void)::syscall(SYS_capset, &header_, saved_);
  }
  bool ok() const { return ok_; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool ok_ = false;
};

// A folder of the distribution that cannot be read refuses its candidate,
// naming the folder; it never leaves the files below it out unnoticed.
TEST_F(RecoveryProgramsTest, AnUnreadableFolderRefusesItsCandidateByName) {
  const std::string disc = work_ / "disc";
  PutDistribution(disc);
  // Gives TOOLS a subfolder, so that an unreadable folder is tried in two of the three top
  // folders.
  Put(disc, "TOOLS/extra/age-keygen", "age");
  ScopedEnv origin("VELLORAN_ORIGIN", disc + "/PROGRAM/VELLORAN-Linux.run");
  for (const char* folder : {"LICENSES/runtime", "TOOLS/extra"}) {
    SCOPED_TRACE(folder);
    const std::string path = disc + "/" + folder;
    std::filesystem::permissions(path, std::filesystem::perms::none);
    // The lambda limits the lowered capabilities to the search alone; they are back before the
    // permissions are reset and the results checked.
    Result<RecoveryDistribution> dist = [] {
      PermissionsBind bind;
      return FindRecoveryPrograms();
    }();
    // Comes before the assertions: a failing ASSERT would otherwise leave a folder that cannot be
    // listed when the temporary tree is removed.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    ASSERT_FALSE(dist) << dist->assets().size();
    EXPECT_TRUE(dist.error().text().starts_with("Priečinok distribúcie \"" + path + "\" nemožno prečítať"))
        << dist.error().text();
    // The refusal wraps the system's error, so the cause stays reachable behind the operator's
    // text.
    ASSERT_NE(AsError<PathError>(dist.error()), nullptr);
    EXPECT_EQ(AsError<PathError>(dist.error())->errnum, EACCES);
  }
  // A missing top folder is no refusal: the candidate is merely incomplete.
  std::filesystem::remove_all(disc + "/LICENSES");
  // A top folder that does not exist contributes no files, and both programs are still there, so
  // the candidate is accepted even without LICENSES.
  ASSERT_TRUE(FindRecoveryPrograms());
}

TEST_F(RecoveryProgramsTest, ExportGivesEveryFileWithItsMode) {
  const std::string dist = work_ / "dist";
  PutDistribution(dist);
  ScopedEnv dir("VELLORAN_PROGRAM_DIR", dist);
  const std::string out = work_ / "export";

  Status st = ExportRecoveryPrograms(Context::Background(), out);
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(ModeOf(out), 0700u);
  for (const auto& [name, content] : kDistribution) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadFile(out + "/" + name), content);
    // Of these names just the Linux launcher and the Linux age tool are executable; the .exe and
    // the .dll get 0600 like the texts.
    const bool executable = name.ends_with(".run") || name.ends_with("age-linux");
    EXPECT_EQ(ModeOf(out + "/" + name), executable ? 0700u : 0600u);
  }
  for (const char* folder : {"PROGRAM", "LICENSES", "LICENSES/runtime", "LICENSES/runtime/copyright", "TOOLS"}) {
    EXPECT_EQ(ModeOf(out + "/" + folder), 0700u) << folder;
  }
  // Six files and the five folders listed above give 11 paths; a stray file or folder would raise
  // the count.
  EXPECT_EQ(Tree(out).size(), kDistribution.size() + 5);
}

TEST_F(RecoveryProgramsTest, ExportNeverTouchesAnExistingFolder) {
  const std::string dist = work_ / "dist";
  PutDistribution(dist);
  ScopedEnv dir("VELLORAN_PROGRAM_DIR", dist);
  const std::string out = work_ / "export";
  Put(out, "keep.txt", "mine");

  Status st = ExportRecoveryPrograms(Context::Background(), out);
  ASSERT_FALSE(st);
  // The existing name is noticed before the temporary folder is made, and the error names the
  // folder that was asked for, not the temporary one.
  EXPECT_EQ(st.error().text(), "mkdir " + out + ": file exists");
  // The whole tree is compared, so an added file would show as well as a lost one.
  EXPECT_EQ(Tree(out), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(ReadFile(out + "/keep.txt"), "mine");
}

TEST_F(RecoveryProgramsTest, ExportWithoutADistributionCreatesNothing) {
  // Nothing was put into work_, so the search finds no complete folder and the export ends before
  // it makes one of its own.
  ScopedEnv origin("VELLORAN_ORIGIN", work_ / "velloran");
  Status st = ExportRecoveryPrograms(Context::Background(), work_ / "export");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), kIncomplete);
  EXPECT_FALSE(std::filesystem::exists(work_ / "export"));
}

// An export killed on the way (SIGKILL: nothing of it can clean up) leaves
// no folder under the name asked for, only the marked one beside it; the
// next export's clean-up names and removes that, never the folder of an
// export still running, and the export then succeeds.
TEST_F(RecoveryProgramsTest, ExportKilledOnTheWayLeavesOnlyAMarkedFolderThatTheNextOneRemoves) {
  // Kept in tmp_, so that scanning work_ shows only what the export creates.
  const std::string dist = tmp_ / "dist";
  PutDistribution(dist);
  // A large sparse first file keeps the copy busy until it is killed.
  const std::string first = dist + "/PROGRAM/VELLORAN-Linux.run";
  // It is the first file copied: PROGRAM is walked first and this name sorts first in it. Growing
  // the file this way gives 1 GiB to read with hardly any disk space used.
  std::filesystem::resize_file(first, 1ull << 30);
  ScopedEnv dir("VELLORAN_PROGRAM_DIR", dist);
  const std::string out = work_ / "export";

  // A real process is needed, as SIGKILL runs no destructors. The child leaves through _exit,
  // which also keeps it from running the parent's test clean-up and removing the shared folders.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)ExportRecoveryPrograms(Context::Background(), out);
    ::_exit(0);
  }
  std::string left;
  // Bounds the wait, so that an export that never makes its folder fails the test instead of
  // hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (left.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const auto& e : std::filesystem::directory_iterator(work_.path())) {
      if (e.path().filename().string().starts_with(kExportTempPrefix)) left = e.path().string();
    }
    if (left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(child, SIGKILL);
  // Waiting for the child makes sure that it is gone, and its lock with it, before the clean-up
  // looks at the folder.
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_FALSE(left.empty());
  // The final name is given by a rename after the complete copy, so it cannot exist yet.
  EXPECT_FALSE(std::filesystem::exists(out));

  // Both folders a minute old; the second one's export still holds it.
  const std::string running = work_ / (std::string(kExportTempPrefix) + "running");
  std::filesystem::create_directories(running);
  // Stands in for a live export: same prefix and same age as the abandoned folder, but locked.
  Result<FolderLock> held = FolderLock::Acquire(running);
  ASSERT_TRUE(held);
  for (const std::string& folder : {left, running}) {
    // 120 seconds is past the quiet minute that a folder needs before it counts as stale. Set
    // after both folders have their content, since later changes would renew the time.
    const struct timespec old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), old, 0), 0);
  }
  std::vector<LeftExport> removed = RemoveStaleExports(out);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].folder.path, left);
  EXPECT_FALSE(removed[0].failure);
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(running));

  // Drops the 1 GiB and puts the small launcher back, so that the next export is quick.
  std::filesystem::resize_file(first, 0);
  Put(dist, "PROGRAM/VELLORAN-Linux.run", "#!/bin/sh\necho launcher\n");
  Status st = ExportRecoveryPrograms(Context::Background(), out);
  ASSERT_THAT(st, IsOk());
  EXPECT_EQ(Tree(out).size(), kDistribution.size() + 5);
}

// A copy that fails half-way (the target's file system fills up) removes
// the whole new folder.
TEST_F(RecoveryProgramsTest, FailedCopyRemovesTheNewFolder) {
  // The limited file system covers work_ alone. Where such a mount is not possible the test is
  // skipped, not failed.
  if (!testing_support::MountSmallTmpfs(work_.path(), 256 * 1024)) GTEST_SKIP() << "no private mounts";
  // Outside the small mount, whose 256 KiB could not hold the 512 KiB file.
  const std::string dist = tmp_ / "dist";
  PutDistribution(dist);
  // TOOLS is copied last, so the programs and licences are already in the new folder when space
  // runs out.
  Put(dist, "TOOLS/large", std::string(512 * 1024, 'x'));
  ScopedEnv dir("VELLORAN_PROGRAM_DIR", dist);
  const std::string out = work_ / "export";

  Status st = ExportRecoveryPrograms(Context::Background(), out);
  // Looked up before unmounting, which would hide the folder and make the check pass by itself.
  // The assertions wait until after it, so a failing one cannot leave the mount behind.
  const bool left = std::filesystem::exists(out);
  testing_support::Unmount(work_.path());
  EXPECT_FALSE(left);
  ASSERT_FALSE(st);
  // Searched as a part of the text, because the message also names the operation and path that
  // failed.
  EXPECT_NE(st.error().text().find("no space left on device"), std::string::npos) << st.error().text();
}

}  // namespace
}  // namespace velloran
