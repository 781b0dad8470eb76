// Test-only repair data for a disc folder, as a creation writes it for a
// small disc (64 KiB slices, the chosen share of the slices rounded up),
// and the damage patterns that the repair of a package is tried against:
// a byte, a 2 KiB sector, a run of sectors, a whole package, damage spread
// over as many slices as there are recovery slices, one slice more, and
// damage to the repair files themselves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/posix/confined_dir.h"
#include "base/folder_handle.h"
#include "package/package_repair.h"
#include "par2/par2_create.h"

namespace velloran::testing_support {

inline constexpr uint64_t kTestRepairSlice = 65536;

// Writes OPRAVA/oprava.par2 and OPRAVA/oprava.vol0+N.par2 into the disc
// folder `disc`, covering every file of ARCHIV and manifest.json, with N
// = ceil(percent × slices / 100); returns N (0 after a failure, which the
// test is told about).
inline uint32_t WriteTestDiscRepair(const std::string& disc, uint64_t percent) {
  std::vector<Par2Input> inputs;
  uint64_t slices = 0;
  std::vector<std::string> rels;
  for (const auto& e : std::filesystem::directory_iterator(disc + "/ARCHIV")) {
    rels.push_back("ARCHIV/" + e.path().filename().string());
  }
  rels.push_back("manifest.json");
  for (const std::string& rel : rels) {
    const std::string path = disc + "/" + rel;
    const uint64_t size = std::filesystem::file_size(path);
    slices += (size + kTestRepairSlice - 1) / kTestRepairSlice;
    inputs.push_back({rel, size, [path]() -> Result<std::unique_ptr<Reader>> {
                        OpenedFile opened = VL_TRY(OpenForReading(path));
                        return std::unique_ptr<Reader>(std::move(opened.file));
                      }});
  }
  Par2CreateOptions options;
  options.baseName = kRepairBaseName;
  options.sliceSize = kTestRepairSlice;
  options.recoveryBlocks = static_cast<uint32_t>((percent * slices + 99) / 100);
  options.threads = 2;
  std::filesystem::create_directory(disc + "/" + kRepairFolderName);
  Result<ConfinedDir> out = ConfinedDir::Open(disc + "/" + kRepairFolderName);
  EXPECT_TRUE(out.has_value());
  if (!out) return 0;
  Result<Par2Created> created = CreatePar2(inputs, options, *out);
  EXPECT_TRUE(created.has_value()) << created.error().text();
  return created ? options.recoveryBlocks : 0;
}

// Where a damage pattern strikes: the disc folder, a package of at least
// recovery + 1 slices and a package of at most `recovery` slices (paths
// from the disc's root), and the disc's recovery slices.
struct DamageTarget {
  std::string disc;
  std::string big;
  std::string small;
  uint32_t recovery = 0;
};

// Overwrites `length` bytes of `path` at `offset` with bytes that differ
// from the ones there.
inline void Spoil(const std::string& path, uint64_t offset, uint64_t length) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes(length, '\0');
  f.seekg(static_cast<std::streamoff>(offset));
  f.read(bytes.data(), static_cast<std::streamsize>(length));
  for (char& c : bytes) c = static_cast<char>(~c);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(length));
}

// One byte in each of `count` different slices of `rel`, spread out.
inline void SpoilSlices(const DamageTarget& t, const std::string& rel, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) Spoil(t.disc + "/" + rel, k * kTestRepairSlice + 1000 + 7 * k, 1);
}

inline std::string VolumePath(const DamageTarget& t) {
  return t.disc + "/OPRAVA/oprava.vol0+" + std::to_string(t.recovery) + ".par2";
}

struct DamageCase {
  std::string name;
  std::function<void(const DamageTarget&)> damage;
  bool big;         // the big package is damaged, else the small one
  bool repairable;  // the repair data can mend it
};

inline std::vector<DamageCase> DamageCases() {
  return {
      {"one byte", [](const DamageTarget& t) { Spoil(t.disc + "/" + t.big, 70'000, 1); }, true, true},
      {"one 2 KiB sector", [](const DamageTarget& t) { Spoil(t.disc + "/" + t.big, 40 * 2048, 2048); }, true,
       true},
      // 48 sectors across the ends of slices 0 and 2: three slices.
      {"run of sectors", [](const DamageTarget& t) { Spoil(t.disc + "/" + t.big, 28 * 2048, 48 * 2048); }, true,
       true},
      {"whole package",
       [](const DamageTarget& t) {
         const std::string path = t.disc + "/" + t.small;
         Spoil(path, 0, std::filesystem::file_size(path));
       },
       false, true},
      {"spread over as many slices as recovery slices",
       [](const DamageTarget& t) { SpoilSlices(t, t.big, t.recovery); }, true, true},
      {"one slice more than the recovery slices",
       [](const DamageTarget& t) { SpoilSlices(t, t.big, t.recovery + 1); }, true, false},
      {"index file lost, volume intact",
       [](const DamageTarget& t) {
         std::filesystem::remove(t.disc + "/OPRAVA/oprava.par2");
         SpoilSlices(t, t.big, 1);
       },
       true, true},
      {"a recovery slice spoiled, the others suffice",
       [](const DamageTarget& t) {
         const std::string volume = VolumePath(t);
         Spoil(volume, std::filesystem::file_size(volume) / 2, 16);
         SpoilSlices(t, t.big, t.recovery - 1);
       },
       true, true},
      {"a recovery slice spoiled, one too few remain",
       [](const DamageTarget& t) {
         const std::string volume = VolumePath(t);
         Spoil(volume, std::filesystem::file_size(volume) / 2, 16);
         SpoilSlices(t, t.big, t.recovery);
       },
       true, false},
  };
}

}  // namespace velloran::testing_support
