// MemAvailable of /proc/meminfo, replaceable by tests, and the encoder's
// budget taken from it.
#include "create/available_memory.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "par2/par2_create.h"

namespace velloran {
namespace {

// Finds out how much memory is available and derives the encoder's budget from it.
// RepairMemoryBudget asks AvailableMemory, which runs the query a test has installed or else reads
// /proc/meminfo. That query is the shared state here, and queryMutex guards its replacement and
// its copying.
std::mutex queryMutex;
std::function<Result<int64_t>()> testQuery;

Result<int64_t> MemInfoAvailable() {
  std::ifstream in("/proc/meminfo");
  if (!in) return Fail(PathErrorFromErrno("open", "/proc/meminfo"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    int64_t kib = 0;
    // The file counts in KiB: 2048 becomes 2097152 bytes.
    if (fields >> key >> kib && key == "MemAvailable:") return kib * 1024;
  }
  return Fail(Error("Systém neuvádza voľnú pamäť (MemAvailable v /proc/meminfo)"));
}

}  // namespace

uint64_t RepairMemoryBudget() {
  auto available = AvailableMemory();
  if (!available || *available <= 0) return kPar2DefaultMemoryBudget;
  return static_cast<uint64_t>(*available / 2);
}

Result<int64_t> AvailableMemory() {
  std::function<Result<int64_t>()> query;
  {
    std::lock_guard<std::mutex> guard(queryMutex);
    // Works on a copy so that the query runs without the lock and may itself replace the query
    // without a deadlock.
    query = testQuery;
  }
  if (query) return query();
  return MemInfoAvailable();
}

void SetAvailableMemoryQueryForTesting(std::function<Result<int64_t>()> query) {
  std::lock_guard<std::mutex> guard(queryMutex);
  testQuery = std::move(query);
}

}  // namespace velloran
