// Tests of scanning, re-checking, opening and fingerprinting sources.
#include "create/source_plan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "testing/deep_tree_testing.h"
#include "base/format.h"
#include "base/storage.h"
#include "testing/file_test_support.h"
#include "format/path_rules.h"
#include "format/sha256_stream.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::TempDir;
using testing_support::WriteFile;

// With a null second argument realpath allocates the result itself, hence the free, which also
// accepts the null of a failed call. The path must exist. Tests compare exact absolute paths and
// error texts, so a temporary folder reached through a link has to be resolved first.
std::string RealPath(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  std::string out = r ? r : "";
  std::free(r);
  return out;
}

// A temporary folder under its canonical path with helpers to build trees.
class SourceTest : public ::testing::Test {
 protected:
  // Joins without normalizing, so "via/d" keeps the link in its spelling.
  std::string Path(const std::string& rel) const { return base_ + "/" + rel; }
  // Creates each path; one ending in "/" is a folder.
  void Make(const std::vector<std::string>& rels) {
    // mkdir creates one level, so a folder has to be listed before its entries. A failed ASSERT
    // returns from this helper and not from the test that called it.
    for (const std::string& rel : rels) {
      if (rel.ends_with("/")) {
        ASSERT_EQ(::mkdir(Path(rel).c_str(), 0755), 0) << rel;
      } else {
        // The content follows from the path, which fixes the size at 8 bytes plus the byte length
        // of the path: "src/B" gives 8 + 5 = 13.
        WriteFile(Path(rel), "data of " + rel);
      }
    }
  }
  Result<SourcePlan> Scan(const std::vector<std::string>& sources, const std::string& dest = "",
                          const ProgressFunc& progress = nullptr) {
    return ScanSources(Context::Background(), sources, dest, progress);
  }
  static std::vector<std::string> Originals(const SourcePlan& plan) {
    std::vector<std::string> out;
    for (const SourceItem& item : plan.items) out.push_back(item.original);
    return out;
  }

  // Declared before base_, because members are initialized in declaration order and base_ resolves
  // the path of tmp_.
  TempDir tmp_;
  std::string base_ = RealPath(tmp_.path());
};

// The tree separates byte order of names from other orders. "B" (0x42) precedes "a" (0x61), and
// "é" starts with 0xC3 and comes last. The entries of "a" precede "a.txt", although comparing
// whole paths would put "src/a.txt" before "src/a/x", since '.' is 0x2E and '/' is 0x2F.
TEST_F(SourceTest, WalksInByteOrderDepthFirstWithOneGroupPerSource) {
  Make({"src/", "src/a/", "src/a/y/", "src/a/x", "src/a.txt", "src/B", "src/c/", "src/é", "other/",
        "other/f.bin"});
  // Sets the setuid bit together with 0750. The plan must report it as the separate flag
  // kModeSetuid beside the permission bits, not as the octal 04000 of the system call.
  ASSERT_EQ(::chmod(Path("src/B").c_str(), 04750), 0);
  std::vector<ProgressEvent> events;
  auto plan = Scan({Path("src"), Path("other/f.bin")}, "", [&](const ProgressEvent& e) { events.push_back(e); });
  ASSERT_THAT(plan, IsOk());

  EXPECT_EQ(Originals(*plan), (std::vector<std::string>{"src", "src/B", "src/a", "src/a/x", "src/a/y",
                                                       "src/a.txt", "src/c", "src/é", "f.bin"}));
  // A root is the folder that holds the selected source, not the source itself, so selecting "src"
  // gives base_ and selecting "other/f.bin" gives "other".
  ASSERT_EQ(plan->roots.size(), 2u);
  EXPECT_EQ(plan->roots[0]->path(), base_);
  EXPECT_EQ(plan->roots[1]->path(), Path("other"));
  for (const SourceItem& item : plan->items) {
    EXPECT_EQ(item.name, item.original);
    EXPECT_EQ(item.group, item.original == "f.bin" ? 1 : 0) << item.original;
    // Items of one selection share the handle at the index of their group; pointers are compared,
    // so an equal path in a second handle would fail.
    EXPECT_EQ(item.root.get(), plan->roots[item.group].get());
  }
  // "data of " and the relative path of each of the five files; no folder counts.
  EXPECT_EQ(plan->bytes, 13 + 15 + 17 + 14 + 19);
  EXPECT_EQ(plan->items[1].info.mode, 0750u | kModeSetuid);
  EXPECT_EQ(plan->items[6].info.mode, 0755u | kModeDir);
  EXPECT_EQ(plan->items[6].info.size, 0) << "an empty folder has size 0";
  EXPECT_EQ(plan->items[8].AbsolutePath(), Path("other/f.bin"));
  EXPECT_TRUE(plan->changes.empty());
  EXPECT_EQ(plan->sources, (std::vector<std::string>{Path("src"), Path("other/f.bin")}));

  // Scanning reports one event per item, folders included, in plan order. Event 3 therefore
  // belongs to "src/a/x", and its total stays 0 during a scan.
  ASSERT_EQ(events.size(), plan->items.size());
  EXPECT_EQ(events[3].activity, "Kontrolujem zdroje");
  EXPECT_EQ(events[3].path, "src/a/x");
  EXPECT_EQ(events[3].total, 0);

  plan->Close();
  EXPECT_TRUE(plan->roots.empty());
}

