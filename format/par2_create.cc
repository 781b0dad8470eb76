// The PAR2 encoder: file IDs from each file's first 16 KiB, one streaming
// pass for the checksums and the recovery sums, then the packets.
#include "format/par2_create.h"


#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <thread>

#include "base/format.h"
#include "format/par2_galois.h"
#include "format/par2_packets.h"

namespace velloran {
namespace {

// Input slices gathered before the threads add them into the recovery
// blocks.
constexpr uint64_t kBatchBytes = 8 << 20;

struct FileState {
  const Par2Input* input = nullptr;
  Par2FileDesc desc;
  std::vector<Par2SliceCheck> slices;
  uint32_t firstSlice = 0;  // global index of its first slice
};

Status CheckOptions(const std::vector<Par2Input>& inputs, const Par2CreateOptions& o) {
  if (inputs.empty()) return Fail("Opravné údaje PAR2 nemajú čo chrániť: zoznam súborov je prázdny.");
  if (o.sliceSize == 0 || o.sliceSize % 4 != 0) {
    return Fail(Sprintf("Veľkosť bloku PAR2 %d nie je kladný násobok 4.", o.sliceSize));
  }
  if (o.recoveryBlocks == 0 || o.recoveryBlocks > kPar2MaxRecoveryExponent + 1) {
    return Fail(Sprintf("Počet opravných blokov PAR2 %d musí byť od 1 do 65535.", o.recoveryBlocks));
  }
  uint64_t slices = 0;
  std::set<std::string_view> names;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!Par2NameAcceptable(inputs[i].name)) {
      return Fail(Sprintf("Názov %q nemožno uložiť do opravných údajov PAR2.", inputs[i].name));
    }
    // par2 leaves empty files out of a set; a caller decides what an empty
    // file means instead of finding it silently dropped.
    if (inputs[i].size == 0) {
      return Fail(Sprintf("Súbor %q je prázdny: opravné údaje PAR2 chránia len súbory s obsahom.", inputs[i].name));
    }
    if (!names.insert(inputs[i].name).second) {
      return Fail(Sprintf("Súbor %q je v zozname pre opravné údaje dvakrát.", inputs[i].name));
    }
    slices += (inputs[i].size + o.sliceSize - 1) / o.sliceSize;
    if (slices > kPar2MaxInputSlices) break;
  }
  if (slices > kPar2MaxInputSlices) {
    return Fail(Sprintf("Súbory sa delia na %d blokov, PAR2 ich zvládne najviac %d: zvoľte väčší blok.", slices,
                            kPar2MaxInputSlices));
  }
  return Ok();
}

// The MD5 of the first 16 KiB and with it the file ID.
Status DescribeFile(FileState& f) {
  auto reader = VL_TRY(f.input->open());
  std::vector<uint8_t> prefix(std::min<uint64_t>(f.input->size, kPar2HashPrefix));
  const size_t got = VL_TRY(ReadFull(*reader, prefix));
  if (got != prefix.size()) {
    return Fail(Sprintf("Súbor %q je kratší, než mal byť (%d bajtov).", f.input->name, f.input->size));
  }
  f.desc.name = f.input->name;
  f.desc.length = f.input->size;
  f.desc.md5Prefix = Md5Of(prefix);
  f.desc.fileId = Par2FileId(f.desc.md5Prefix, f.desc.length, f.desc.name);
  return Ok();
}

// Adds a batch of input slices into the recovery blocks, the blocks shared
// out over the threads.
void AddBatch(const std::vector<std::vector<uint8_t>>& batch, const std::vector<uint32_t>& indexes, size_t count,
              std::vector<std::vector<uint8_t>>& recovery, unsigned threads) {
  // Each input slice is added into all of a thread's blocks while it is in
  // the cache.
  auto work = [&](unsigned t) {
    for (size_t s = 0; s < count; ++s) {
      const uint16_t c = Par2InputConstant(indexes[s]);
      for (size_t r = t; r < recovery.size(); r += threads) {
        GfRegionMultiplier(GfPow(c, static_cast<uint32_t>(r))).MulAdd(batch[s], recovery[r]);
      }
    }
  };
  if (threads <= 1) {
    work(0);
    return;
  }
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work, t);
  for (std::thread& th : pool) th.join();
}

struct Encoder {
  const Par2CreateOptions& o;
  std::vector<std::vector<uint8_t>> recovery;
  std::vector<std::vector<uint8_t>> batch;
  std::vector<uint32_t> indexes;
  size_t filled = 0;
  unsigned threads = 1;

  void Flush() {
    if (filled == 0) return;
    AddBatch(batch, indexes, filled, recovery, threads);
    filled = 0;
  }

