// Tests of confined folder handles (with openat2 and with the component-wise
// walk), open files, locks and temporary folders.
#include "base/posix/confined_dir.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/deep_tree_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::DeepTreeParent;
using testing_support::IsOk;
using testing_support::MakeDeepTree;
namespace fs = std::filesystem;

// Exercises the folder handle on real files and compares its results with what plain path calls
// see on disk afterwards. Most tests run twice through a bool parameter, false for openat2 and
// true for the component-wise walk, on a fixture that builds its folders anew for each test; the
// deep tree and temporary folder tests stand alone. Failures are matched by errno or by their full
// text, and the tests on links and escaping paths also check that the outside folder is unchanged.
// The resolution switch is process-wide, so the fixture resets it after each test.
void WriteFile(const std::string& path, const std::string& data) { std::ofstream(path) << data; }

std::string ReadWhole(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// lstat does not follow links, so a link counts as existing even when its target is gone. A link
// left behind by a removal is therefore noticed.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// An error that holds no PathError gives -1, which equals no errno constant, so the comparison in
// the test fails instead of crashing on a null pointer.
int Errnum(const Error& e) {
  auto* pe = AsError<PathError>(e);
  return pe ? pe->errnum : -1;
}

// A test folder holding the confined root "in" and a folder "out" that no
// operation through the handle may touch:
//   in/dir/file            "in"
//   in/dir/link-file   ->  out/secret
//   in/link-out        ->  out
//   out/secret             "secret"
//   out/sub/deep           "deep"
class ConfinedDirTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ConfinedDir::ForceFallbackForTesting(GetParam());
    auto tmp = MakeTempDir("", "vl-confined-");
    ASSERT_THAT(tmp, IsOk());
    base_ = *tmp;
    in_ = base_ + "/in";
    out_ = base_ + "/out";
    fs::create_directories(in_ + "/dir");
    fs::create_directories(out_ + "/sub");
    WriteFile(in_ + "/dir/file", "in");
    WriteFile(out_ + "/secret", "secret");
    WriteFile(out_ + "/sub/deep", "deep");
    // Both link targets exist. An operation that followed a link would succeed or change something
    // outside, so a refusal can't be confused with a dangling link.
    fs::create_symlink(out_ + "/secret", in_ + "/dir/link-file");
    fs::create_symlink(out_, in_ + "/link-out");
    auto d = ConfinedDir::Open(in_);
    ASSERT_THAT(d, IsOk());
    dir_ = std::move(*d);
  }
  void TearDown() override {
    ConfinedDir::ForceFallbackForTesting(false);
    // remove_all deletes the links themselves and not what they point to. The folder behind dir_
    // can go while its descriptor is still open.
    fs::remove_all(base_);
  }
  // The outside folder is exactly as it was set up.
  void ExpectOutsideUntouched() {
    // The iterator gives no fixed order, hence the sort. Comparing the complete list also catches
    // files planted outside, not just lost or changed ones.
    std::vector<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(out_)) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{out_ + "/secret", out_ + "/sub", out_ + "/sub/deep"}));
    EXPECT_EQ(ReadWhole(out_ + "/secret"), "secret");
    EXPECT_EQ(ReadWhole(out_ + "/sub/deep"), "deep");
  }

  std::string base_, in_, out_;
  ConfinedDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Resolution, ConfinedDirTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fallback" : "Openat2"; });

// The call is stored and run later by the loop, so a failure can be reported under the name of its
// operation.
struct Op {
  std::string name;
  std::function<Status()> run;
};

// Drops the value and keeps the outcome, so that operations returning files, folders, stats or a
// bool fit in one table of Status results.
Status AsStatus(auto&& result) {
  if (result) return Ok();
  return Fail(result.error());
}

