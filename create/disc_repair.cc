// The shape of a disc's repair data, its size bound and its writing.
#include "create/disc_repair.h"

#include <algorithm>

#include "base/format.h"
#include "create/storage_folder.h"
#include "package/metadata_io.h"

namespace velloran {
namespace {

uint64_t SliceSizeFor(uint64_t coveredBytes, uint64_t files) {
  // Each file's last slice may be partial: the files take at most one
  // slice each beyond coveredBytes / size.
  const uint64_t room = files < kRepairMaxSlices ? kRepairMaxSlices - files : 1;
  return Par2SliceSizeFor(coveredBytes, static_cast<uint32_t>(room), kRepairMinSliceBytes);
}

}  // namespace

Par2CreateOptions DiscRepairOptions(int64_t percent, uint64_t coveredBytes, uint64_t files, uint64_t slices) {
  Par2CreateOptions options;
  options.sliceSize = SliceSizeFor(coveredBytes, files);
  if (slices == 0) slices = coveredBytes / options.sliceSize + files;
  const uint64_t share = static_cast<uint64_t>(std::max<int64_t>(percent, 0));
  options.recoveryBlocks = static_cast<uint32_t>(std::max<uint64_t>(1, (share * slices + 99) / 100));
  return options;
}

int64_t DiscRepairBound(int64_t percent, int64_t coveredBytes, int64_t files) {
  if (percent <= 0) return 0;
  const uint64_t bytes = static_cast<uint64_t>(std::max<int64_t>(coveredBytes, 0));
  const uint64_t count = static_cast<uint64_t>(std::max<int64_t>(files, 1));
  const Par2CreateOptions options = DiscRepairOptions(percent, bytes, count);
  // The folder's entry and the file system's rounding of two files.
  // One slice more covers the rounding up of the recovery slices when the
  // real files, a little smaller than `coveredBytes`, get a smaller slice.
  return static_cast<int64_t>(Par2SizeBound(options, bytes, count, kRepairNameBound) + options.sliceSize + 68) +
         3 * 4096;
}

Result<KnownDigests> WriteDiscRepair(Storage& storage, const std::string& disc, const std::string& baseName,
                                     const std::vector<RepairCovered>& covered, int64_t percent,
                                     std::optional<uint64_t> memoryBudget) {
  KnownDigests known;
  if (percent <= 0) return known;
  std::vector<Par2Input> inputs;
  uint64_t total = 0, slices = 0;
  for (const RepairCovered& file : covered) total += static_cast<uint64_t>(file.size);
  Par2CreateOptions options = DiscRepairOptions(percent, total, covered.size());
  for (const RepairCovered& file : covered) {
    slices += (static_cast<uint64_t>(file.size) + options.sliceSize - 1) / options.sliceSize;
    const std::string path = disc + "/" + file.rel;
    Par2Input input;
    input.name = file.rel;
    input.size = static_cast<uint64_t>(file.size);
    input.open = [path, size = file.size]() -> Result<std::unique_ptr<Reader>> {
      OpenedFile opened = VL_TRY(OpenForReading(path));
      if (!opened.regular || opened.size != size) {
        return Fail(Sprintf("Súbor %q sa zmenil skôr, než sa vytvorili údaje na opravu.", path));
      }
      return std::unique_ptr<Reader>(std::move(opened.file));
    };
    inputs.push_back(std::move(input));
  }
  options = DiscRepairOptions(percent, total, covered.size(), slices);
  options.baseName = baseName;
  if (memoryBudget) options.memoryBudget = *memoryBudget;
  const std::string folder = disc + "/" + kRepairFolderName;
  VL_TRY(MakeFolder(storage, folder));
  StorageFolder out(storage, folder, 0600);
  const Par2Created created = VL_TRY(CreatePar2(inputs, options, out));
  VL_TRY(storage.SyncDirectory(folder));
  for (const std::string& name : created.files) {
    auto digest = out.WrittenDigests().find(name);
    if (digest == out.WrittenDigests().end()) return Fail(Sprintf("Súbor %q údajov na opravu chýba.", name));
    known[std::string(kRepairFolderName) + "/" + name] = KnownDigest{digest->second};
  }
  return known;
}

}  // namespace velloran
