// Fuzz target of the legacy restore's extraction, writing into a real
// folder: the input is taken as the decrypted TAR stream of an older archive
// and restored below a staging folder that lies three levels deep in a
// temporary folder of its own. After every input the target aborts when
//  - anything but the staging folder and the untouched guard files appears
//    at any of the levels above the staging folder (a member that escaped);
//  - a guard file gained a link, changed its content or its mode;
//  - the staging folder holds anything but folders and regular files with
//    one link each (links and special files are never restored);
//  - a restore that succeeded restored another number of files than it
//    reports.
// The staging folder is emptied after every input. The temporary folder
// lies in /dev/shm where it exists, so that the flushes of every restored
// file cost nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "base/posix/confined_dir.h"
#include "base/context.h"
#include "fuzz/piece_reader.h"
#include "restore/legacy_restore.h"

namespace {

namespace fs = std::filesystem;
using namespace velloran;

constexpr char kGuardName[] = "strazca.txt";
constexpr char kGuardText[] = "nič sem nesmie pribudnúť\n";
// The levels from the temporary folder down to the staging folder.
const char* const kLevels[] = {"a", "b", "staging"};

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "legacy_extract_fuzz: %s\n", what);
    std::abort();
  }
}

struct Sandbox {
  fs::path levels[4];  // the temporary folder, a, b and the staging folder
  fs::path staging;
};

const Sandbox& Box() {
  static const Sandbox box = [] {
    std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
    std::string pattern = base + "/velloran-legacy-fuzz-XXXXXX";
    Check(::mkdtemp(pattern.data()) != nullptr, "no temporary folder");
    Sandbox b;
    b.levels[0] = pattern;
    for (int i = 0; i < 3; ++i) {
      b.levels[i + 1] = b.levels[i] / kLevels[i];
      if (i < 2) fs::create_directory(b.levels[i + 1]);
      std::ofstream(b.levels[i] / kGuardName) << kGuardText;
      fs::permissions(b.levels[i] / kGuardName, fs::perms::owner_read | fs::perms::owner_write);
    }
    b.staging = b.levels[3];
    // Kept past the static destructors for the clean-up at exit.
    static const std::string* const root = new std::string(pattern);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(*root, ec);
    });
    return b;
  }();
  return box;
}

// Each level above the staging folder holds its guard and the next level,
// and nothing else.
void CheckLevels(const Sandbox& b) {
  for (int i = 0; i < 3; ++i) {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(b.levels[i])) names.insert(e.path().filename());
    Check(names == std::set<std::string>{kGuardName, kLevels[i]}, "something appeared outside the staging folder");
    struct stat st {};
    Check(::lstat((b.levels[i] / kGuardName).c_str(), &st) == 0, "a guard file vanished");
    Check(S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_mode & 07777) == 0600, "a guard file was changed");
    std::ifstream in(b.levels[i] / kGuardName, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Check(text == kGuardText, "a guard file was written");
    struct stat dir {};
    Check(::lstat(b.levels[i + 1].c_str(), &dir) == 0 && S_ISDIR(dir.st_mode), "a level is no longer a folder");
  }
}

// Folders and single-linked regular files only; returns the files.
int64_t CheckStaging(const Sandbox& b) {
  int64_t files = 0;
  for (auto it = fs::recursive_directory_iterator(b.staging); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    Check(::lstat(it->path().c_str(), &st) == 0, "an entry vanished while listed");
    if (S_ISDIR(st.st_mode)) continue;
    Check(S_ISREG(st.st_mode), "a link or special file was restored");
    Check(st.st_nlink == 1, "a restored file has a second name");
    ++files;
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Sandbox& b = Box();
  Check(::mkdir(b.staging.c_str(), 0700) == 0, "the staging folder could not be made");
  {
    auto staging = ConfinedDir::Open(b.staging);
    Check(staging.has_value(), "the staging folder could not be opened");
    fuzzing::PieceReader payload(data, size, 1021);
    auto result = ExtractAndVerify(Context::Background(), *staging, payload, {});
    (void)staging->Close();
    CheckLevels(b);
    const int64_t files = CheckStaging(b);
    if (result) Check(files == result->files, "the restored files differ from the count reported");
  }
  std::error_code ec;
  fs::remove_all(b.staging, ec);
  Check(!ec, "the staging folder could not be removed");
  return 0;
}