TEST_P(ConfinedDirTest, SymlinkAsMiddleComponentIsRefused) {
  const ConfinedDir& d = dir_;
  auto noop = [](const std::string&, const struct stat&) { return Ok(); };
  std::vector<Op> ops = {
      {"OpenRead", [&] { return AsStatus(d.OpenRead("link-out/secret")); }},
      {"CreateExclusive", [&] { return AsStatus(d.CreateExclusive("link-out/new")); }},
      {"ExistingFileForWriting", [&] { return AsStatus(d.ExistingFileForWriting("link-out/secret")); }},
      {"Exists", [&] { return AsStatus(d.Exists("link-out/secret")); }},
      {"Mkdir", [&] { return d.Mkdir("link-out/new"); }},
      {"MkdirAll", [&] { return d.MkdirAll("link-out/new/deeper"); }},
      {"Lstat", [&] { return AsStatus(d.Lstat("link-out/secret")); }},
      {"OpenDir", [&] { return AsStatus(d.OpenDir("link-out/sub")); }},
      {"ReadDir", [&] { return AsStatus(d.ReadDir("link-out/sub")); }},
      {"Walk", [&] { return d.Walk("link-out/sub", noop); }},
      {"Rename source", [&] { return d.Rename("link-out/secret", "stolen"); }},
      {"Rename target", [&] { return d.Rename("dir/file", "link-out/planted"); }},
      {"Remove", [&] { return d.Remove("link-out/secret"); }},
      {"RemoveAll", [&] { return d.RemoveAll("link-out/sub"); }},
      {"SyncDir", [&] { return d.SyncDir("link-out/sub"); }},
  };
  // ELOOP is demanded from every operation, including those whose path names something real behind
  // the link. Exists has to fail as well: answering true would reveal the outside, and answering
  // false would hide that the path was refused.
  for (const auto& op : ops) {
    Status s = op.run();
    ASSERT_FALSE(s) << op.name;
    EXPECT_EQ(Errnum(s.error()), ELOOP) << op.name << ": " << s.error().text();
  }
  ExpectOutsideUntouched();
  // Both renames must have left their sources alone: dir/file is still in place, and nothing
  // arrived under the name "stolen".
  EXPECT_EQ(ReadWhole(in_ + "/dir/file"), "in");
  EXPECT_FALSE(Exists(in_ + "/stolen"));
}

TEST_P(ConfinedDirTest, SymlinkAsLastComponentIsNeverFollowed) {
  const ConfinedDir& d = dir_;
  struct Case {
    std::string name;
    std::function<Status()> run;
    // The expected code depends on what the operation does with the name. Creating meets a name
    // already taken (EEXIST), while opening meets a link it may not follow (ELOOP). MkdirAll
    // differs from Mkdir because it accepts an existing folder, and a link to a folder doesn't
    // count as one.
    int errnum;
  } cases[] = {
      {"OpenRead", [&] { return AsStatus(d.OpenRead("dir/link-file")); }, ELOOP},
      {"CreateExclusive", [&] { return AsStatus(d.CreateExclusive("dir/link-file")); }, EEXIST},
      {"ExistingFileForWriting", [&] { return AsStatus(d.ExistingFileForWriting("dir/link-file")); }, ELOOP},
      {"Mkdir", [&] { return d.Mkdir("link-out"); }, EEXIST},
      {"MkdirAll", [&] { return d.MkdirAll("link-out"); }, ELOOP},
      {"OpenDir", [&] { return AsStatus(d.OpenDir("link-out")); }, ELOOP},
      {"ReadDir", [&] { return AsStatus(d.ReadDir("link-out")); }, ELOOP},
      {"SyncDir", [&] { return d.SyncDir("link-out"); }, ELOOP},
      {"Rename onto link", [&] { return d.Rename("dir/file", "dir/link-file", true); }, EEXIST},
  };
  for (const auto& c : cases) {
    Status s = c.run();
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(Errnum(s.error()), c.errnum) << c.name << ": " << s.error().text();
  }
  // Queries about the last component describe the link itself, so they succeed where opening it
  // fails.
  auto st = d.Lstat("link-out");
  ASSERT_TRUE(st);
  EXPECT_TRUE(S_ISLNK(st->st_mode));
  EXPECT_EQ(d.Exists("link-out"), true);

  // Walking from a link visits the link itself and nothing behind it.
  std::vector<std::string> seen;
  ASSERT_TRUE(d.Walk("link-out", [&](const std::string& rel, const struct stat& s) {
    EXPECT_TRUE(S_ISLNK(s.st_mode));
    seen.push_back(rel);
    return Ok();
  }));
  EXPECT_EQ(seen, std::vector<std::string>{"link-out"});

  // Renaming, replacing and removing act on the links themselves.
  ASSERT_TRUE(d.Rename("dir/link-file", "dir/moved-link"));
  EXPECT_EQ(fs::read_symlink(in_ + "/dir/moved-link"), out_ + "/secret");
  // noReplace is left at false, so the file takes the place of the link. ReadWhole follows links
  // and would also read "in" had the data gone through to the target; the final check of
  // out/secret rules that out.
  ASSERT_TRUE(d.Rename("dir/file", "dir/moved-link"));
  EXPECT_EQ(ReadWhole(in_ + "/dir/moved-link"), "in");
  ASSERT_TRUE(d.Remove("link-out"));
  EXPECT_FALSE(Exists(in_ + "/link-out"));
  ExpectOutsideUntouched();
}

