// The PAR2 encoder: file IDs from each file's first 16 KiB, then streaming
// passes over the files, each computing as many recovery slices as the
// memory budget holds; the first also takes the checksums.
#include "par2/par2_create.h"


#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <thread>

#include "base/format.h"
#include "par2/par2_galois.h"
#include "par2/par2_packets.h"
#include "par2/par2_sums.h"

namespace velloran {
namespace {

// Input slices of one batch: the sums add up to this many sources per
// round, and two batches are held (one is read while the other is added).
constexpr size_t kBatchSlices = 32;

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

Error Changed(const FileState& f) {
  return Error(Sprintf("Súbor %q sa počas výpočtu opravných údajov zmenil.", f.input->name));
}

// Zero-padded input slices with their global indexes.
struct Batch {
  std::vector<std::vector<uint8_t>> slices;
  std::vector<uint32_t> indexes;
  size_t filled = 0;
};

// Reads the files in set order slice by slice into batches. The first pass
// records each file's MD5 and the checksums of its slices; a later pass
// computes them again and stops when the content differs from the first.
class SliceReader {
 public:
  SliceReader(std::vector<FileState>& files, uint64_t sliceSize, bool firstPass)
      : files_(files), sliceSize_(sliceSize), firstPass_(firstPass) {}

  // Fills the batch from where the last one ended; fewer slices than it
  // holds only at the end of the input.
  Status Fill(Batch& batch) {
    batch.filled = 0;
    while (batch.filled < batch.slices.size() && file_ < files_.size()) {
      FileState& f = files_[file_];
      if (!reader_) {
        reader_ = VL_TRY(f.input->open());
        whole_.emplace();
        prefix_.emplace();
        done_ = 0;
        slice_ = 0;
        if (firstPass_) {
          f.firstSlice = nextSlice_;
          f.slices.clear();
        }
      }
      if (done_ < f.input->size) {
        VL_TRY(ReadSlice(f, batch));
        continue;
      }
      VL_TRY(FinishFile(f));
      reader_.reset();
      ++file_;
    }
    return Ok();
  }

  uint32_t Slices() const { return nextSlice_; }

 private:
  Status ReadSlice(FileState& f, Batch& batch) {
    std::vector<uint8_t>& slice = batch.slices[batch.filled];
    const uint64_t want = std::min<uint64_t>(sliceSize_, f.input->size - done_);
    const size_t got = VL_TRY(ReadFull(*reader_, ByteSpan(slice.data(), want)));
    if (got != want) {
      return Fail(Sprintf("Súbor %q je kratší, než mal byť (%d bajtov).", f.input->name, f.input->size));
    }
    std::fill(slice.begin() + static_cast<ptrdiff_t>(want), slice.end(), 0);
    whole_->Update(ConstByteSpan(slice.data(), want));
    if (done_ < kPar2HashPrefix) {
      prefix_->Update(ConstByteSpan(slice.data(), std::min<uint64_t>(want, kPar2HashPrefix - done_)));
    }
    const Par2SliceCheck check{Md5Of(slice), Par2SliceCrc32(slice)};
    if (firstPass_) {
      f.slices.push_back(check);
    } else if (slice_ >= f.slices.size() || f.slices[slice_].md5 != check.md5 || f.slices[slice_].crc32 != check.crc32) {
      return Fail(Changed(f));
    }
    batch.indexes[batch.filled++] = nextSlice_++;
    ++slice_;
    done_ += want;
    return Ok();
  }

  Status FinishFile(FileState& f) {
    uint8_t extra;
    if (VL_TRY(ReadFull(*reader_, ByteSpan(&extra, 1))) != 0 || prefix_->Finish() != f.desc.md5Prefix) {
      return Fail(Changed(f));
    }
    const Md5Digest md5 = whole_->Finish();
    if (firstPass_) {
      f.desc.md5 = md5;
    } else if (md5 != f.desc.md5) {
      return Fail(Changed(f));
    }
    return Ok();
  }

