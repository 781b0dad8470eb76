// LICENSES/ of the recovery distribution as the distribution build fills it
// (scripts/distribution/collect-licenses.py): the Debian copyright file of
// every component compiled into the Linux programs and tools, the common
// licence texts they refer to, the Windows build's own licence texts, and
// the launcher runtime's notices with its three indexes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/posix/process.h"
#include "testing/file_test_support.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Runs the licence collector as a real python3 process on small made-up folders and judges it by
// its exit code, its stderr and the files it leaves. Both tests go through Collect, each in a
// temporary folder of its own. One follows a complete run, from the folder MakeRuntime lays out to
// the contents and modes of the result; the other passes inputs that must be refused. The complete
// run also compares with the host's /usr/share/common-licenses, so it needs a system that has
// those texts.
const std::string kScript = std::string(VELLORAN_SOURCE_DIR) + "/scripts/distribution/collect-licenses.py";

// A non-zero exit is no failure here: it comes back in the status, which lets the refusal test use
// the same helper. Only a run that yields no result at all fails the expectation.
RunOutput Collect(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"python3", kScript};
  argv.insert(argv.end(), args.begin(), args.end());
  Result<RunOutput> run = RunCapture(argv, "");
  EXPECT_THAT(run, IsOk());
  // EXPECT_THAT does not leave the function, so an error result must not be dereferenced; the
  // caller then gets an empty output.
  return run ? *run : RunOutput{};
}

// A runtime folder as the launcher unpacks it, without a sources index.
void MakeRuntime(const std::string& runtime) {
  std::filesystem::create_directories(runtime + "/LICENSES");
  WriteFile(runtime + "/LICENSES/libc6", "glibc notice\n");
  WriteFile(runtime + "/LICENSES/GPL-2", "GPL text\n");
  // Three binary packages from two sources: both gtk+3.0 rows must merge into one in the sources
  // index, and glibc, second here, must come first there.
  WriteFile(runtime + "/runtime-packages.json",
            R"([{"binary":"libgtk-3-0","version":"3.24.38-2","source":"gtk+3.0","source_version":"3.24.38-2"},
{"binary":"libc6","version":"2.36-9","source":"glibc","source_version":"2.36-9"},
{"binary":"libgail-3-0","version":"3.24.38-2","source":"gtk+3.0","source_version":"3.24.38-2"}])");
  WriteFile(runtime + "/runtime-files.json", "[\"/usr/lib/x86_64-linux-gnu/libc.so.6\"]\n");
}

TEST(DistributionLicenses, EveryComponentWithWhatItRefersTo) {
  TempDir tmp;
  MakeRuntime(tmp / "runtime");
  std::filesystem::create_directory(tmp / "windows");
  WriteFile(tmp / "windows/libgcrypt.txt", "libgcrypt-20.dll in PROGRAM ...\n");
  WriteFile(tmp / "windows/mingw-w64-runtime.txt", "mingw-w64\n");
  // Only named, not created, because the collector refuses an output folder that already exists.
  const std::string out = tmp / "LICENSES";

  RunOutput run = Collect({out, "--runtime", tmp / "runtime", "--windows-licenses", tmp / "windows"});
  ASSERT_EQ(run.status.code, 0) << run.err;

  for (const char* name : {"openssl.txt", "zlib.txt", "minizip.txt", "nlohmann-json.txt", "gcc-runtime.txt",
                           "glibc.txt", "go.txt", "age.txt", "golang-x-crypto.txt", "golang-x-sys.txt",
                           "golang-x-term.txt", "edwards25519.txt"}) {
    SCOPED_TRACE(name);
    // The texts come from installed packages and may vary, so only a size that rules out an empty
    // or stub file is asked for. A missing file makes file_size throw, which ends the test.
    EXPECT_GT(std::filesystem::file_size(out + "/" + name), 500u);
  }
  EXPECT_NE(ReadFile(out + "/gcc-runtime.txt").find("GCC Runtime Library Exception"), std::string::npos);
  // OpenSSL's notice points to the Apache licence, which comes along.
  EXPECT_NE(ReadFile(out + "/openssl.txt").find("/usr/share/common-licenses/Apache-2.0"), std::string::npos);
  EXPECT_EQ(ReadFile(out + "/common-licenses/Apache-2.0"), ReadFile("/usr/share/common-licenses/Apache-2.0"));
  EXPECT_EQ(ReadFile(out + "/libgcrypt.txt"), "libgcrypt-20.dll in PROGRAM ...\n");
  EXPECT_EQ(ReadFile(out + "/mingw-w64-runtime.txt"), "mingw-w64\n");
  const std::string readme = ReadFile(out + "/README.txt");
  // Only the start of the row is matched, so the columns after the program's name may change
  // freely.
  EXPECT_NE(readme.find("openssl.txt | velloran |"), std::string::npos) << readme;
  EXPECT_NE(readme.find("libgcrypt.txt | VELLORAN-Windows.exe |"), std::string::npos) << readme;

  EXPECT_EQ(ReadFile(out + "/runtime/libc6"), "glibc notice\n");
  EXPECT_EQ(ReadFile(out + "/runtime/GPL-2"), "GPL text\n");
  EXPECT_EQ(ReadFile(out + "/runtime/runtime-files.json"), ReadFile(tmp / "runtime/runtime-files.json"));
  EXPECT_EQ(ReadFile(out + "/runtime/runtime-packages.json"), ReadFile(tmp / "runtime/runtime-packages.json"));
  // One row per source package and version, sorted.
  EXPECT_EQ(nlohmann::json::parse(ReadFile(out + "/runtime/runtime-sources.json")),
            nlohmann::json::parse(R"([{"source":"glibc","source_version":"2.36-9"},
                                      {"source":"gtk+3.0","source_version":"3.24.38-2"}])"));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    const auto perms = entry.status().permissions();
    // The mask drops the setuid, setgid and sticky bits, so a folder with mode 02700 still
    // compares equal to 0700; files must have exactly 0600.
    EXPECT_EQ(perms & std::filesystem::perms::all,
              entry.is_directory() ? std::filesystem::perms::owner_all
                                   : (std::filesystem::perms::owner_read | std::filesystem::perms::owner_write))
        << entry.path();
  }
}

TEST(DistributionLicenses, RefusesWhatWouldGiveAnIncompleteFolder) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "windows");
  // The same name as a text the collector writes for a Linux component, so one would overwrite the
  // other.
  WriteFile(tmp / "windows/openssl.txt", "clash");
  std::filesystem::create_directory(tmp / "empty");
  std::filesystem::create_directory(tmp / "exists");
  std::filesystem::create_directories(tmp / "runtime/LICENSES");
  struct Case {
    std::string what;
    std::vector<std::string> args;
  };
  // The output folders a, b and c do not exist yet, so these cases cannot be refused for the
  // reason the first one is.
  const std::vector<Case> cases = {
      {"an existing folder", {tmp / "exists"}},
      {"a Windows text under a Linux component's name", {tmp / "a", "--windows-licenses", tmp / "windows"}},
      {"no Windows texts", {tmp / "b", "--windows-licenses", tmp / "empty"}},
      {"a runtime without its indexes", {tmp / "c", "--runtime", tmp / "runtime"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOutput run = Collect(c.args);
    EXPECT_NE(run.status.code, 0);
    // The prefix with its colon and space marks the script's own message; a Python traceback or a
    // script that cannot be opened would show collect-licenses.py instead.
    EXPECT_NE(run.err.find("collect-licenses: "), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace velloran
