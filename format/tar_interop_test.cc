// Interoperability of the TAR codec with real tools: archives written by the
// writer are listed and extracted by GNU tar, bsdtar and Python's tarfile
// (with the "data" extraction filter) without a warning and with identical
// names, sizes, contents and modification times; archives made by GNU tar
// and bsdtar in pax format from the same tree are read back identically by
// the reader.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "format/tar_reader.h"
#include "format/tar_testing.h"
#include "format/tar_writer.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

namespace fs = std::filesystem;

// Tree() is the single description of the test data, and both directions reduce their results to a
// Snapshot of Entry values that ExpectSame checks against Expected(). In one direction the tree
// goes through the writer into an archive, which the tools list and extract, and Walk reads the
// extracted folder back. In the other the tree is laid out on disk with its time stamps, a tool
// packs it, and the reader's members fill the Snapshot. The fixture gives each test its own
// temporary folder, and the tools run through a shell with their error output kept in a file
// there.
struct Entry {
  std::string path;
  bool directory = false;
  std::string content;
  int64_t mtime = 0;
};

// A xorshift generator with a fixed seed, so each call gives the same bytes: Tree() is built
// afresh by several helpers and their copies must agree. The seed must not be zero, since the
// state would then stay zero.
std::string PseudoRandom(size_t n) {
  std::string out(n, '\0');
  uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// The cases in archive order: parents before their contents.
std::vector<Entry> Tree() {
  // A ustar name field holds 100 bytes and the prefix 155. The first file's path is 60 + 1 + 89 =
  // 150 bytes and fits when split at its slash; the 120-byte component under "long" fits at no
  // split.
  const std::string d60(60, 'd');
  return {
      {d60, true, "", 1600000000},
      {d60 + "/" + std::string(89, 'f'), false, "150-byte path split into prefix and name\n", 1600000001},
      {"long", true, "", 1600000002},
      {"long/" + std::string(120, 'x'), false, "last component over 100 bytes\n", 1600000003},
      {"slovenčina", true, "", 1600000004},
      {"slovenčina/žltý kôň ďateľ.txt", false, "Pôvodný obsah so slovenskými písmenami\n", 1600000005},
      {"empty.txt", false, "", 1600000006},
      {"prazdny", true, "", 1600000007},
      {"big.bin", false, PseudoRandom(3 * 1024 * 1024 + 123), 1600000008},
      {"old.txt", false, "before the epoch\n", -31536000},  // 1969-01-01
  };
}

// Inside single quotes the shell treats nothing as special, so only the quote itself needs care:
// it closes the string, adds an escaped quote and opens it again. it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Standard output comes through the pipe and standard error through a file, so one loop can drain
// the output without the tool blocking on a second pipe. The status is the raw value of pclose, 0
// only for a clean exit, and stays -1 if popen fails. The UTF-8 locale is for the non-ASCII names.
RunResult RunTool(const std::string& command, const fs::path& errFile) {
  RunResult r;
  std::string full = "LC_ALL=C.UTF-8 " + command + " 2>" + ShellQuote(errFile.string());
  FILE* p = popen(full.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose waits for the command to end, so the error file is complete when it is read below.
  r.status = pclose(p);
  std::ifstream e(errFile, std::ios::binary);
  r.err.assign(std::istreambuf_iterator<char>(e), {});
  return r;
}

std::string ReadFileBytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The stream is flushed and closed on return, so a time set afterwards with SetMtime is not
// overwritten by a late write.
void WriteFileBytes(const fs::path& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary);
  f.write(data.data(), std::streamsize(data.size()));
}

// A failed ASSERT leaves only this function: the test is marked as failed, but the caller carries
// on.
void SetMtime(const fs::path& p, int64_t mtime) {
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// What a tree holds: path -> entry, compared as a whole.
using Snapshot = std::map<std::string, Entry>;

// The map sorts by path, so comparisons against it do not depend on archive or directory order.
Snapshot Expected() {
  Snapshot s;
  for (const Entry& e : Tree()) s[e.path] = e;
  return s;
}

// Paths are made relative to the root, so that they match the keys of Expected(). Without
// withFolderTimes a folder's time is recorded as 0, so the result must then be compared with
// compareFolderTimes false as well.
Snapshot Walk(const fs::path& root, bool withFolderTimes) {
  Snapshot s;
  for (const auto& it : fs::recursive_directory_iterator(root)) {
    Entry e;
    e.path = it.path().lexically_relative(root).generic_string();
    e.directory = it.is_directory();
    struct stat st {};
    EXPECT_EQ(lstat(it.path().c_str(), &st), 0);
    e.mtime = (e.directory && !withFolderTimes) ? 0 : int64_t(st.st_mtim.tv_sec);
    if (!e.directory) e.content = ReadFileBytes(it.path());
    s[e.path] = e;
  }
  return s;
}

void ExpectSame(const Snapshot& got, const Snapshot& want, bool compareFolderTimes) {
  std::vector<std::string> gotNames, wantNames;
  for (const auto& [k, v] : got) gotNames.push_back(k);
  for (const auto& [k, v] : want) wantNames.push_back(k);
  // Stopping here on a difference in names is what allows got.at(path) below to find each path.
  ASSERT_EQ(gotNames, wantNames);
  for (const auto& [path, w] : want) {
    const Entry& g = got.at(path);
    SCOPED_TRACE(path);
    EXPECT_EQ(g.directory, w.directory);
    EXPECT_EQ(g.content.size(), w.content.size());
    // Compared as a bool so that a mismatch in the 3 MiB file does not print both contents.
    EXPECT_TRUE(g.content == w.content);
    if (!w.directory || compareFolderTimes) {
      EXPECT_EQ(g.mtime, w.mtime);
    }
  }
}

class TarInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tar-interop-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so tmpl holds the real folder name only after this
    // call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // EXPECT is used because ASSERT needs a function returning void. If writing fails, an empty file
  // is left and the test is already marked as failed.
  fs::path WriteOurs() {
    std::vector<testing_support::Item> items;
    for (const Entry& e : Tree()) {
      items.push_back({{e.path, e.directory, int64_t(e.content.size()), e.mtime}, e.content});
    }
    auto archive = testing_support::WriteArchive(items);
    EXPECT_THAT(archive, IsOk());
    fs::path p = dir_ / "ours.tar";
    WriteFileBytes(p, archive ? *archive : "");
    return p;
  }

  // create_directory makes one level only, so this relies on Tree() listing parents before their
  // contents.
  fs::path MakeSourceTree() {
    fs::path root = dir_ / "source";
    fs::create_directory(root);
    std::vector<Entry> tree = Tree();
    for (const Entry& e : tree) {
      if (e.directory) {
        fs::create_directory(root / e.path);
      } else {
        WriteFileBytes(root / e.path, e.content);
      }
    }
    // Folder times last, after their contents were made.
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) SetMtime(root / it->path, it->mtime);
    return root;
  }

  fs::path dir_;
};