// Each case builds a fixture under the test folder and scans a selection
// that must be refused with exactly the given text.
TEST_F(SourceTest, RefusesSelectionsThatCannotBeArchived) {
  struct Case {
    std::string label;
    std::vector<std::string> tree;
    std::function<void(const std::string& base)> extra;
    std::vector<std::string> sources;  // relative to the base, "" alone = empty list
    std::string dest;                  // relative to the base, or ""
    std::string want;                  // with %B for the base
  };
  // The inner function captures by value because target and at are parameters that are gone by the
  // time the case runs.
  auto link = [](std::string target, std::string at) {
    return [=](const std::string& base) { ASSERT_EQ(::symlink(target.c_str(), (base + "/" + at).c_str()), 0); };
  };
  const std::vector<Case> cases = {
      {"empty selection", {}, nullptr, {}, "", "Vyberte aspoň jeden súbor alebo priečinok"},
      {"selected link to a folder", {"d/"}, link("d", "l"), {"l"}, "", "Symbolický odkaz nie je podporovaný: \"%B/l\""},
      {"link inside a folder", {"d/", "d/f"}, link("f", "d/l"), {"d"}, "",
       "Podporované sú iba bežné súbory a priečinky: \"d/l\""},
      {"named pipe inside a folder", {"d/"},
       [](const std::string& base) { ASSERT_EQ(::mkfifo((base + "/d/p").c_str(), 0600), 0); }, {"d"}, "",
       "Podporované sú iba bežné súbory a priečinky: \"d/p\""},
      {"folder twice", {"d/", "d/f"}, nullptr, {"d", "d"}, "", "Zdroj bol vybraný viackrát: \"%B/d\""},
      {"folder then a file in it", {"d/", "d/e/", "d/e/f"}, nullptr, {"d", "d/e/f"}, "",
       "Zdroj bol vybraný viackrát: \"%B/d/e/f\""},
      {"file then its folder", {"d/", "d/e/", "d/e/f"}, nullptr, {"d/e/f", "d"}, "",
       "Zdroj bol vybraný viackrát: \"%B/d/e/f\""},
      {"third source inside the first, past an unrelated one", {"d/", "d/e/", "d/e/f", "g/", "g/h"}, nullptr,
       {"d", "g", "d/e"}, "", "Zdroj bol vybraný viackrát: \"%B/d/e\""},
      {"destination inside a folder", {"d/", "d/out/"}, nullptr, {"d"}, "d/out",
       "Výstupný priečinok \"%B/d/out\" je súčasťou zdroja \"%B/d\""},
      {"destination equal to a folder", {"d/"}, nullptr, {"d"}, "d",
       "Výstupný priečinok \"%B/d\" je súčasťou zdroja \"%B/d\""},
      {"name not UTF-8", {"d/", "d/\xff"}, nullptr, {"d"}, "", "Zdroj nemá podporovaný názov UTF-8: \"d/\\xff\""},
  };
  // Every case gets its own temporary folder, so that trees reusing the names "d" and "f" can't
  // meet.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::string base = RealPath(dir.path());
    for (const std::string& rel : c.tree) {
      if (rel.ends_with("/")) ASSERT_EQ(::mkdir((base + "/" + rel).c_str(), 0755), 0);
      else WriteFile(base + "/" + rel, "x");
    }
    // Runs after the tree exists, since links and pipes are placed inside its folders.
    if (c.extra) c.extra(base);
    std::vector<std::string> sources;
    for (const std::string& s : c.sources) sources.push_back(base + "/" + s);
    std::string want = c.want;
    // Replaces each "%B" with the folder of this case, searching from the start again until none
    // is left; some texts name two paths and hold it twice.
    for (size_t at; (at = want.find("%B")) != std::string::npos;) want.replace(at, 2, base);
    // Counted directly before the scan and compared after its failure. Cases that fail late, such
    // as the third source lying inside the first, have already walked other sources by then if the
    // walk precedes the check, so both early and late refusals are held to the same count.
    int fds = testing_support::OpenDescriptors();
    auto plan = Scan(sources, c.dest.empty() ? "" : base + "/" + c.dest);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().text(), want);
    EXPECT_EQ(testing_support::OpenDescriptors(), fds) << "a failed scan keeps no handle open";
  }
}