TEST_P(ConfinedDirTest, EscapingAndAmbiguousPathsAreRefused) {
  struct Case {
    std::string rel;
    // Absolute paths and ".." count as escaping even when the result would stay inside:
    // "dir/../dir/file" is just dir/file. "." and empty components are merely invalid, and the
    // trailing slash of "dir/file/" makes an empty last component.
    std::string reason;
  } cases[] = {
      {"/etc/passwd", "path escapes from parent"},
      {"../out/secret", "path escapes from parent"},
      {"dir/../dir/file", "path escapes from parent"},
      {"dir/..", "path escapes from parent"},
      {"./dir/file", "invalid path"},
      {"dir//file", "invalid path"},
      {"dir/file/", "invalid path"},
  };
  for (const auto& c : cases) {
    auto r = dir_.OpenRead(c.rel);
    ASSERT_FALSE(r) << c.rel;
    EXPECT_NE(r.error().text().find(c.reason), std::string::npos) << r.error().text();
    EXPECT_NE(AsError<PathError>(r.error()), nullptr);
    EXPECT_FALSE(dir_.Mkdir(c.rel)) << c.rel;
    EXPECT_FALSE(dir_.Remove(c.rel)) << c.rel;
    EXPECT_FALSE(dir_.RemoveAll(c.rel)) << c.rel;
    // The source is valid and exists, so the refusal can come from the target path alone.
    EXPECT_FALSE(dir_.Rename("dir/file", c.rel)) << c.rel;
  }
  // Lstat, OpenDir, ReadDir, Walk and SyncDir take "" as the handle's own folder. Opening it as a
  // file or removing it is refused, so an empty string can't wipe the whole root.
  EXPECT_FALSE(dir_.OpenRead(""));
  EXPECT_FALSE(dir_.Remove(""));
  EXPECT_FALSE(dir_.RemoveAll(""));
  EXPECT_TRUE(Exists(in_ + "/dir/file"));
  ExpectOutsideUntouched();
}

TEST_P(ConfinedDirTest, SymlinkPlantedBetweenOperations) {
  ASSERT_TRUE(dir_.Mkdir("work"));
  ASSERT_TRUE(dir_.CreateExclusive("work/first"));
  // This handle is taken before the swap and used again at the end, to set an open descriptor
  // against a path that is resolved anew.
  auto held = dir_.OpenDir("work");
  ASSERT_TRUE(held);
  // Someone swaps the folder for a link to the outside.
  fs::rename(in_ + "/work", in_ + "/work-old");
  fs::create_symlink(out_, in_ + "/work");

  // dir_ used "work" successfully a moment ago, but each call resolves the path again and now
  // meets the link.
  auto f = dir_.CreateExclusive("work/second");
  ASSERT_FALSE(f);
  EXPECT_EQ(Errnum(f.error()), ELOOP);
  EXPECT_FALSE(dir_.Mkdir("work/made"));
  EXPECT_FALSE(dir_.Rename("dir/file", "work/moved"));
  // The outside folder really has a "sub" with a file in it, so following the planted link would
  // delete out/sub/deep.
  EXPECT_FALSE(dir_.RemoveAll("work/sub"));
  ExpectOutsideUntouched();

  // A handle opened before the swap stays on the folder it opened.
  ASSERT_TRUE(held->CreateExclusive("third"));
  EXPECT_TRUE(Exists(in_ + "/work-old/third"));
  EXPECT_FALSE(Exists(out_ + "/third"));
}

