// Packages written by the planner and writer opened with the standard tools
// an operator has without this program: every STANDARD package is listed
// and extracted by GNU tar and by bsdtar, every PRIVATE package is
// decrypted by Debian's `age` (typing the password on a pseudo-terminal)
// and extracted by GNU tar; the extracted trees, split files joined, equal
// the sources, with their modification times. GNU tar merely remarks on a
// time before 1970 ("implausibly old time stamp"); that remark is silenced.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "create/source_plan.h"
#include "package/package_plan_testing.h"
#include "testing/pty_testing.h"

namespace velloran {
namespace {

using testing_support::TempDir;

struct ToolRun {
  int status = -1;
  std::string output;  // standard output and error together
};

ToolRun Shell(const std::string& command) {
  ToolRun r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string Q(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class WriterInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"tar", "bsdtar", "age"}) {
      ASSERT_EQ(Shell(std::string("command -v ") + tool).status, 0) << tool << " is required";
    }
    testing_support::MakeTree(tmp_ / "src", testing_support::VariedTree());
    auto plan = ScanSources(Context::Background(), {tmp_ / "src/koreň", tmp_ / "src/samostatný.txt"}, "", nullptr);
    ASSERT_TRUE(plan.has_value()) << plan.error().text();
    sources_ = std::move(*plan);
  }
  void TearDown() override { sources_.Close(); }

  std::string Dir(const std::string& name) {
    std::filesystem::create_directories(tmp_ / name);
    return tmp_ / name;
  }

  // Every item's modification time survived the extraction below `dir`.
  void ExpectTimes(const std::string& dir) {
    for (const SourceItem& item : sources_.items) {
      // Folders get new times from their extracted contents; split files
      // exist only as parts.
      if (item.info.IsDir() || !std::filesystem::exists(dir + "/" + item.name)) continue;
      struct stat st {};
      ASSERT_EQ(::lstat((dir + "/" + item.name).c_str(), &st), 0) << item.name;
      EXPECT_EQ(st.st_mtim.tv_sec, item.info.mtimeSec) << item.name;
    }
  }

  TempDir tmp_;
  SourcePlan sources_;
};

TEST_F(WriterInterop, GnuTarAndBsdtarListAndExtractStandardPackages) {
  auto a = testing_support::WriteArchive(sources_, false, 32768, Dir("out"));
  ASSERT_TRUE(a.has_value()) << a.error().text();
  ASSERT_GE(a->paths.size(), 4u);
  const std::string gnu = Dir("gnu"), bsd = Dir("bsd");
  for (size_t k = 0; k < a->paths.size(); ++k) {
    SCOPED_TRACE(a->paths[k]);
    const std::string pkg = Q(a->paths[k]);
    // The listing names every member and the inner manifest last.
    for (const std::string lister : {"tar", "bsdtar"}) {
      ToolRun list = Shell(lister + (lister == "tar" ? " --quoting-style=literal" : "") + " -tf " + pkg);
      ASSERT_EQ(list.status, 0) << list.output;
      std::string expected;
      for (const PlannedEntry& e : a->plan[k].entries) expected += e.Header(sources_).name + "\n";
      EXPECT_EQ(list.output, expected + ".velloran/package.json\n") << lister;
    }
    ToolRun g = Shell("tar --warning=no-timestamp -xf " + pkg + " -C " + Q(gnu));
    EXPECT_EQ(g.status, 0) << g.output;
    EXPECT_EQ(g.output, "");
    ToolRun b = Shell("bsdtar -xf " + pkg + " -C " + Q(bsd));
    EXPECT_EQ(b.status, 0) << b.output;
    EXPECT_EQ(b.output, "");
  }
  const testing_support::TreeContents expected = testing_support::SourceContents(sources_);
  EXPECT_EQ(testing_support::ExtractedContents(*a, gnu), expected);
  EXPECT_EQ(testing_support::ExtractedContents(*a, bsd), expected);
  ExpectTimes(gnu);
  ExpectTimes(bsd);
}

TEST_F(WriterInterop, AgeDecryptsPrivatePackagesForGnuTar) {
  auto a = testing_support::WriteArchive(sources_, true, 100000, Dir("out"));
  ASSERT_TRUE(a.has_value()) << a.error().text();
  ASSERT_GE(a->paths.size(), 2u);
  const std::string gnu = Dir("gnu"), plain = Dir("plain");
  for (size_t k = 0; k < a->paths.size(); ++k) {
    SCOPED_TRACE(a->paths[k]);
    const std::string tarPath = plain + "/" + std::to_string(k) + ".tar";
    testing_support::PtyRun run = testing_support::RunOnPty({"age", "-d", "-o", tarPath, a->paths[k]}, {testing_support::kPassword});
    ASSERT_EQ(run.exitCode, 0) << run.terminal;
    ToolRun g = Shell("tar --warning=no-timestamp -xf " + Q(tarPath) + " -C " + Q(gnu));
    EXPECT_EQ(g.status, 0) << g.output;
    EXPECT_EQ(g.output, "");
  }
  EXPECT_EQ(testing_support::ExtractedContents(*a, gnu), testing_support::SourceContents(sources_));
  ExpectTimes(gnu);
}

}  // namespace
}  // namespace velloran
