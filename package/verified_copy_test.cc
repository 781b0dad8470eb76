// Tests of verified copies, disc checksum lists and the copy of a disc
// folder to a further set.
#include "package/verified_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/file_test_support.h"
#include "format/ids.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Runs the disc code against real files in temporary folders and checks its results by independent
// means: file contents, modes and the sha256sum program. MakeDirs and Put build a tree, and
// FillDisc the disc folder that the list and copy tests start from; single cases then plant a
// link, a pipe or a wrong digest in it. Table rows work in their own folder or with their own
// target names, so one row does not influence the next. Failures are told apart by exact message
// or by the error detail they carry, and the tests also look at what was left on disc.
void MakeDirs(const std::string& base, const std::string& rel) {
  for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
    ::mkdir((base + "/" + rel.substr(0, slash)).c_str(), 0700);
  }
}

void Put(const std::string& base, const std::string& rel, const std::string& data) {
  MakeDirs(base, rel);
  WriteFile(base + "/" + rel, data);
}

// A path that does not exist gives 0, as the zeroed struct stays in place, so a comparison with
// 0600 or 0700 fails. lstat reports a link itself rather than its target.
mode_t ModeOf(const std::string& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

// A disc folder as the media preparation fills it.
void FillDisc(const std::string& disc) {
  Put(disc, "medium.json", "{}\n");
  Put(disc, "manifest.json", "{\"m\":1}\n");
  Put(disc, "TOOLS/age-linux", "age");
  Put(disc, "README.txt", "readme\n");
  Put(disc, "PROGRAM/VELLORAN-Linux.run", "#!/bin/sh\n");
  Put(disc, "PROGRAM/VELLORAN-Windows.exe", "MZ");
  Put(disc, "LICENSES/age.txt", "licence");
  Put(disc, "ARCHIV/archive-000000001.tar", std::string(3000, 'a'));
  // An empty package, so its proven size is 0, the lowest value that still counts as proven.
  Put(disc, "ARCHIV/archive-000000002.tar", "");
}

TEST(ChecksumDirectory, ListsEveryFileInByteOrderAndIsReadBySha256sum) {
  TempDir tmp;
  const std::string disc = tmp / "disk01";
  ::mkdir(disc.c_str(), 0700);
  FillDisc(disc);
  // "a.txt" sorts before "a/b" as a whole path although the walk meets the
  // folder first; a nested list of the same name is an ordinary file.
  Put(disc, "a/b", "b");
  // '.' is 0x2e and '/' is 0x2f, which puts "a.txt" ahead of everything below "a/".
  Put(disc, "a.txt", "a");
  Put(disc, "a/SHA256SUMS.txt", "nested");

  auto total = ChecksumDirectory(Context::Background(), disc);
  ASSERT_THAT(total, IsOk());

  const std::string list = ReadFile(disc + "/SHA256SUMS.txt");
  std::vector<std::string> paths;
  int64_t sizes = 0;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = list.substr(pos, end - pos);
    // 64 digits and two spaces make 66 characters, so a longer line has a path of at least one
    // character.
    ASSERT_GT(line.size(), 66u);
    EXPECT_TRUE(ValidDigest(line.substr(0, 64))) << line;
    ASSERT_EQ(line.substr(64, 2), "  ");
    std::string rel = line.substr(66);
    EXPECT_EQ(line.substr(0, 64), ShaBytes(ReadFile(disc + "/" + rel)));
    sizes += static_cast<int64_t>(ReadFile(disc + "/" + rel).size());
    paths.push_back(rel);
    pos = end + 1;
  }
  // Capitals come before small letters in byte order: "TOOLS" before "a.txt", and
  // "a/SHA256SUMS.txt" before "a/b".
  const std::vector<std::string> want = {
      "ARCHIV/archive-000000001.tar", "ARCHIV/archive-000000002.tar", "LICENSES/age.txt",
      "PROGRAM/VELLORAN-Linux.run",   "PROGRAM/VELLORAN-Windows.exe", "README.txt",
      "TOOLS/age-linux",              "a.txt",                        "a/SHA256SUMS.txt",
      "a/b",                          "manifest.json",                "medium.json",
  };
  EXPECT_EQ(paths, want);
  EXPECT_EQ(*total, sizes + static_cast<int64_t>(list.size()));
  EXPECT_EQ(ModeOf(disc + "/SHA256SUMS.txt"), 0600u);

  EXPECT_EQ(Shell("cd '" + disc + "' && sha256sum --strict --quiet -c SHA256SUMS.txt"), 0);
  // The counter-check: one changed file must turn the result, or the success above would prove
  // little.
  WriteFile(disc + "/README.txt", "changed\n");
  EXPECT_NE(Shell("cd '" + disc + "' && sha256sum --status -c SHA256SUMS.txt"), 0);
}