TEST_F(SourceTest, RootFolderAndMissingSourceAreRefused) {
  // The root folder gives no usable item name and gets the same error text as a name that isn't
  // UTF-8.
  auto root = Scan({"/"});
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().text(), "Zdroj nemá podporovaný názov UTF-8: \"/\"");

  auto missing = Scan({Path("nothing")});
  ASSERT_FALSE(missing);
  // A missing source must keep its PathError with the error number, so that a caller can tell
  // ENOENT from a refused selection.
  const PathError* pe = AsError<PathError>(missing.error());
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->errnum, ENOENT);
}

TEST_F(SourceTest, AcceptsLinkedParentsSameNamesAndOutputBesideASelectedFile) {
  Make({"real/", "real/d/", "real/d/f", "real/d/out/", "one/", "one/Dok/", "two/", "two/Dok/", "out/", "plain"});
  // "via" points to "real", so "via/d" and "real/d" are one folder. A link above the source is
  // accepted, whereas a selected link is refused.
  ASSERT_EQ(::symlink("real", Path("via").c_str()), 0);
  // The folder is reached through a link above it: containment of the
  // destination is decided on its real place.
  auto inside = Scan({Path("via/d")}, Path("real/d/out"));
  ASSERT_FALSE(inside);
  // The error quotes the source as it was selected, through "via", while the destination keeps its
  // canonical path.
  EXPECT_EQ(inside.error().text(),
            Sprintf("Výstupný priečinok %q je súčasťou zdroja %q", Path("real/d/out"), Path("via/d")));
  // The folder is removed so that the next scan doesn't list "d/out" as an item.
  ASSERT_EQ(::rmdir(Path("real/d/out").c_str()), 0);
  // The two "Dok" folders lie in different parents, so they are different sources with equal
  // names. The scan keeps both names as they are and leaves the clash in the plan.
  auto plan = Scan({Path("via/d"), Path("one/Dok"), Path("two/Dok"), Path("plain")}, Path("out"));
  ASSERT_THAT(plan, IsOk());
  EXPECT_EQ(Originals(*plan), (std::vector<std::string>{"d", "d/f", "Dok", "Dok", "plain"}));
  // The item is reached through the handle of the real parent, so its absolute path no longer
  // contains "via".
  EXPECT_EQ(plan->items[1].AbsolutePath(), Path("real/d/f"));

  // Only a file is selected from the folder that holds the destination.
  auto beside = Scan({Path("plain")}, base_);
  EXPECT_THAT(beside, IsOk());
}

TEST_F(SourceTest, RelativeSourcesResolveAgainstTheWorkingFolder) {
  Make({"w/", "w/f"});
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  // The working folder belongs to the whole process. It is restored before the result is checked,
  // because a failing ASSERT would leave the test early and keep later tests in "w".
  ASSERT_EQ(::chdir(Path("w").c_str()), 0);
  // From "w", the second source "./../w/" is "w" itself, trailing slash included. It contains the
  // file "f" selected first, so the duplicate is reported under the resolved path of that file.
  auto plan = Scan({"f", "./../w/"});
  ASSERT_EQ(::chdir(old), 0);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().text(), Sprintf("Zdroj bol vybraný viackrát: %q", Path("w/f")));
}

