// Free space by statvfs(2) and a write probe through a confined handle.
#include "package/free_space.h"

#include <sys/statvfs.h>

#include <limits>
#include <mutex>
#include <utility>

#include "base/paths.h"
#include "base/posix/confined_dir.h"
#include "base/io.h"

namespace velloran {
namespace {

// Answers how many bytes a file system still offers and whether a folder accepts new entries.
// FreeBytes prefers the replaceable function guarded by this mutex and otherwise asks the kernel;
// ProbeWritable tries a real write and cleans up after it.
std::mutex gFakeMutex;
std::function<Result<std::optional<int64_t>>(const std::string&)> gFake;

constexpr char kProbePrefix[] = ".Velloran-skuska-";

}  // namespace

void SetFreeBytesForTesting(std::function<Result<std::optional<int64_t>>(const std::string&)> fake) {
  std::lock_guard lock(gFakeMutex);
  gFake = std::move(fake);
}

Result<std::optional<int64_t>> FreeBytes(const std::string& folder) {
  {
    std::lock_guard lock(gFakeMutex);
    // Runs with the mutex held, so the fake must not call FreeBytes or SetFreeBytesForTesting: the
    // lock is not recursive.
    if (gFake) return gFake(folder);
  }
  struct statvfs st;
  if (::statvfs(folder.c_str(), &st) != 0) return Fail(PathErrorFromErrno("statfs", folder));
  if (st.f_blocks == 0) return std::optional<int64_t>();
  // 128 bits hold the full product of two 64-bit factors, so it cannot wrap before the cap below.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(st.f_bavail) * st.f_frsize;
  const auto max = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
  return std::optional<int64_t>(static_cast<int64_t>(bytes > max ? max : bytes));
}

Status ProbeWritable(const std::string& folder) {
  const std::string probe = VL_TRY(MakeTempDir(folder, kProbePrefix));
  // A lambda keeps a failed step inside `written` instead of leaving ProbeWritable, so the removal
  // below is still tried.
  Status written = [&]() -> Status {
    ConfinedDir dir = VL_TRY(ConfinedDir::Open(probe));
    File file = VL_TRY(dir.CreateExclusive("zapis", 0600));
    VL_TRY(file.Write(AsBytes(std::string_view("x"))));
    return file.Close();
  }();
  Status removed = [&]() -> Status {
    ConfinedDir parent = VL_TRY(ConfinedDir::Open(folder));
    return parent.RemoveAll(BaseName(probe));
  }();
  if (written && removed) return Ok();
  return JoinStatus({ErrorOf(written), ErrorOf(removed)});
}

}  // namespace velloran