TEST_P(ConfinedDirTest, RemoveAllRemovesLinksNotTheirTargets) {
  // Links sit at three levels of the tree and point to a folder, a file and a subfolder outside,
  // so descending through one of them at any of these levels would show.
  fs::create_directories(in_ + "/tree/a/b");
  WriteFile(in_ + "/tree/a/b/file", "x");
  fs::create_symlink(out_, in_ + "/tree/a/link-dir");
  fs::create_symlink(out_ + "/secret", in_ + "/tree/link-file");
  fs::create_symlink(out_ + "/sub", in_ + "/tree/a/b/link-sub");
  ASSERT_TRUE(dir_.RemoveAll("tree"));
  EXPECT_FALSE(Exists(in_ + "/tree"));
  ASSERT_TRUE(dir_.RemoveAll("tree"));  // already gone: fine
  // A missing parent counts as already removed too, not just a missing last component.
  ASSERT_TRUE(dir_.RemoveAll("missing/below"));
  ASSERT_TRUE(dir_.RemoveAll("link-out"));
  EXPECT_FALSE(Exists(in_ + "/link-out"));
  ASSERT_TRUE(dir_.RemoveAll("dir/file"));
  EXPECT_FALSE(Exists(in_ + "/dir/file"));
  ExpectOutsideUntouched();
}

TEST_P(ConfinedDirTest, ExclusiveCreateAndFileRoundTrip) {
  auto again = dir_.CreateExclusive("dir/file");
  ASSERT_FALSE(again);
  // Pins the whole text: the operation, the full path instead of the relative one, and the reason
  // in lower case.
  EXPECT_EQ(again.error().text(), "openat " + in_ + "/dir/file: file exists");
  EXPECT_EQ(ReadWhole(in_ + "/dir/file"), "in");

  auto f = dir_.CreateExclusive("dir/new");
  ASSERT_THAT(f, IsOk());
  EXPECT_EQ(f->path(), in_ + "/dir/new");
  ASSERT_TRUE(f->Write(AsBytes("hello")));
  ASSERT_TRUE(f->Sync());
  auto st = f->Stat();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->st_mode & 07777, 0600u);
  EXPECT_EQ(st->st_size, 5);
  ASSERT_TRUE(f->Close());
  EXPECT_FALSE(f->Close());  // a second close is reported, not ignored
  EXPECT_FALSE(f->Write(AsBytes("x")));

  auto r = dir_.OpenRead("dir/new");
  ASSERT_TRUE(r);
  uint8_t buf[16];
  // The buffer holds 16 bytes and the file 5. Reaching the end early is no error here; n is 5 and
  // cuts the unused rest of the buffer off the comparison.
  auto n = ReadFull(*r, buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(AsChars({buf, *n}), "hello");
  EXPECT_FALSE(r->Write(AsBytes("x")));  // opened for reading only

  // An existing file opened for writing keeps its bytes: a part is written
  // into a joined file at its offset.
  auto w = dir_.ExistingFileForWriting("dir/new");
  ASSERT_THAT(w, IsOk());
  // Offset 3 of "hello" is the second "l", so "p!" overwrites "lo" and gives "help!". Had the open
  // truncated the file, "hel" would be lost.
  ASSERT_TRUE((*w)->Seek(3));
  ASSERT_TRUE((*w)->Write(AsBytes("p!")));
  ASSERT_TRUE((*w)->Close());
  EXPECT_EQ(ReadWhole(in_ + "/dir/new"), "help!");
  EXPECT_EQ(dir_.Exists("dir/new"), true);
  EXPECT_EQ(dir_.Exists("dir/none"), false);
}

TEST_P(ConfinedDirTest, SecondLockFromAnotherOpenFileFails) {
  auto first = dir_.OpenRead("dir/file");
  auto second = dir_.OpenRead("dir/file");
  ASSERT_TRUE(first && second);
  // A flock lock belongs to the open file and not to the process, so two separate opens of one
  // file compete even within this test.
  ASSERT_TRUE(first->LockExclusive());
  auto locked = second->LockExclusive();
  ASSERT_FALSE(locked);
  EXPECT_TRUE(IsError(locked.error(), FileLocked()));
  auto* pe = AsError<PathError>(locked.error());
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->op, "flock");
  EXPECT_EQ(pe->path, in_ + "/dir/file");
  // Closing the holder is what frees the lock; the second file could not get it before and gets it
  // now.
  ASSERT_TRUE(first->Close());
  EXPECT_TRUE(second->LockExclusive());
}

