// The repair data of one disc folder and its repair, for bench/par2_bench.sh:
//   par2_bench prepare DISC BYTES FILES   writes DISC/ARCHIV with FILES
//                                         incompressible package-like files
//                                         of BYTES in all
//   par2_bench create DISC PERCENT [BUDGET]
//                                         writes DISC/OPRAVA as a disc gets it
//                                         (BUDGET: bytes of recovery slices per
//                                         pass instead of half the available
//                                         memory) and prints "<slice size>
//                                         <recovery slices> <input slices>
//                                         <passes>"
//   par2_bench repair DISC NEW            repairs the files of DISC that
//                                         OPRAVA finds damaged into the new
//                                         folder NEW beside DISC and prints
//                                         the damaged slices
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/confined_dir.h"
#include "base/storage.h"
#include "bench/bench_support.h"
#include "create/disc_repair.h"
#include "create/repair_memory.h"
#include "par2/par2_create.h"
#include "par2/par2_repair.h"

namespace velloran {
namespace {

namespace fs = std::filesystem;

int Failed(const Error& err) {
  std::fprintf(stderr, "%s\n", err.text().c_str());
  return 1;
}

int Prepare(const std::string& disc, uint64_t bytes, uint64_t files) {
  fs::create_directories(disc + "/ARCHIV");
  uint64_t state = 0x9E3779B97F4A7C15ull;
  std::vector<uint8_t> buf(8 << 20);
  for (uint64_t i = 0; i < files; ++i) {
    // Sizes differ a little, as packages do, and are not multiples of a slice.
    uint64_t size = bytes / files;
    if (i + 1 == files) size = bytes - size * (files - 1);
    else size -= (i * 7919) % 4093;
    char name[64];
    std::snprintf(name, sizeof name, "/ARCHIV/balik-%06llu.tar", static_cast<unsigned long long>(i + 1));
    std::FILE* f = std::fopen((disc + name).c_str(), "wb");
    if (f == nullptr) return Failed(Error("cannot create " + disc + name));
    for (uint64_t done = 0; done < size;) {
      bench::Fill(buf, state);
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - done));
      if (std::fwrite(buf.data(), 1, n, f) != n) return Failed(Error("cannot write " + disc + name));
      done += n;
    }
    if (std::fclose(f) != 0) return Failed(Error("cannot write " + disc + name));
  }
  return 0;
}

int Create(const std::string& disc, int64_t percent, uint64_t budget) {
  if (budget != 0) {
    // The encoder takes half of what the system says is available.
    SetAvailableMemoryQueryForTesting([budget]() -> Result<int64_t> { return static_cast<int64_t>(2 * budget); });
  }
  std::vector<RepairCovered> covered;
  uint64_t total = 0;
  for (const auto& e : fs::directory_iterator(disc + "/ARCHIV")) {
    covered.push_back({"ARCHIV/" + e.path().filename().string(), static_cast<int64_t>(e.file_size())});
    total += e.file_size();
  }
  uint64_t slices = 0;
  Par2CreateOptions options = DiscRepairOptions(percent, total, covered.size());
  for (const RepairCovered& c : covered) slices += (static_cast<uint64_t>(c.size) + options.sliceSize - 1) / options.sliceSize;
  options = DiscRepairOptions(percent, total, covered.size(), slices);
  options.memoryBudget = RepairMemoryBudget();
  auto written = WriteDiscRepair(SystemStorage(), disc, "oprava", covered, percent);
  if (!written) return Failed(written.error());
  const uint32_t perPass = Par2RecoveryPerPass(options);
  std::printf("%llu %u %llu %u\n", static_cast<unsigned long long>(options.sliceSize), options.recoveryBlocks,
              static_cast<unsigned long long>(slices), (options.recoveryBlocks + perPass - 1) / perPass);
  return 0;
}

int Repair(const std::string& disc, const std::string& fresh) {
  auto dir = ConfinedDir::Open(disc);
  if (!dir) return Failed(dir.error());
  auto parent = ConfinedDir::Open(fs::path(disc).parent_path().string());
  if (!parent) return Failed(parent.error());
  std::vector<std::string> par2;
  for (const auto& e : fs::directory_iterator(disc + "/OPRAVA")) par2.push_back("OPRAVA/" + e.path().filename().string());
  auto repaired = RepairPar2(*dir, par2, *parent, fresh);
  if (!repaired) return Failed(repaired.error());
  std::printf("%u\n", repaired->damagedSlices);
  return 0;
}

int Main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "prepare") {
    return Prepare(args[1], std::strtoull(args[2].c_str(), nullptr, 10), std::strtoull(args[3].c_str(), nullptr, 10));
  }
  if ((args.size() == 3 || args.size() == 4) && args[0] == "create") {
    return Create(args[1], std::strtoll(args[2].c_str(), nullptr, 10),
                  args.size() == 4 ? std::strtoull(args[3].c_str(), nullptr, 10) : 0);
  }
  if (args.size() == 3 && args[0] == "repair") return Repair(args[1], args[2]);
  std::fprintf(stderr,
               "usage: par2_bench prepare DISC BYTES FILES | create DISC PERCENT [BUDGET] | repair DISC NEW\n");
  return 2;
}

}  // namespace
}  // namespace velloran

int main(int argc, char** argv) { return velloran::Main(argc, argv); }