  std::vector<FileState>& files_;
  uint64_t sliceSize_;
  bool firstPass_;
  size_t file_ = 0;
  std::unique_ptr<Reader> reader_;
  std::optional<Md5Stream> whole_, prefix_;
  uint64_t done_ = 0;
  uint64_t slice_ = 0;
  uint32_t nextSlice_ = 0;
};

// Recovery slices first to first + recovery.size() - 1 of all input: one
// pass over the files. The next batch is read and checked while the
// threads add the current one.
Status ComputeRecovery(std::vector<FileState>& files, const Par2CreateOptions& o, unsigned threads, uint32_t first,
                       bool firstPass, std::vector<std::vector<uint8_t>>& recovery, Batch (&batches)[2]) {
  for (auto& r : recovery) std::fill(r.begin(), r.end(), 0);
  std::vector<uint8_t*> dst;
  for (auto& r : recovery) dst.push_back(r.data());
  SliceReader reader(files, o.sliceSize, firstPass);
  VL_TRY(reader.Fill(batches[0]));
  for (int current = 0; batches[current].filled > 0; current ^= 1) {
    const Batch& batch = batches[current];
    std::vector<const uint8_t*> src;
    std::vector<uint16_t> constants;
    for (size_t s = 0; s < batch.filled; ++s) {
      src.push_back(batch.slices[s].data());
      constants.push_back(Par2InputConstant(batch.indexes[s]));
    }
    std::thread adder([&] {
      Par2AddProducts(src, dst, o.sliceSize,
                      [&](size_t j, size_t s) { return GfPow(constants[s], first + static_cast<uint32_t>(j)); },
                      threads);
    });
    Status next = reader.Fill(batches[current ^ 1]);
    adder.join();
    VL_TRY(next);
  }
  return Ok();
}

std::string VolumeName(const std::string& base, uint32_t count) {
  return Sprintf("%s.vol0+%d.par2", base, count);
}

// Reads a written PAR2 file back: every packet is found at its place with
// its MD5, and nothing else is there.
Status ConfirmWritten(const FolderHandle& out, const std::string& name, const std::vector<uint64_t>& lengths) {
  auto file = VL_TRY(out.ExistingFile(name));
  const uint64_t largest = lengths.empty() ? 0 : *std::max_element(lengths.begin(), lengths.end());
  const std::vector<Par2FoundPacket> found = ScanPar2Packets(*file, largest);
  bool same = found.size() == lengths.size();
  int64_t at = 0;
  for (size_t i = 0; same && i < lengths.size(); ++i) {
    same = found[i].offset == at && found[i].length == lengths[i];
    at += static_cast<int64_t>(lengths[i]);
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

// A new PAR2 file written packet by packet, flushed, closed and read back.
class Par2FileWriter {
 public:
  static Result<Par2FileWriter> Create(const FolderHandle& out, const std::string& name) {
    Par2FileWriter w(out, name);
    w.file_ = VL_TRY(out.NewFile(name));
    return w;
  }
  Par2FileWriter(Par2FileWriter&&) = default;
  ~Par2FileWriter() {
    if (file_) (void)file_->Close();
  }

  Status Write(const std::vector<uint8_t>& packet) {
    VL_TRY(file_->Write(packet));
    lengths_.push_back(packet.size());
    return Ok();
  }

  Status Finish() {
    Status synced = file_->Sync();
    Status closed = file_->Close();
    file_.reset();
    VL_TRY(synced);
    VL_TRY(closed);
    return ConfirmWritten(*out_, name_, lengths_);
  }

 private:
  Par2FileWriter(const FolderHandle& out, std::string name) : out_(&out), name_(std::move(name)) {}
  const FolderHandle* out_;
  std::string name_;
  std::unique_ptr<HandleFile> file_;
  std::vector<uint64_t> lengths_;
};

Status WriteNewFile(const FolderHandle& out, const std::string& name, const std::vector<std::vector<uint8_t>>& parts) {
  Par2FileWriter w = VL_TRY(Par2FileWriter::Create(out, name));
  for (const auto& part : parts) VL_TRY(w.Write(part));
  return w.Finish();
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

uint32_t Par2RecoveryPerPass(const Par2CreateOptions& options) {
  const uint64_t budget = options.memoryBudget != 0 ? options.memoryBudget : kPar2DefaultMemoryBudget;
  const uint64_t fit = std::max<uint64_t>(1, budget / std::max<uint64_t>(options.sliceSize, 1));
  return static_cast<uint32_t>(std::min<uint64_t>(fit, std::max<uint32_t>(options.recoveryBlocks, 1)));
}

uint64_t Par2EncoderOverhead(uint64_t sliceSize) { return 2 * kBatchSlices * sliceSize; }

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

  uint64_t totalSlices = 0;
  for (const Par2Input& in : inputs) totalSlices += (in.size + options.sliceSize - 1) / options.sliceSize;
  // Small sets: a batch never holds more slices than there are.
  const size_t batchSlices = static_cast<size_t>(std::min<uint64_t>(kBatchSlices, totalSlices));
  Batch batches[2];
  for (Batch& b : batches) {
    b.slices.assign(batchSlices, std::vector<uint8_t>(options.sliceSize, 0));
    b.indexes.assign(batchSlices, 0);
  }
  const unsigned threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  const uint32_t perPass = Par2RecoveryPerPass(options);
  std::vector<std::vector<uint8_t>> recovery(perPass, std::vector<uint8_t>(options.sliceSize, 0));

  // The first pass fixes the checksums and with them the critical packets
  // that both files begin with.
  VL_TRY(ComputeRecovery(files, options, threads, 0, true, recovery, batches));
  Par2MainBody main;
  main.sliceSize = options.sliceSize;
  for (const FileState& f : files) main.recoveryFiles.push_back(f.desc.fileId);
  const std::vector<uint8_t> mainBody = Par2MainPacketBody(main);
  Par2Created created;
  created.setId = Md5Of(mainBody);
  for (const FileState& f : files) created.inputSlices += static_cast<uint32_t>(f.slices.size());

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

  // The volume: the critical packets, the recovery slices of every pass in
  // the order of their exponents, the creator.
  const std::string volumeName = VolumeName(options.baseName, options.recoveryBlocks);
  auto volume = [&]() -> Status {
    Par2FileWriter w = VL_TRY(Par2FileWriter::Create(out, volumeName));
    for (const auto& packet : critical) VL_TRY(w.Write(packet));
    for (uint32_t first = 0; first < options.recoveryBlocks; first += perPass) {
      const uint32_t count = std::min(perPass, options.recoveryBlocks - first);
      recovery.resize(count);
      if (first > 0) VL_TRY(ComputeRecovery(files, options, threads, first, false, recovery, batches));
      for (uint32_t j = 0; j < count; ++j) {
        std::vector<uint8_t> body;
        body.reserve(4 + options.sliceSize);
        Par2PutU32(body, first + j);
        body.insert(body.end(), recovery[j].begin(), recovery[j].end());
        VL_TRY(w.Write(Par2Packet(created.setId, kPar2TypeRecoverySlice, body)));
      }
    }
    std::vector<std::vector<uint8_t>>().swap(recovery);
    VL_TRY(w.Write(creator));
    return w.Finish();
  }();
  if (!volume) return Fail(WithRemoval(out, {indexName, volumeName}, volume.error()));
  created.files.push_back(volumeName);
  return created;
}

}  // namespace velloran