TEST_P(ConfinedDirTest, WalkIsPreOrderInByteOrder) {
  for (const char* d : {"w/a", "w/b", "w/B", "w/a/z"}) fs::create_directories(in_ + "/" + d);
  for (const char* f : {"w/a/y", "w/a-b", "w/\xc3\xa4", "w/b/f"}) WriteFile(in_ + "/" + f, "");
  fs::create_symlink(out_, in_ + "/w/c-link");

  // Records the path before asking for the decision, so an entry that skips or stops the walk
  // still appears in the list.
  auto walk = [&](std::function<Status(const std::string&)> decide) {
    std::vector<std::string> seen;
    Status s = dir_.Walk("w", [&](const std::string& rel, const struct stat&) {
      seen.push_back(rel);
      return decide(rel);
    });
    return std::make_pair(s, seen);
  };
  auto [all, seen] = walk([](const std::string&) { return Ok(); });
  ASSERT_THAT(all, IsOk());
  // "B" (0x42) comes before "a" (0x61), and the byte 0xC3 comes last, which needs an unsigned
  // comparison. Order is kept per folder and not over full paths: "-" (0x2D) is less than "/"
  // (0x2F), so sorting full paths would put w/a-b ahead of w/a/y. The link is listed but not
  // entered.
  EXPECT_EQ(seen, (std::vector<std::string>{"w", "w/B", "w/a", "w/a/y", "w/a/z", "w/a-b", "w/b",
                                            "w/b/f", "w/c-link", "w/\xc3\xa4"}));

  auto [skipped, seenSkip] = walk([](const std::string& rel) {
    // The cast gives both branches of the conditional a common type.
    return rel == "w/a" ? Status(Fail(SkipDir())) : Ok();
  });
  ASSERT_TRUE(skipped);
  // The skipped folder itself stays in the list; just its entries w/a/y and w/a/z are gone.
  EXPECT_EQ(seenSkip, (std::vector<std::string>{"w", "w/B", "w/a", "w/a-b", "w/b", "w/b/f",
                                                "w/c-link", "w/\xc3\xa4"}));

  Error stop("stop");
  auto [stopped, seenStop] = walk([&](const std::string& rel) {
    return rel == "w/a/y" ? Status(Fail(stop)) : Ok();
  });
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(IsError(stopped.error(), stop));
  // The entry that raised the error is the last one seen, so w/a/z and everything after it was not
  // visited.
  EXPECT_EQ(seenStop.back(), "w/a/y");

  // The whole handle: its own folder is "".
  std::vector<std::string> top;
  // SkipDir is also returned for link-out, which is no folder, and the walk still goes on to "w".
  ASSERT_TRUE(dir_.Walk("", [&](const std::string& rel, const struct stat&) {
    top.push_back(rel);
    return rel.empty() ? Ok() : Status(Fail(SkipDir()));
  }));
  EXPECT_EQ(top, (std::vector<std::string>{"", "dir", "link-out", "w"}));

  auto entries = dir_.ReadDir("w");
  ASSERT_TRUE(entries);
  // Direct entries alone are listed, in the order B, a, a-b, b, c-link and the non-ASCII name,
  // which is where the indexes below come from.
  ASSERT_EQ(entries->size(), 6u);
  EXPECT_EQ((*entries)[0].name, "B");
  EXPECT_TRUE((*entries)[0].IsDir());
  EXPECT_TRUE((*entries)[2].IsRegular());  // a-b
  EXPECT_TRUE((*entries)[4].IsSymlink());  // c-link
}

TEST_P(ConfinedDirTest, WalkRefusesAFolderMovedAwayBelowIt) {
  fs::create_directories(in_ + "/t/a/b/c");
  // "z" sorts after "b", so the walk still has work left in "a" when it climbs back from the moved
  // folder.
  fs::create_directories(in_ + "/t/a/z");
  WriteFile(in_ + "/t/a/b/c/f", "");
  std::vector<std::string> seen;
  Status s = dir_.Walk("t", [&](const std::string& rel, const struct stat&) -> Status {
    seen.push_back(rel);
    // On the way back up, ".." of b now leads to t, not to a.
    if (rel == "t/a/b/c/f") fs::rename(in_ + "/t/a/b", in_ + "/t/moved");
    return Ok();
  });
  ASSERT_FALSE(s);
  // With one folder open at a time the walk has to find its way up again, and it must notice that
  // it arrived in a different folder. Ending with f as the last visit shows that it did not go on
  // from the wrong place.
  EXPECT_EQ(Errnum(s.error()), ESTALE) << s.error().text();
  EXPECT_EQ(seen.back(), "t/a/b/c/f");
}

