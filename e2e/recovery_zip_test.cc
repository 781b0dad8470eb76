// recovery.zip as the distribution build packs it
// (scripts/distribution/make-recovery-zip.py): reproducible to the byte,
// names in byte order without folder entries, read back by the program's
// own unpacking and by bsdtar, and refused when the staged files could not
// make a sound distribution.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/posix/process.h"
#include "create/recovery_programs.h"
#include "create/zip_reader.h"
#include "testing/file_test_support.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::string kScript = std::string(VELLORAN_SOURCE_DIR) + "/scripts/distribution/make-recovery-zip.py";

void Put(const std::string& base, const std::string& rel, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(base + "/" + rel).parent_path());
  WriteFile(base + "/" + rel, data);
}

RunOutput Pack(const std::string& staging, const std::string& zip) {
  Result<RunOutput> run = RunCapture({"python3", kScript, staging, zip}, "");
  EXPECT_THAT(run, IsOk());
  return run ? *run : RunOutput{};
}

// The staged files in the byte order the archive must list them in: "."
// sorts before "/", upper before lower case, ASCII before "á".
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"LICENSES/B", "b"},
    {"LICENSES/a.txt", "a"},
    {"LICENSES/a/x", "x"},
    {"LICENSES/á", "á"},
    {"PROGRAM/VELLORAN-Linux.run", "#!/bin/sh\n"},
    {"PROGRAM/VELLORAN-Windows.exe", std::string(100000, 'w')},
    {"TOOLS/age-linux", "age"},
};

TEST(RecoveryZip, SameFilesGiveTheSameBytes) {
  TempDir tmp;
  const std::string staging = tmp / "staging";
  for (const auto& [name, content] : kFiles) Put(staging, name, content);
  Put(staging, "README.txt", "not packed");
  std::filesystem::create_directories(staging + "/TOOLS/empty");

  ASSERT_EQ(Pack(staging, tmp / "1.zip").status.code, 0);
  // Other times and modes of the same files change nothing.
  for (const auto& [name, content] : kFiles) {
    const std::string path = staging + "/" + name;
    struct timespec times[2] = {{1234567890, 0}, {1234567890, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    ::chmod(path.c_str(), 0755);
  }
  ASSERT_EQ(Pack(staging, tmp / "2.zip").status.code, 0);
  const std::string bytes = ReadFile(tmp / "1.zip");
  EXPECT_TRUE(bytes == ReadFile(tmp / "2.zip"));

  auto zip = ZipReader::Open(bytes);
  ASSERT_THAT(zip, IsOk());
  std::vector<std::string> names;
  for (const ZipEntry& e : zip->entries()) names.push_back(e.name);
  std::vector<std::string> expected;
  for (const auto& [name, content] : kFiles) expected.push_back(name);
  EXPECT_EQ(names, expected);

  // The program unpacks it as a complete distribution; bsdtar reads it too.
  auto dist = UnpackRecoveryArchive(Context::Background(), bytes);
  ASSERT_THAT(dist, IsOk());
  ASSERT_EQ(dist->assets().size(), kFiles.size());
  for (size_t i = 0; i < kFiles.size(); ++i) EXPECT_TRUE(ReadFile(dist->assets()[i].source) == kFiles[i].second);
  std::filesystem::create_directory(tmp / "bsdtar");
  Result<RunOutput> bsdtar = RunCapture({"bsdtar", "-xf", tmp / "1.zip", "-C", tmp / "bsdtar"}, "");
  ASSERT_THAT(bsdtar, IsOk());
  EXPECT_EQ(bsdtar->status.code, 0) << bsdtar->err;
  for (const auto& [name, content] : kFiles) EXPECT_TRUE(ReadFile(tmp / ("bsdtar/" + name)) == content) << name;
}

TEST(RecoveryZip, UnsoundStagingIsRefused) {
  struct Case {
    std::string what;
    std::function<void(const std::string&)> spoil;
  };
  const std::vector<Case> cases = {
      {"a symbolic link", [](const std::string& s) { ::symlink("B", (s + "/LICENSES/link").c_str()); }},
      {"a linked folder", [](const std::string& s) { ::symlink("a", (s + "/LICENSES/c").c_str()); }},
      {"an empty file", [](const std::string& s) { WriteFile(s + "/TOOLS/empty", ""); }},
      {"a name that is not UTF-8", [](const std::string& s) { WriteFile(s + "/LICENSES/\xff", "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string staging = tmp / "staging";
    for (const auto& [name, content] : kFiles) Put(staging, name, content);
    c.spoil(staging);
    RunOutput run = Pack(staging, tmp / "out.zip");
    EXPECT_NE(run.status.code, 0);
    EXPECT_NE(run.err.find("make-recovery-zip: "), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(tmp / "out.zip"));
  }
}

}  // namespace
}  // namespace velloran