TEST_F(SourceTest, CanceledScanAndFingerprintStop) {
  Make({"d/", "d/f"});
  Context ctx = Context::New();
  // The first scan succeeds with the same context, which gives the fingerprint a valid plan and
  // shows that the later failures come from the cancellation.
  auto plan = ScanSources(ctx, {Path("d")}, "", nullptr);
  ASSERT_TRUE(plan);
  ctx.Cancel();
  auto again = ScanSources(ctx, {Path("d")}, "", nullptr);
  ASSERT_FALSE(again);
  EXPECT_TRUE(IsError(again.error(), OperationCanceled()));
  auto digest = SourceFingerprint(ctx, *plan, true, nullptr);
  ASSERT_FALSE(digest);
  EXPECT_TRUE(IsError(digest.error(), OperationCanceled()));
}

// Restores access and modification time from an earlier stat. The change time can't be set this
// way; the system moves it to the present, so a case that passes the re-check after this call
// shows that change times aren't compared.
void SetTimes(const std::string& path, const struct stat& st) {
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A change made after the scan, and what must notice it: the re-check, the
// source stamp (metadata only) and the source digest (contents too).
TEST_F(SourceTest, ChangesAreCaughtByRecheckStampOrDigest) {
  struct Case {
    std::string label;
    std::function<void(const std::string& f)> change;
    std::string recheckError;  // "" when the re-check passes
    bool stampChanges;
    bool digestChanges;
  };
  // The text for an entry that is still listed but differs. An added file changes the list itself
  // and has a different text without a path.
  const std::string changed = "Zdroj sa od kontroly zmenil: \"d/f\". Skontrolujte výber a názvy znova";
  const std::vector<Case> cases = {
      {"nothing", [](const std::string&) {}, "", false, false},
      {"touched", [](const std::string& f) {
         struct stat st;
         ASSERT_EQ(::stat(f.c_str(), &st), 0);
         // Moves the time by one nanosecond, the smallest step. The remainder keeps the value in
         // range: 999999999 becomes 0, which still differs.
         st.st_mtim.tv_nsec = (st.st_mtim.tv_nsec + 1) % 1000000000;
         SetTimes(f, st);
       }, changed, true, true},
      {"replaced by an equal copy", [](const std::string& f) {
         struct stat st;
         ASSERT_EQ(::stat(f.c_str(), &st), 0);
         // The copy has the same bytes, permissions and times but is another file. The re-check
         // compares identity and notices it; stamp and digest don't cover identity and stay equal.
         WriteFile(f + ".new", "0123456789");
         ASSERT_EQ(::chmod((f + ".new").c_str(), st.st_mode & 07777), 0);
         SetTimes(f + ".new", st);
         ASSERT_EQ(::rename((f + ".new").c_str(), f.c_str()), 0);
       }, changed, false, false},
      {"one byte changed, size and time kept", [](const std::string& f) {
         struct stat st;
         ASSERT_EQ(::stat(f.c_str(), &st), 0);
         int fd = ::open(f.c_str(), O_WRONLY);
         // Overwrites one byte in place at offset 4, turning "0123456789" into "0123X56789".
         // Identity, size and restored time all match, so this is the case that needs the contents
         // to be hashed.
         ASSERT_EQ(::pwrite(fd, "X", 1, 4), 1);
         ::close(fd);
         SetTimes(f, st);
       }, "", false, true},
      {"permissions changed", [](const std::string& f) { ASSERT_EQ(::chmod(f.c_str(), 0600), 0); },
       changed, true, true},
      {"file added", [](const std::string& f) { WriteFile(f + "2", "new"); },
       "Zoznam zdrojov sa od kontroly zmenil. Skontrolujte výber a názvy znova", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::string base = RealPath(dir.path());
    ASSERT_EQ(::mkdir((base + "/d").c_str(), 0755), 0);
    WriteFile(base + "/d/f", "0123456789");
    // A fixed mode makes the fixture independent of the process umask and guarantees that the
    // later 0600 is a change.
    ASSERT_EQ(::chmod((base + "/d/f").c_str(), 0644), 0);
    auto plan = ScanSources(Context::Background(), {base + "/d"}, "", nullptr);
    ASSERT_TRUE(plan);
    auto stamp = SourceFingerprint(Context::Background(), *plan, false, nullptr);
    auto digest = SourceFingerprint(Context::Background(), *plan, true, nullptr);
    ASSERT_TRUE(stamp && digest);

    // Only the file is meant to change: its folder keeps its times.
    struct stat folder;
    // Taken before the change, since adding or renaming an entry updates the folder's modification
    // time, which would otherwise alter the result of these cases.
    ASSERT_EQ(::stat((base + "/d").c_str(), &folder), 0);
    c.change(base + "/d/f");
    SetTimes(base + "/d", folder);

    Status recheck = RecheckSources(Context::Background(), *plan);
    if (c.recheckError.empty()) {
      EXPECT_THAT(recheck, IsOk());
    } else {
      ASSERT_FALSE(recheck);
      EXPECT_EQ(recheck.error().text(), c.recheckError);
    }
    // The fingerprint takes times, sizes and modes from the plan it is given, so the changed state
    // shows up after a fresh scan and not by hashing the old plan again.
    auto now = ScanSources(Context::Background(), {base + "/d"}, "", nullptr);
    ASSERT_TRUE(now);
    EXPECT_EQ(*SourceFingerprint(Context::Background(), *now, false, nullptr) != *stamp, c.stampChanges);
    EXPECT_EQ(*SourceFingerprint(Context::Background(), *now, true, nullptr) != *digest, c.digestChanges);
    now->Close();
    plan->Close();
  }
}

// Rebuilds the hashed text by hand, which pins its exact bytes. Any change to field order,
// escaping or number format changes the fingerprint of unchanged sources and fails here.
TEST_F(SourceTest, FingerprintLinesAndProgress) {
  Make({"d/", "d/a<b&c>.txt"});
  WriteFile(Path("d/a<b&c>.txt"), "hello");
  ASSERT_EQ(::chmod(Path("d").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(Path("d/a<b&c>.txt").c_str(), 0640), 0);
  auto plan = Scan({Path("d")});
  ASSERT_TRUE(plan);
  // Gives the item an archived name unlike its source name, to show that both enter the line. The
  // string holds the character U+2028 itself, while the raw string expected below holds the six
  // characters of its escape.
  plan->items[1].name = "renamed \u2028";

  // One line per item, closed by a newline. The time is a single nanosecond count, the mode is
  // decimal (0640 is written as 416), and SHA stays empty for folders and in the stamp without
  // contents.
  auto line = [](const SourceInfo& info, std::string_view names, int64_t size, std::string_view sha) {
    return Sprintf("{\"Group\":0,%s,\"Size\":%d,\"Modified\":%d,\"Mode\":%d,\"SHA\":\"%s\"}\n", names, size,
                   info.mtimeSec * 1000000000 + info.mtimeNsec, info.mode, sha);
  };
  const SourceInfo& dirInfo = plan->items[0].info;
  const SourceInfo& fileInfo = plan->items[1].info;
  // 2147484141 is the folder flag 2147483648 plus 0755, which is 493.
  ASSERT_EQ(dirInfo.mode, 2147484141u);
  ASSERT_EQ(fileInfo.mode, 0640u);
  const std::string dirLine = line(dirInfo, R"("Original":"d","Archived":"d")", 0, "");
  const std::string fileNames = R"("Original":"d/a\u003cb\u0026c\u003e.txt","Archived":"renamed \u2028")";
  const std::string helloSha = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

  Sha256Stream stamp;
  stamp.Update(AsBytes(dirLine + line(fileInfo, fileNames, 5, "")));
  EXPECT_EQ(*SourceFingerprint(Context::Background(), *plan, false, nullptr), stamp.Finish());

  std::vector<ProgressEvent> events;
  Sha256Stream digest;
  digest.Update(AsBytes(dirLine + line(fileInfo, fileNames, 5, helloSha)));
  EXPECT_EQ(*SourceFingerprint(Context::Background(), *plan, true,
                               [&](const ProgressEvent& e) { events.push_back(e); }),
            digest.Finish());
  // Hashing reports per read and not per item: the folder gives no event, and the five bytes
  // arrive in one read. The path shown is the archived name.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].activity, "Overujem zdrojové údaje");
  EXPECT_EQ(events[0].path, "renamed \u2028");
  EXPECT_EQ(events[0].done, 5);
  EXPECT_EQ(events[0].total, 5);
}

TEST_F(SourceTest, FarFutureTimesFingerprintDeterministically) {
  Make({"d/", "d/f"});
  // The year 2400: its nanoseconds since 1970 do not fit in 64 bits.
  struct timespec times[2] = {{13569465600, 5}, {13569465600, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("d/f").c_str(), times, 0), 0);
  auto plan = Scan({Path("d")});
  ASSERT_TRUE(plan);
  // Confirms that the file system stored the far date; a clamped time would leave the overflow
  // untested.
  ASSERT_EQ(plan->items[1].info.mtimeSec, 13569465600);
  // 13569465600 seconds are about 1.36e19 nanoseconds, beyond the signed 64-bit limit of about
  // 9.22e18. The test asks for equal results from two runs, not for a certain value.
  auto first = SourceFingerprint(Context::Background(), *plan, true, nullptr);
  auto second = SourceFingerprint(Context::Background(), *plan, true, nullptr);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_TRUE(RecheckSources(Context::Background(), *plan));
}

TEST_F(SourceTest, CheckedSourceOpensOnlyTheScannedFile) {
  struct Case {
    std::string label;
    std::function<void(const std::string& f)> change;
    std::string want;  // "" when the file opens
  };
  const std::string changed = "Zdroj sa zmenil: \"archived/f\"";
  const std::vector<Case> cases = {
      {"unchanged", [](const std::string&) {}, ""},
      {"touched", [](const std::string& f) {
         struct timespec t[2] = {{1, 0}, {1, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), t, 0), 0);
       }, changed},
      {"grown", [](const std::string& f) { WriteFile(f, "longer content"); }, changed},
      {"replaced by a folder", [](const std::string& f) {
         ASSERT_EQ(::unlink(f.c_str()), 0);
         ASSERT_EQ(::mkdir(f.c_str(), 0700), 0);
       }, changed},
      {"replaced by a link", [](const std::string& f) {
         ASSERT_EQ(::rename(f.c_str(), (f + ".old").c_str()), 0);
         // The link leads to the very file that was scanned, with the same identity, size and
         // time. It must still be refused, which shows that the last component isn't followed.
         ASSERT_EQ(::symlink("f.old", f.c_str()), 0);
       }, changed},
      {"replaced by a named pipe", [](const std::string& f) {
         ASSERT_EQ(::unlink(f.c_str()), 0);
         ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
       }, changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::string base = RealPath(dir.path());
    ASSERT_EQ(::mkdir((base + "/d").c_str(), 0755), 0);
    WriteFile(base + "/d/f", "content");
    auto plan = ScanSources(Context::Background(), {base + "/d"}, "", nullptr);
    ASSERT_TRUE(plan);
    // Item 0 is the folder "d" and item 1 its file. The copy gets another name so that the error
    // text shows which name it quotes.
    SourceItem item = plan->items[1];
    item.name = "archived/f";
    c.change(base + "/d/f");
    auto file = CheckedSource(item);
    if (c.want.empty()) {
      ASSERT_THAT(file, IsOk());
      // The caller must get a descriptor in blocking mode, whatever flags were used while opening.
      EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & O_NONBLOCK, 0);
      char buf[16];
      // Seven bytes are "content", read from the start, so checking the file hasn't moved its
      // position.
      EXPECT_EQ(::read(file->fd(), buf, sizeof buf), 7);
    } else {
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error().text(), c.want);
    }
  }
  // A vanished file reports the file system's own error.
  TempDir dir;
  WriteFile(dir.path() + "/f", "x");
  auto plan = ScanSources(Context::Background(), {dir.path() + "/f"}, "", nullptr);
  ASSERT_TRUE(plan);
  ASSERT_EQ(::unlink((dir.path() + "/f").c_str()), 0);
  auto gone = CheckedSource(plan->items[0]);
  ASSERT_FALSE(gone);
  ASSERT_NE(AsError<PathError>(gone.error()), nullptr);
  EXPECT_EQ(AsError<PathError>(gone.error())->errnum, ENOENT);
}

// Opening a pipe for reading normally waits for a writer, and nothing here opens the pipe for
// writing unless the test has already failed.
TEST_F(SourceTest, CheckedSourceNeverWaitsForANamedPipeSwappedInAfterItsCheck) {
  Make({"d/", "d/f"});
  ASSERT_EQ(::mkfifo(Path("d/pipe").c_str(), 0600), 0);
  // Selects the file alone; scanning the folder "d" would be refused because of the pipe.
  auto plan = Scan({Path("d/f")});
  ASSERT_THAT(plan, IsOk());
  const SourceItem& item = plan->items[0];
  const std::string changed = "Zdroj sa zmenil: \"f\"";

  // The file and the pipe trade places over and over, so that some opens
  // meet the pipe after the query saw the file.
  std::atomic<bool> stop{false};
  // The exchange is atomic, so "d/f" exists at every moment and no open can fail with ENOENT. A
  // refusal must therefore carry the text for a changed source.
  std::thread swapper([&] {
    while (!stop.load()) ::renameat2(AT_FDCWD, Path("d/f").c_str(), AT_FDCWD, Path("d/pipe").c_str(), RENAME_EXCHANGE);
  });
  // Run apart, so that an open that waits fails the test instead of hanging it.
  auto opens = std::async(std::launch::async, [&] {
    int opened = 0, refused = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < end) {
      auto file = CheckedSource(item);
      if (file) {
        char buf[16];
        // A successful open must have reached the file: 8 + 3 = 11 bytes. A pipe without a writer
        // would give no data.
        EXPECT_EQ(::read(file->fd(), buf, sizeof buf), static_cast<ssize_t>(std::string("data of d/f").size()));
        ++opened;
      } else {
        EXPECT_EQ(file.error().text(), changed);
        ++refused;
      }
    }
    return std::make_pair(opened, refused);
  });
  // The loop ends after about half a second, so 20 seconds leave room for a slow machine before a
  // wait counts as a hang.
  const bool done = opens.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  stop.store(true);
  swapper.join();
  if (!done) {
    ADD_FAILURE() << "an open waits for a writer of the pipe";
    // A writer on the pipe releases the waiting open; without it, opens.get() would block forever.
    // Either name may hold the pipe after the last swap, so both are tried, without waiting
    // themselves.
    for (const char* name : {"d/f", "d/pipe"}) ::close(::open(Path(name).c_str(), O_WRONLY | O_NONBLOCK));
  }
  auto [opened, refused] = opens.get();
  // How often each outcome occurs depends on scheduling, so the test requires just one attempt.
  EXPECT_GT(opened + refused, 0);
}