  // Reads the file in full: its MD5, the checksums of its zero-padded
  // slices, and the slices into the batch.
  Status ReadFile(FileState& f, uint32_t& nextSlice) {
    auto reader = VL_TRY(f.input->open());
    Md5Stream whole;
    Md5Stream prefix;
    uint64_t done = 0;
    f.firstSlice = nextSlice;
    while (done < f.input->size) {
      std::vector<uint8_t>& slice = batch[filled];
      const uint64_t want = std::min<uint64_t>(o.sliceSize, f.input->size - done);
      const size_t got = VL_TRY(ReadFull(*reader, ByteSpan(slice.data(), want)));
      if (got != want) {
        return Fail(Sprintf("Súbor %q je kratší, než mal byť (%d bajtov).", f.input->name, f.input->size));
      }
      std::fill(slice.begin() + static_cast<ptrdiff_t>(want), slice.end(), 0);
      whole.Update(ConstByteSpan(slice.data(), want));
      if (done < kPar2HashPrefix) {
        prefix.Update(ConstByteSpan(slice.data(), std::min<uint64_t>(want, kPar2HashPrefix - done)));
      }
      f.slices.push_back({Md5Of(slice), Par2SliceCrc32(slice)});
      indexes[filled] = nextSlice++;
      done += want;
      if (++filled == batch.size()) Flush();
    }
    uint8_t extra;
    if (VL_TRY(ReadFull(*reader, ByteSpan(&extra, 1))) != 0 || prefix.Finish() != f.desc.md5Prefix) {
      return Fail(Sprintf("Súbor %q sa počas výpočtu opravných údajov zmenil.", f.input->name));
    }
    f.desc.md5 = whole.Finish();
    return Ok();
  }
};

std::string VolumeName(const std::string& base, uint32_t count) {
  return Sprintf("%s.vol0+%d.par2", base, count);
}

// Reads a written PAR2 file back: every packet is found at its place with
// its MD5, and nothing else is there.
Status ConfirmWritten(const FolderHandle& out, const std::string& name,
                      const std::vector<std::vector<uint8_t>>& parts) {
  auto file = VL_TRY(out.ExistingFile(name));
  uint64_t largest = 0;
  for (const auto& part : parts) largest = std::max<uint64_t>(largest, part.size());
  const std::vector<Par2FoundPacket> found = ScanPar2Packets(*file, largest);
  bool same = found.size() == parts.size();
  int64_t at = 0;
  for (size_t i = 0; same && i < parts.size(); ++i) {
    same = found[i].offset == at && found[i].length == parts[i].size();
    at += static_cast<int64_t>(parts[i].size());
  }
  if (same) {
    uint8_t extra;
    same = false;
    if (file->Seek(at)) {
      auto tail = ReadFull(*file, ByteSpan(&extra, 1));
      same = tail && *tail == 0;
    }
  }
  VL_TRY(file->Close());
  if (!same) return Fail(Sprintf("Zapísaný súbor %q sa pri kontrolnom čítaní nezhoduje s tým, čo sa zapísalo.", name));
  return Ok();
}

Status WriteNewFile(const FolderHandle& out, const std::string& name, const std::vector<std::vector<uint8_t>>& parts) {
  auto file = VL_TRY(out.NewFile(name));
  for (const auto& part : parts) {
    if (auto s = file->Write(part); !s) {
      (void)file->Close();
      return s;
    }
  }
  if (auto s = file->Sync(); !s) {
    (void)file->Close();
    return s;
  }
  VL_TRY(file->Close());
  return ConfirmWritten(out, name, parts);
}

// A failed write leaves no PAR2 file behind that could pass for a whole
// one: what was created goes, and a failure to remove it joins the cause.
// A file that was never created (it existed before) is not touched.
Error WithRemoval(const FolderHandle& out, const std::vector<std::string>& names, const Error& cause) {
  const PathError* pe = AsError<PathError>(cause);
  std::vector<std::optional<Error>> errs = {cause};
  for (const std::string& name : names) {
    if (pe != nullptr && pe->errnum == EEXIST && &name == &names.back()) break;
    errs.push_back(ErrorOf(out.Remove(name)));
  }
  return JoinErrors(std::move(errs)).value();
}

}  // namespace