TEST(ConfinedDirDeep, ATwentyThousandLevelTreeIsWalkedAndRemovedWithFewDescriptors) {
  auto tmp = MakeTempDir(DeepTreeParent(), "vl-deep-");
  ASSERT_THAT(tmp, IsOk());
  constexpr int kLevels = 20000;
  MakeDeepTree(*tmp, "deep", kLevels);
  auto dir = ConfinedDir::Open(*tmp);
  ASSERT_TRUE(dir);
  // Far fewer descriptors than levels: a walk or removal that kept one open
  // per level would fail here instead of passing by luck of a high limit.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit few = old;
  // Lowers just the soft limit. The hard limit stays, so the old value can be restored without
  // privileges.
  few.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);

  size_t visits = 0, longest = 0;
  Status walked = dir->Walk("deep", [&](const std::string& rel, const struct stat& st) -> Status {
    ++visits;
    longest = std::max(longest, rel.size());
    return S_ISDIR(st.st_mode) ? Ok() : Fail(Error("not a folder"));
  });
  // The outcomes of the walk and the removal are kept and judged after the limit is restored. An
  // assertion that returned earlier would leave the low limit to later tests.
  Status removed = dir->RemoveAll("deep");
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_THAT(walked, IsOk());
  // One visit for "deep" itself and one for each of the 20000 levels below it.
  EXPECT_EQ(visits, kLevels + 1u);
  // Each level adds a slash and a one-letter name, so the longest path has 4 + 2 * 20000 = 40004
  // bytes. That is far beyond PATH_MAX on Linux (4096), so no single call could take it as one
  // path.
  EXPECT_EQ(longest, std::string("deep").size() + 2u * kLevels);
  ASSERT_THAT(removed, IsOk());
  EXPECT_FALSE(Exists(*tmp + "/deep"));
  // rmdir accepts an empty folder only, so success also shows that the removal left nothing
  // behind.
  ASSERT_EQ(::rmdir(tmp->c_str()), 0);
}

TEST_P(ConfinedDirTest, OpenReadNeverWaitsForANamedPipe) {
  ASSERT_EQ(::mkfifo((in_ + "/pipe").c_str(), 0600), 0);
  // Run apart, so that a regression fails the test instead of hanging it.
  auto opened = std::async(std::launch::async, [&] { return dir_.OpenRead("pipe"); });
  // get() below would wait forever for an open that is stuck. Opening the writing end gives the
  // blocked reader its partner, so the thread can finish and the failure is reported.
  if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the open waits for a writer";
    ::close(::open((in_ + "/pipe").c_str(), O_WRONLY | O_NONBLOCK));  // lets it go
  }
  auto file = opened.get();
  ASSERT_THAT(file, IsOk());
  auto st = file->Stat();
  ASSERT_TRUE(st);
  // Opening the pipe succeeds by contract; the caller learns from Stat that it isn't a regular
  // file.
  EXPECT_TRUE(S_ISFIFO(st->st_mode));
  // Reads of whatever was opened behave as usual again (blocking).
  EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST_P(ConfinedDirTest, FolderOperations) {
  ASSERT_TRUE(dir_.MkdirAll("x/y/z"));
  ASSERT_TRUE(dir_.MkdirAll("x/y/z"));  // existing folders are fine
  auto st = dir_.Lstat("x/y");
  ASSERT_TRUE(st);
  // "x/y" is a folder in the middle of the path, so the mode applies to those too and not just to
  // the last one.
  EXPECT_EQ(st->st_mode & 07777, 0700u);
  auto inTheWay = dir_.MkdirAll("dir/file/sub");
  ASSERT_FALSE(inTheWay);
  // The error names dir/file, the component that is in the way, and not the whole path that was
  // asked for.
  EXPECT_EQ(inTheWay.error().text(), "mkdirat " + in_ + "/dir/file: not a directory");

  auto notEmpty = dir_.Remove("x");
  ASSERT_FALSE(notEmpty);
  EXPECT_EQ(Errnum(notEmpty.error()), ENOTEMPTY);
  ASSERT_TRUE(dir_.Remove("x/y/z"));
  ASSERT_TRUE(dir_.SyncDir("x/y"));
  ASSERT_TRUE(dir_.SyncDir());

  // A staging folder published by one rename, never over an existing one.
  ASSERT_TRUE(dir_.Mkdir("staging"));
  auto exists = dir_.Rename("staging", "x", true);
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().text(), "renameat " + in_ + "/staging " + in_ + "/x: file exists");
  EXPECT_TRUE(Exists(in_ + "/x/y"));
  // Works only if the refused rename above left "staging" where it was.
  ASSERT_TRUE(dir_.Rename("staging", "final", true));

  auto sub = dir_.OpenDir("x");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->path(), in_ + "/x");
  EXPECT_TRUE(sub->Lstat("y"));
  // in/dir/file exists and lies below dir_, but the new handle is confined to "x", so even a path
  // that stays inside the parent handle's folder is refused.
  EXPECT_FALSE(sub->OpenRead("../dir/file"));
}