TEST_F(SourceTest, AFolderDeeperThanAnyArchivePathIsRefusedWhileWalking) {
  auto parent = MakeTempDir(testing_support::DeepTreeParent(), "vl-deep-");
  ASSERT_THAT(parent, IsOk());
  const std::string dir = RealPath(*parent);
  // The depth counts the folders below the named one, so "presne" with kMaxPathComponents - 1
  // levels reaches exactly kMaxPathComponents components.
  testing_support::MakeDeepTree(dir, "hlboko", 20000);
  // Exactly as many components as an archive path can have.
  testing_support::MakeDeepTree(dir, "presne", kMaxPathComponents - 1);

  // Paths here grow with depth, so the longest path reported stands for the deepest folder
  // visited.
  size_t longest = 0;
  auto deep = ScanSources(Context::Background(), {dir + "/hlboko"}, "", [&](const ProgressEvent& ev) {
    longest = std::max(longest, ev.path.size());
  });
  // Builds the deepest path allowed: "hlboko" and kMaxPathComponents - 1 times "/d". The error
  // names this folder, not the first one beyond the limit.
  std::string folder = "hlboko";
  for (size_t i = 1; i < kMaxPathComponents; ++i) folder += "/d";
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "Príliš hlboká cesta: \"" + folder + "\". Vyberte menší zdrojový podpriečinok");
  // The walk went no further than the deepest path an archive can hold.
  EXPECT_EQ(longest, folder.size());

  auto exact = ScanSources(Context::Background(), {dir + "/presne"}, "", nullptr);
  ASSERT_THAT(exact, IsOk());
  // The tree is a single chain of folders, so the number of items equals the number of components
  // of its deepest path.
  EXPECT_EQ(exact->items.size(), kMaxPathComponents);
  exact->Close();

  ASSERT_TRUE(SystemStorage().RemoveTree(dir));
}

}  // namespace
}  // namespace velloran