// Names listed by a tool, one a line, with one trailing "/" of a folder
// removed.
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '/') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST_F(TarInterop, ToolsListAndExtractOurArchives) {
  fs::path archive = WriteOurs();
  std::vector<std::string> names;
  for (const Entry& e : Tree()) names.push_back(e.path);
  const std::string a = ShellQuote(archive.string());
  // With -c, sys.argv[1] is the first argument after the script: the archive, then the mode, then
  // the destination. Names are written as encoded bytes, so the encoding of Python's standard
  // output plays no part.
  const std::string python =
      "python3 -c " +
      ShellQuote(
          "import sys, tarfile\n"
          "with tarfile.open(sys.argv[1]) as t:\n"
          "    if sys.argv[2] == 'list':\n"
          "        for m in t: sys.stdout.buffer.write(m.name.encode() + b'\\n')\n"
          "    else:\n"
          "        t.extractall(sys.argv[3], filter='data')\n");
  struct Tool {
    std::string name;
    std::string list;
    std::string extract;  // the destination folder is appended
  };
  const std::vector<Tool> tools = {
      // GNU tar warns about every time stamp before 1970 on extraction,
      // whatever the archive; that one warning is switched off.
      {"GNU tar", "tar --quoting-style=literal -tf " + a, "tar --warning=no-timestamp -xf " + a + " -C "},
      {"bsdtar", "bsdtar -tf " + a, "bsdtar -xf " + a + " -C "},
      {"python tarfile", python + " " + a + " list", python + " " + a + " extract "},
  };
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.name);
    RunResult list = RunTool(tool.list, dir_ / "err");
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, "");
    EXPECT_EQ(Lines(list.out), names);

    // The reference points into the vector, so the difference is the tool's index: out-0, out-1,
    // out-2. Separate folders keep one tool's files from standing in for another's.
    fs::path dest = dir_ / ("out-" + std::to_string(&tool - tools.data()));
    fs::create_directory(dest);
    RunResult x = RunTool(tool.extract + ShellQuote(dest.string()), dir_ / "err");
    ASSERT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(x.err, "");
    // Both flags are false: folder times are left out of the comparison after extraction, file
    // times are not.
    ExpectSame(Walk(dest, false), Expected(), false);
  }
}