// With known digests, every line must equal the digest known for its file:
// a file known from memory is read and must give it, a proven one (here
// the packages) is taken once it has its proven size. A file read
// otherwise, a proven file of another size or one without a known digest
// stops the list, naming the file, and no list is written.
TEST(ChecksumDirectory, EveryLineMustEqualTheKnownDigest) {
  // At most one of the three paths is set in a row, and that path is the one the error has to
  // name.
  struct Case {
    const char* name;
    const char* changed;  // the path whose known digest is replaced, or ""
    const char* dropped;  // the path left out of the known digests, or ""
    const char* resized;  // the proven path whose proven size is off by one, or ""
  };
  const Case cases[] = {
      {"all known and equal", "", "", ""},
      {"a written file read otherwise", "manifest.json", "", ""},
      {"a program read otherwise", "PROGRAM/VELLORAN-Linux.run", "", ""},
      {"a file without a known digest", "", "medium.json", ""},
      {"a proven package of another size", "", "", "ARCHIV/archive-000000002.tar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string disc = tmp / "disk01";
    ::mkdir(disc.c_str(), 0700);
    FillDisc(disc);
    KnownDigests known;
    for (const char* rel : {"medium.json", "manifest.json", "TOOLS/age-linux", "README.txt", "PROGRAM/VELLORAN-Linux.run",
                            "PROGRAM/VELLORAN-Windows.exe", "LICENSES/age.txt"}) {
      // provenSize keeps its default of -1, so ConfirmKnownFile reads these files and compares the
      // digest.
      known[rel] = KnownDigest{ShaBytes(ReadFile(disc + "/" + rel))};
    }
    for (const char* rel : {"ARCHIV/archive-000000001.tar", "ARCHIV/archive-000000002.tar"}) {
      const std::string data = ReadFile(disc + "/" + rel);
      known[rel] = KnownDigest{ShaBytes(data), static_cast<int64_t>(data.size())};
    }
    if (*c.changed) known[c.changed].sha256 = ShaBytes("something else");
    if (*c.dropped) known.erase(c.dropped);
    // The second package is empty, so its proven size goes from 0 to 1 while its digest stays
    // right: the refusal can come from the size alone.
    if (*c.resized) known[c.resized].provenSize += 1;
    auto total = ChecksumDirectory(Context::Background(), SystemStorage(), disc, known);
    const std::string bad = *c.changed ? c.changed : *c.dropped ? c.dropped : c.resized;
    if (bad.empty()) {
      ASSERT_THAT(total, IsOk());
      EXPECT_EQ(Shell("cd '" + disc + "' && sha256sum --strict --quiet -c SHA256SUMS.txt"), 0);
      continue;
    }
    ASSERT_FALSE(total);
    ASSERT_NE(AsError<DiscFileMismatch>(total.error()), nullptr) << total.error().text();
    EXPECT_EQ(AsError<DiscFileMismatch>(total.error())->path, bad);
    // The bad file is found while the list is still in memory, so nothing may exist under its
    // name.
    EXPECT_NE(::access((disc + "/SHA256SUMS.txt").c_str(), F_OK), 0);
  }
}

TEST(ChecksumDirectory, Refusals) {
  struct Case {
    const char* name;
    // The lambdas below capture nothing, which lets them convert to this pointer; the ASSERT_EQ in
    // them needs a void return.
    void (*plant)(const std::string& disc);
    const char* message;  // empty: any error
  };
  const Case cases[] = {
      {"symbolic link", [](const std::string& d) { ASSERT_EQ(::symlink("README.txt", (d + "/PROGRAM/x").c_str()), 0); },
       "Neplatná položka v pripravenom disku"},
      {"dangling link at the top",
       [](const std::string& d) { ASSERT_EQ(::symlink("/nonexistent", (d + "/link").c_str()), 0); },
       "Neplatná položka v pripravenom disku"},
      {"named pipe", [](const std::string& d) { ASSERT_EQ(::mkfifo((d + "/ARCHIV/pipe").c_str(), 0600), 0); },
       "Neplatná položka v pripravenom disku"},
      {"list already there", [](const std::string& d) { WriteFile(d + "/SHA256SUMS.txt", "old\n"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string disc = tmp / "disk01";
    ::mkdir(disc.c_str(), 0700);
    FillDisc(disc);
    c.plant(disc);
    // Compared again after the refusal: an earlier list must keep its old content, and the other
    // rows must not gain one.
    const std::string before = ReadFile(disc + "/SHA256SUMS.txt");
    auto total = ChecksumDirectory(Context::Background(), disc);
    ASSERT_FALSE(total);
    if (*c.message) {
      EXPECT_EQ(total.error().text(), c.message);
    }
    EXPECT_EQ(ReadFile(disc + "/SHA256SUMS.txt"), before);
  }
}

TEST(CopyVerified, CopiesContentWithExactMode) {
  TempDir tmp;
  // 2109497 bytes, more than two 1 MiB copy buffers, so the content has to be joined from several
  // pieces.
  std::string big(2 * 1024 * 1024 + 12345, '\0');
  // i * 7 repeats every 256 bytes, so alone it would make all 1 MiB blocks alike. i / 1000 shifts
  // the next block by 1048 or 1049, that is 24 or 25 modulo 256, and a swapped or repeated buffer
  // shows.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1000);
  WriteFile(tmp / "big", big);
  WriteFile(tmp / "empty", "");
  // The copy's mode does not depend on the umask of the process.
  mode_t old = ::umask(0277);
  // Under umask 0277 a plain creation would give 0500 and 0400 instead of 0700 and 0600.
  Status big700 = CopyVerified(Context::Background(), tmp / "big", tmp / "big.copy", 0700);
  Status empty600 = CopyVerified(Context::Background(), tmp / "empty", tmp / "empty.copy", 0600);
  ::umask(old);
  // Asserted after the umask is restored, as a failing ASSERT leaves the test at once and would
  // carry 0277 into later tests.
  ASSERT_THAT(big700, IsOk());
  ASSERT_THAT(empty600, IsOk());
  EXPECT_EQ(ReadFile(tmp / "big.copy"), big);
  EXPECT_EQ(ModeOf(tmp / "big.copy"), 0700u);
  EXPECT_EQ(ReadFile(tmp / "empty.copy"), "");
  EXPECT_EQ(ModeOf(tmp / "empty.copy"), 0600u);
}

TEST(CopyVerified, Failures) {
  TempDir tmp;
  WriteFile(tmp / "src", "source bytes");
  WriteFile(tmp / "existing", "keep me");
  ::mkdir((tmp / "folder").c_str(), 0700);
  ::symlink("nowhere", (tmp / "link-target").c_str());
  Context canceled = Context::New();
  canceled.Cancel();

  struct Case {
    const char* name;
    std::string source;
    std::string target;
    Context ctx;
    const char* message;  // empty: a file-system error
  };
  const Case cases[] = {
      {"existing target", tmp / "src", tmp / "existing", Context::Background(), ""},
      {"link as target", tmp / "src", tmp / "link-target", Context::Background(), ""},
      {"missing source", tmp / "missing", tmp / "t1", Context::Background(), ""},
      {"folder as source", tmp / "folder", tmp / "t2", Context::Background(), "Zdroj distribúcie nie je bežný súbor"},
      // A kernel file reports size 0 but yields bytes: the copied length
      // differs from the queried size, as when a source grows.
      {"source changes length", "/proc/self/status", tmp / "t3", Context::Background(),
       "Distribučný súbor sa počas kopírovania zmenil"},
      {"canceled", tmp / "src", tmp / "t4", canceled, "context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = CopyVerified(c.ctx, c.source, c.target, 0600);
    ASSERT_FALSE(s);
    if (*c.message) {
      EXPECT_EQ(s.error().text(), c.message);
    } else {
      EXPECT_NE(AsError<PathError>(s.error()), nullptr) << s.error().text();
    }
  }
  EXPECT_EQ(ReadFile(tmp / "existing"), "keep me");
  // The dangling link was not followed: exclusive creation refuses it, and its target does not
  // come into being.
  EXPECT_EQ(::access((tmp / "nowhere").c_str(), F_OK), -1);
  // The table compares text; this checks the error's identity. A new name is needed because
  // CopyVerified creates the target before it first uses the context, so t4 already exists.
  Status canceledCopy = CopyVerified(canceled, tmp / "src", tmp / "t5", 0600);
  ASSERT_FALSE(canceledCopy);
  EXPECT_TRUE(IsError(canceledCopy.error(), OperationCanceled()));
}

TEST(DiscFileMode, ProgramsForLinuxAreExecutable) {
  // Near misses stand beside the hits: "TOOLS/age-linux.txt" goes past the name,
  // "TOOLS/rage-linux" merely ends in it, and "LICENSES/run" lacks the dot.
  const std::pair<const char*, mode_t> cases[] = {
      {"PROGRAM/VELLORAN-Linux.run", 0700}, {"TOOLS/age-linux", 0700}, {"age-linux", 0700},
      {"PROGRAM/VELLORAN-Windows.exe", 0600}, {"TOOLS/age-linux.txt", 0600}, {"TOOLS/rage-linux", 0600},
      {"LICENSES/run", 0600}, {"README.txt", 0600},
  };
  for (const auto& [rel, mode] : cases) EXPECT_EQ(DiscFileMode(rel), mode) << rel;
}

TEST(CopyDisc, CopiesAllButIdentityAndList) {
  TempDir tmp;
  const std::string first = tmp / "disk01";
  ::mkdir(first.c_str(), 0700);
  FillDisc(first);
  // Gives the source a list, so both files that CopyDisc leaves out are really there.
  ASSERT_TRUE(ChecksumDirectory(Context::Background(), first));

  // The parent "sada02" does not exist yet, so the copy has to create two levels.
  const std::string second = tmp / "sada02/disk01";
  Status s = CopyDisc(Context::Background(), first, second);
  ASSERT_THAT(s, IsOk());
  EXPECT_EQ(::access((second + "/medium.json").c_str(), F_OK), -1);
  EXPECT_EQ(::access((second + "/SHA256SUMS.txt").c_str(), F_OK), -1);
  for (const char* rel : {"manifest.json", "README.txt", "PROGRAM/VELLORAN-Windows.exe", "LICENSES/age.txt",
                          "ARCHIV/archive-000000001.tar", "ARCHIV/archive-000000002.tar"}) {
    EXPECT_EQ(ReadFile(second + "/" + rel), ReadFile(first + "/" + rel)) << rel;
    EXPECT_EQ(ModeOf(second + "/" + rel), 0600u) << rel;
  }
  for (const char* rel : {"PROGRAM/VELLORAN-Linux.run", "TOOLS/age-linux"}) {
    EXPECT_EQ(ReadFile(second + "/" + rel), ReadFile(first + "/" + rel)) << rel;
    EXPECT_EQ(ModeOf(second + "/" + rel), 0700u) << rel;
  }
  // The empty entry is the target folder itself.
  for (const char* rel : {"", "/ARCHIV", "/PROGRAM", "/TOOLS", "/LICENSES"}) {
    EXPECT_EQ(ModeOf(second + rel), 0700u) << rel;
  }
  // A second copy into the same place writes nothing over.
  Status again = CopyDisc(Context::Background(), first, second);
  EXPECT_FALSE(again);
}

TEST(CopyDisc, Refusals) {
  TempDir tmp;
  const std::string first = tmp / "disk01";
  ::mkdir(first.c_str(), 0700);
  FillDisc(first);
  Context canceled = Context::New();
  canceled.Cancel();
  // The context is tested right after the source is opened, before any folder is made for the
  // target.
  Status s = CopyDisc(canceled, first, tmp / "c1");
  ASSERT_FALSE(s);
  EXPECT_TRUE(IsError(s.error(), OperationCanceled()));

  // The link leads to a regular file of the same disc and is refused all the same, since the walk
  // reports the link itself.
  ASSERT_EQ(::symlink("../README.txt", (first + "/PROGRAM/readme").c_str()), 0);
  s = CopyDisc(Context::Background(), first, tmp / "c2");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "Neplatná položka pri príprave ďalšej sady");
}

}  // namespace
}  // namespace velloran