TEST_P(ConfinedDirTest, ErrorTextsNameOperationAndFullPath) {
  struct Case {
    std::string want;
    // The calls run while the table is built, one after another on the same tree. They all aim at
    // names that don't exist, so none of them changes the result of the next.
    Status got;
  } cases[] = {
      {"open " + in_ + "/none: no such file or directory", AsStatus(dir_.OpenRead("none"))},
      {"open " + in_ + "/none/f: no such file or directory", AsStatus(dir_.OpenRead("none/f"))},
      {"openat " + in_ + "/none/f: no such file or directory",
       AsStatus(dir_.CreateExclusive("none/f"))},
      {"openat " + in_ + "/none: no such file or directory", AsStatus(dir_.ExistingFileForWriting("none"))},
      {"mkdirat " + in_ + "/none/d: no such file or directory", dir_.Mkdir("none/d")},
      {"fstatat " + in_ + "/none: no such file or directory", AsStatus(dir_.Lstat("none"))},
      {"unlinkat " + in_ + "/none: no such file or directory", dir_.Remove("none")},
      {"renameat " + in_ + "/none " + in_ + "/other: no such file or directory",
       dir_.Rename("none", "other")},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.want;
    EXPECT_EQ(c.got.error().text(), c.want);
  }
  auto missingRoot = ConfinedDir::Open(base_ + "/absent/");
  ASSERT_FALSE(missingRoot);
  // The trailing slash of the given path is dropped, so joined paths in errors don't get a double
  // one.
  EXPECT_EQ(missingRoot.error().text(), "open " + base_ + "/absent: no such file or directory");
}

TEST(MakeTempDir, FreshPrivateFolders) {
  auto parent = MakeTempDir("", "vl-parent-");
  ASSERT_THAT(parent, IsOk());
  auto a = MakeTempDir(*parent, "job-");
  // A parent with a trailing slash must work as well. Both calls use the same prefix, so the
  // random suffix alone keeps the names apart.
  auto b = MakeTempDir(*parent + "/", "job-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // rfind with position 0 can match at the very start only, which makes it a prefix test.
  EXPECT_EQ(a->rfind(*parent + "/job-", 0), 0u) << *a;
  struct stat st;
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // "" means $TMPDIR.
  const char* old = std::getenv("TMPDIR");
  // Copies the value, because the pointer from getenv may become invalid once setenv changes the
  // variable.
  std::string saved = old ? old : "";
  setenv("TMPDIR", parent->c_str(), 1);
  auto c = MakeTempDir("", "t-");
  // Restored before the assertion, which could leave the test early. A variable that was unset is
  // unset again, not left as an empty string.
  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->rfind(*parent + "/t-", 0), 0u) << *c;

  // A missing parent is not created on the way; the call fails with the error of its mkdir.
  auto missing = MakeTempDir(*parent + "/absent", "x-");
  ASSERT_FALSE(missing);
  EXPECT_EQ(AsError<PathError>(missing.error())->op, "mkdir");
  fs::remove_all(*parent);
}

}  // namespace
}  // namespace velloran