TEST_F(TarInterop, ReaderReadsToolArchives) {
  fs::path root = MakeSourceTree();
  // Only entries without a slash are named, since the tools descend into folders themselves;
  // naming the contents too would ask for them twice.
  std::string tops;
  for (const Entry& e : Tree()) {
    if (e.path.find('/') == std::string::npos) tops += " " + ShellQuote(e.path);
  }
  // Checks the tree on disk first, so that a file system that alters names or times fails here and
  // not as a reader error.
  ExpectSame(Walk(root, true), Expected(), true);
  struct Tool {
    std::string name;
    std::string create;  // the archive path is appended
  };
  const std::vector<Tool> tools = {
      {"GNU tar", "tar --format=pax -C " + ShellQuote(root.string()) + tops + " -cf "},
      {"bsdtar", "bsdtar --format pax -C " + ShellQuote(root.string()) + " -cf "},
  };
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.name);
    fs::path archive = dir_ / "tool.tar";
    // Both tools write to the same path; without the removal, a tool that wrote nothing could pass
    // on the previous archive.
    fs::remove(archive);
    std::string command = tool.create + ShellQuote(archive.string());
    // bsdtar takes its options before the file names, so the names follow the archive path here,
    // while GNU tar's command already holds them.
    if (tool.name == "bsdtar") command += tops;
    RunResult c = RunTool(command, dir_ / "err");
    ASSERT_EQ(c.status, 0) << c.err;

    auto read = testing_support::ReadArchive(ReadFileBytes(archive), 1000);
    ASSERT_THAT(read, IsOk());
    Snapshot got;
    for (const testing_support::ReadItem& item : read->items) {
      const TarMember& m = item.member;
      ASSERT_TRUE(m.type == TarType::kRegular || m.type == TarType::kDirectory) << m.name;
      Entry e;
      e.path = m.name;
      e.directory = m.type == TarType::kDirectory;
      if (e.directory) {
        // Tools store a folder with a trailing slash and the reader reports names as stored, so it
        // is removed to match the keys of Expected().
        ASSERT_EQ(e.path.back(), '/');
        e.path.pop_back();
      }
      EXPECT_EQ(m.size, int64_t(item.data.size())) << m.name;
      e.content = item.data;
      e.mtime = m.mtime;
      // emplace refuses a key already present, which reveals a member stored twice; plain
      // assignment would hide it.
      EXPECT_TRUE(got.emplace(e.path, e).second) << "duplicate " << e.path;
    }
    ExpectSame(got, Expected(), true);
    // GNU tar pads to a 10240-byte record; only zeros follow the marker.
    EXPECT_EQ(read->trailing, std::string(read->trailing.size(), '\0'));
  }
}

}  // namespace
}  // namespace velloran