bool Par2NameAcceptable(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') return false;
  }
  size_t start = 0;
  for (;;) {
    const size_t end = name.find('/', start);
    const std::string_view part = name.substr(start, end == std::string_view::npos ? name.npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

uint64_t Par2SliceSizeFor(uint64_t totalBytes, uint32_t maxSlices, uint64_t minimum) {
  uint64_t size = std::max<uint64_t>(minimum, 4);
  if (maxSlices > 0) size = std::max(size, (totalBytes + maxSlices - 1) / maxSlices);
  return (size + 3) / 4 * 4;
}

uint64_t Par2SizeBound(const Par2CreateOptions& options, uint64_t totalBytes, uint64_t files, uint64_t nameBytes) {
  const uint64_t slice = std::max<uint64_t>(options.sliceSize, 4);
  // Each file's last slice may be partial: at most one slice more per file.
  const uint64_t slices = totalBytes / slice + files;
  const uint64_t padded = (nameBytes + 3) / 4 * 4;
  const uint64_t main = kPar2HeaderSize + 12 + 16 * files;
  const uint64_t descriptions = files * (kPar2HeaderSize + 56 + padded);
  const uint64_t checksums = files * (kPar2HeaderSize + 16) + 20 * slices;
  const uint64_t critical = main + descriptions + checksums;
  const uint64_t creator = kPar2HeaderSize + (options.creator.size() + 3) / 4 * 4;
  const uint64_t recovery = uint64_t{options.recoveryBlocks} * (kPar2HeaderSize + 4 + slice);
  // The index file and the volume each carry the critical packets and the
  // creator; the volume adds the recovery slices.
  return 2 * (critical + creator) + recovery;
}

Result<Par2Created> CreatePar2(const std::vector<Par2Input>& inputs, const Par2CreateOptions& options,
                               const FolderHandle& out) {
  VL_TRY(CheckOptions(inputs, options));
  std::vector<FileState> files(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    files[i].input = &inputs[i];
    VL_TRY(DescribeFile(files[i]));
  }
  std::sort(files.begin(), files.end(),
            [](const FileState& a, const FileState& b) { return Par2FileIdLess(a.desc.fileId, b.desc.fileId); });

  Encoder enc{options, {}, {}, {}, 0, 1};
  enc.recovery.assign(options.recoveryBlocks, std::vector<uint8_t>(options.sliceSize, 0));
  uint64_t totalSlices = 0;
  for (const Par2Input& in : inputs) totalSlices += (in.size + options.sliceSize - 1) / options.sliceSize;
  // Small slices: the batch never holds more slices than there are.
  const size_t batchSlices =
      static_cast<size_t>(std::clamp<uint64_t>(kBatchBytes / options.sliceSize, 1, totalSlices));
  enc.batch.assign(batchSlices, std::vector<uint8_t>(options.sliceSize, 0));
  enc.indexes.assign(batchSlices, 0);
  const unsigned cores = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  enc.threads = std::min<unsigned>(cores, options.recoveryBlocks);
  uint32_t nextSlice = 0;
  for (FileState& f : files) VL_TRY(enc.ReadFile(f, nextSlice));
  enc.Flush();

  Par2MainBody main;
  main.sliceSize = options.sliceSize;
  for (const FileState& f : files) main.recoveryFiles.push_back(f.desc.fileId);
  const std::vector<uint8_t> mainBody = Par2MainPacketBody(main);
  Par2Created created;
  created.setId = Md5Of(mainBody);
  created.inputSlices = nextSlice;

  std::vector<std::vector<uint8_t>> critical;
  critical.push_back(Par2Packet(created.setId, kPar2TypeMain, mainBody));
  for (const FileState& f : files) critical.push_back(Par2Packet(created.setId, kPar2TypeFileDesc, Par2FileDescBody(f.desc)));
  for (const FileState& f : files) {
    critical.push_back(
        Par2Packet(created.setId, kPar2TypeSliceChecksums, Par2SliceChecksumsBody(f.desc.fileId, f.slices)));
  }
  const std::vector<uint8_t> creator = Par2Packet(created.setId, kPar2TypeCreator, Par2CreatorBody(options.creator));

  std::vector<std::vector<uint8_t>> index = critical;
  index.push_back(creator);
  const std::string indexName = options.baseName + ".par2";
  if (auto s = WriteNewFile(out, indexName, index); !s) return Fail(WithRemoval(out, {indexName}, s.error()));
  created.files.push_back(indexName);

  std::vector<std::vector<uint8_t>> volume = std::move(critical);
  for (uint32_t e = 0; e < options.recoveryBlocks; ++e) {
    std::vector<uint8_t> body;
    body.reserve(4 + options.sliceSize);
    Par2PutU32(body, e);
    body.insert(body.end(), enc.recovery[e].begin(), enc.recovery[e].end());
    std::vector<uint8_t>().swap(enc.recovery[e]);
    volume.push_back(Par2Packet(created.setId, kPar2TypeRecoverySlice, body));
  }
  volume.push_back(creator);
  const std::string volumeName = VolumeName(options.baseName, options.recoveryBlocks);
  if (auto s = WriteNewFile(out, volumeName, volume); !s) {
    return Fail(WithRemoval(out, {indexName, volumeName}, s.error()));
  }
  created.files.push_back(volumeName);
  return created;
}

}  // namespace velloran
