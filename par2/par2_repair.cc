// The PAR2 decoder: the recovery set from the packets that pass their MD5,
// a slice-by-slice check of the data files, and the repair by Gaussian
// elimination over GF(2^16).
#include "par2/par2_repair.h"


#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "par2/par2_create.h"
#include "base/format.h"
#include "par2/par2_galois.h"
#include "par2/par2_packets.h"
#include "par2/par2_sums.h"

namespace velloran {

const Error& Par2RepairImpossible() {
  static const Error e("oprava z údajov PAR2 nie je možná");
  return e;
}

const Error& Par2SetUnusable() {
  static const Error e("údaje PAR2 sú nepoužiteľné");
  return e;
}

bool Par2Check::Intact() const {
  for (const Par2FileCheck& f : files) {
    if (f.state != Par2FileCheck::State::kIntact) return false;
  }
  return true;
}

namespace {

// Packets other than recovery slices are at most this long: the slice
// checksums of 32768 slices take 655 KiB.
constexpr uint64_t kMaxDescriptionPacket = 4 << 20;
// Intact slices per batch of the sums; two batches are held.
constexpr uint64_t kBatchSlices = 32;
// The largest slice accepted from a disc.
constexpr uint64_t kMaxSliceSize = 1ull << 30;

struct SetFile {
  Par2FileDesc desc;
  std::vector<Par2SliceCheck> slices;
  uint32_t firstSlice = 0;
};

struct RecoveryRef {
  std::string par2File;
  Par2FoundPacket packet;
};

struct Par2Set {
  Md5Digest setId{};
  uint64_t sliceSize = 0;
  std::vector<SetFile> files;
  std::map<uint32_t, RecoveryRef> recovery;  // by exponent
};

Error Unusable(std::string text) { return Error::Wrapping(std::move(text), {Par2SetUnusable()}); }

// Every intact packet of the PAR2 files; a file that cannot be opened
// gives none, one that cannot be read to its end the packets before the
// failure.
std::vector<std::pair<std::string, Par2FoundPacket>> ScanAll(const FolderHandle& dir,
                                                             const std::vector<std::string>& par2Files) {
  std::vector<std::pair<std::string, Par2FoundPacket>> all;
  for (const std::string& name : par2Files) {
    auto file = dir.ExistingFile(name);
    if (!file) continue;
    auto packets = ScanPar2Packets(**file, kMaxSliceSize + kPar2HeaderSize + 4);
    (void)(*file)->Close();
    for (Par2FoundPacket& p : packets) all.emplace_back(name, std::move(p));
  }
  return all;
}

Result<Par2Set> LoadSet(const FolderHandle& dir, const std::vector<std::string>& par2Files) {
  auto packets = ScanAll(dir, par2Files);
  std::optional<Par2MainBody> main;
  Par2Set set;
  for (const auto& [name, p] : packets) {
    if (p.type != kPar2TypeMain || p.length > kMaxDescriptionPacket) continue;
    // The set ID is the MD5 of the main packet's body.
    if (Md5Of(p.body) != p.setId) continue;
    auto parsed = ParsePar2Main(p.body);
    if (!parsed) continue;
    if (main && set.setId != p.setId) {
      return Fail(Unusable("Súbory PAR2 patria k viacerým rôznym sadám opravných údajov."));
    }
    main = parsed;
    set.setId = p.setId;
  }
  if (!main) return Fail(Unusable("V súboroch PAR2 sa nenašiel neporušený opis sady opravných údajov."));
  if (main->sliceSize > kMaxSliceSize) return Fail(Unusable("Blok opravných údajov PAR2 je príliš veľký."));
  set.sliceSize = main->sliceSize;

  std::map<Md5Digest, Par2FileDesc> descs;
  std::map<Md5Digest, std::vector<Par2SliceCheck>> checks;
  for (auto& [name, p] : packets) {
    if (p.setId != set.setId) continue;
    if (p.type == kPar2TypeFileDesc) {
      if (auto d = ParsePar2FileDesc(p.body)) descs.emplace(d->fileId, std::move(*d));
    } else if (p.type == kPar2TypeSliceChecksums) {
      if (auto c = ParsePar2SliceChecksums(p.body)) checks.emplace(c->first, std::move(c->second));
    } else if (p.type == kPar2TypeRecoverySlice) {
      if (p.length == kPar2HeaderSize + 4 + set.sliceSize && p.exponent <= kPar2MaxRecoveryExponent) {
        set.recovery.emplace(p.exponent, RecoveryRef{name, p});
      }
    }
  }
  if (main->recoveryFiles.size() > kPar2MaxInputSlices) {
    return Fail(Unusable("Sada PAR2 opisuje viac súborov, než formát pripúšťa."));
  }
  uint64_t nextSlice = 0;
  std::set<std::string> names;
  for (const Md5Digest& id : main->recoveryFiles) {
    auto d = descs.find(id);
    auto c = checks.find(id);
    if (d == descs.end() || c == checks.end()) {
      return Fail(Unusable("V súboroch PAR2 chýba neporušený opis niektorého chráneného súboru."));
    }
    // A length beyond what a set can hold would overflow the slice count.
    if (d->second.length > kPar2MaxInputSlices * set.sliceSize) {
      return Fail(Unusable("Sada PAR2 má viac blokov, než formát pripúšťa."));
    }
    const uint64_t slices = (d->second.length + set.sliceSize - 1) / set.sliceSize;
    if (c->second.size() != slices) return Fail(Unusable("Opis súboru v údajoch PAR2 je vnútorne nesúhlasný."));
    if (!Par2NameAcceptable(d->second.name)) {
      return Fail(Unusable(Sprintf("Názov súboru %q v údajoch PAR2 nie je bezpečná relatívna cesta.",
                                       d->second.name)));
    }
    if (!names.insert(d->second.name).second) return Fail(Unusable("Údaje PAR2 opisujú ten istý súbor dvakrát."));
    set.files.push_back({d->second, c->second, static_cast<uint32_t>(nextSlice)});
    nextSlice += slices;
    if (nextSlice > kPar2MaxInputSlices) return Fail(Unusable("Sada PAR2 má viac blokov, než formát pripúšťa."));
  }
  return set;
}

// Reads slice `k` of an open data file, zero-padded; false when the file
// ends before the slice's bytes or cannot be read there.
bool ReadSlice(HandleFile& file, const SetFile& f, uint64_t sliceSize, uint64_t k, std::vector<uint8_t>& buf) {
  const uint64_t start = k * sliceSize;
  const uint64_t want = std::min<uint64_t>(sliceSize, f.desc.length - start);
  std::fill(buf.begin(), buf.end(), 0);
  if (!file.Seek(static_cast<int64_t>(start))) return false;
  auto got = ReadFull(file, ByteSpan(buf.data(), want));
  return got && *got == want;
}

bool SliceMatches(const std::vector<uint8_t>& buf, const Par2SliceCheck& check) {
  return Par2SliceCrc32(buf) == check.crc32 && Md5Of(buf) == check.md5;
}

// The check of one data file; `good` receives which of its slices match.
Par2FileCheck CheckFile(const FolderHandle& dir, const SetFile& f, uint64_t sliceSize, std::vector<bool>& good) {
  Par2FileCheck c;
  c.name = f.desc.name;
  c.length = f.desc.length;
  c.slices = static_cast<uint32_t>(f.slices.size());
  good.assign(f.slices.size(), false);
  auto file = dir.ExistingFile(f.desc.name);
  if (!file) {
    c.state = Par2FileCheck::State::kMissing;
    c.damagedSlices = c.slices;
    return c;
  }
  std::vector<uint8_t> buf(sliceSize);
  Md5Stream whole;
  for (uint64_t k = 0; k < f.slices.size(); ++k) {
    good[k] = ReadSlice(**file, f, sliceSize, k, buf) && SliceMatches(buf, f.slices[k]);
    if (!good[k]) ++c.damagedSlices;
    whole.Update(ConstByteSpan(buf.data(), std::min<uint64_t>(sliceSize, f.desc.length - k * sliceSize)));
  }
  // Bytes beyond the described length make the file damaged as well.
  bool longer = true;
  uint8_t extra;
  if ((*file)->Seek(static_cast<int64_t>(f.desc.length))) {
    auto got = ReadFull(**file, ByteSpan(&extra, 1));
    longer = !got || *got != 0;
  }
  (void)(*file)->Close();
  // A second, independent hash of the whole file confirms the slices.
  if (c.damagedSlices > 0 || longer || whole.Finish() != f.desc.md5) c.state = Par2FileCheck::State::kDamaged;
  return c;
}

Result<Par2Check> CheckSet(const FolderHandle& dir, const Par2Set& set, std::vector<std::vector<bool>>& good) {
  Par2Check check;
  check.setId = set.setId;
  check.sliceSize = set.sliceSize;
  check.recoveryBlocks = static_cast<uint32_t>(set.recovery.size());
  good.resize(set.files.size());
  for (size_t i = 0; i < set.files.size(); ++i) {
    check.files.push_back(CheckFile(dir, set.files[i], set.sliceSize, good[i]));
    check.damagedSlices += check.files.back().damagedSlices;
  }
  return check;
}

// Inverts the m×m matrix in place by Gauss-Jordan elimination; false when
// it is singular. The rows of [matrix | identity] are kept as little-endian
// words, so that each row operation is one region multiply; the rows of a
// large matrix are shared out over the threads column by column.
bool Invert(std::vector<uint16_t>& a, size_t m, unsigned threads) {
  const size_t width = 2 * m;  // words per augmented row
  std::vector<std::vector<uint8_t>> rows(m, std::vector<uint8_t>(2 * width, 0));
  auto get = [&](size_t r, size_t c) { return static_cast<uint16_t>(rows[r][2 * c] | rows[r][2 * c + 1] << 8); };
  for (size_t r = 0; r < m; ++r) {
    for (size_t c = 0; c < m; ++c) {
      rows[r][2 * c] = static_cast<uint8_t>(a[r * m + c]);
      rows[r][2 * c + 1] = static_cast<uint8_t>(a[r * m + c] >> 8);
    }
    rows[r][2 * (m + r)] = 1;
  }
  if (m < 256) threads = 1;
  std::vector<uint8_t> scaled(2 * width);
  bool singular = false;
  Par2StepBarrier step(std::max(threads, 1u));
  auto work = [&](unsigned t) {
    for (size_t col = 0; col < m; ++col) {
      if (t == 0) {
        size_t pivot = col;
        while (pivot < m && get(pivot, col) == 0) ++pivot;
        if (pivot == m) {
          singular = true;
        } else {
          std::swap(rows[pivot], rows[col]);
          std::fill(scaled.begin(), scaled.end(), 0);
          GfRegionMultiplier(GfInverse(get(col, col))).MulAdd(rows[col], scaled);
          rows[col].swap(scaled);
        }
      }
      step.ArriveAndWait();
      if (singular) return;
      // The pivot row is 0 left of its column: only the words from there on
      // change the other rows.
      const size_t from = 2 * col;
      for (size_t r = t; r < m; r += threads) {
        const uint16_t f = get(r, col);
        if (r == col || f == 0) continue;
        GfNibbleTables tables;
        GfNibbleTablesFor(f, tables);
        GfMulAddRegion(tables, rows[col].data() + from, rows[r].data() + from, rows[r].size() - from);
      }
      step.ArriveAndWait();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (std::thread& th : pool) th.join();
  if (singular) return false;
  for (size_t r = 0; r < m; ++r) {
    for (size_t c = 0; c < m; ++c) a[r * m + c] = get(r, m + c);
  }
  return true;
}

struct Solver {
  const FolderHandle& dir;
  const Par2Set& set;
  const std::vector<std::vector<bool>>& good;
  unsigned threads;
  std::vector<uint32_t> missing;    // global indexes of the damaged slices
  std::vector<uint32_t> exponents;  // of the recovery slices used
  std::vector<std::vector<uint8_t>> sums;

  Error Impossible(std::string text) { return Error::Wrapping(std::move(text), {Par2RepairImpossible()}); }

  struct Batch {
    std::vector<std::vector<uint8_t>> slices;
    std::vector<uint16_t> constants;
    size_t filled = 0;
  };

  // Reads the next intact slices into the batch, from slice k of file i on;
  // fewer than it holds only at the end.
  Status Fill(Batch& batch, size_t& i, uint64_t& k, std::unique_ptr<HandleFile>& file) {
    batch.filled = 0;
    for (; i < set.files.size(); ++i, k = 0) {
      const SetFile& f = set.files[i];
      for (; k < f.slices.size(); ++k) {
        if (batch.filled == batch.slices.size()) return Ok();
        if (!good[i][k]) continue;
        if (!file) file = VL_TRY(dir.ExistingFile(f.desc.name));
        std::vector<uint8_t>& slice = batch.slices[batch.filled];
        if (!ReadSlice(*file, f, set.sliceSize, k, slice) || !SliceMatches(slice, f.slices[k])) {
          (void)file->Close();
          file.reset();
          return Fail(Sprintf("Súbor %q sa počas opravy zmenil alebo sa nedal znova prečítať.", f.desc.name));
        }
        batch.constants[batch.filled++] = Par2InputConstant(f.firstSlice + static_cast<uint32_t>(k));
      }
      if (file) (void)file->Close();
      file.reset();
    }
    return Ok();
  }

  // The recovery slices minus the contribution of every intact slice.
  Status Accumulate() {
    sums.clear();
    for (uint32_t e : exponents) {
      const RecoveryRef& ref = set.recovery.at(e);
      auto file = VL_TRY(dir.ExistingFile(ref.par2File));
      auto data = ReadPar2RecoveryData(*file, ref.packet);
      (void)file->Close();
      if (!data) return Fail(data.error());
      sums.push_back(std::move(*data));
    }
    std::vector<uint8_t*> dst;
    for (auto& sum : sums) dst.push_back(sum.data());
    // Intact slices are read into one batch while the threads add the
    // other into the sums.
    uint64_t intact = 0;
    for (const auto& fileGood : good) intact += static_cast<uint64_t>(std::count(fileGood.begin(), fileGood.end(), true));
    // Small sets: a batch never holds more slices than there are.
    const size_t batchSlices = static_cast<size_t>(std::clamp<uint64_t>(intact, 1, kBatchSlices));
    Batch batches[2];
    for (Batch& b : batches) {
      b.slices.assign(batchSlices, std::vector<uint8_t>(set.sliceSize));
      b.constants.assign(batchSlices, 0);
    }
    size_t i = 0;
    uint64_t k = 0;
    std::unique_ptr<HandleFile> file;
    VL_TRY(Fill(batches[0], i, k, file));
    for (int current = 0; batches[current].filled > 0; current ^= 1) {
      const Batch& batch = batches[current];
      std::vector<const uint8_t*> src;
      for (size_t s = 0; s < batch.filled; ++s) src.push_back(batch.slices[s].data());
      std::thread adder([&] {
        Par2AddProducts(src, dst, set.sliceSize,
                        [&](size_t j, size_t s) { return GfPow(batch.constants[s], exponents[j]); }, threads);
      });
      Status next = Fill(batches[current ^ 1], i, k, file);
      adder.join();
      VL_TRY(next);
    }
    return Ok();
  }

  // The damaged slices from the sums, each confirmed by its checksums.
  Result<std::vector<std::vector<uint8_t>>> Solve(std::vector<uint16_t>& inverse) {
    const size_t m = missing.size();
    std::vector<std::vector<uint8_t>> slices(m, std::vector<uint8_t>(set.sliceSize, 0));
    std::vector<const uint8_t*> src;
    for (const auto& sum : sums) src.push_back(sum.data());
    std::vector<uint8_t*> dst;
    for (auto& slice : slices) dst.push_back(slice.data());
    Par2AddProducts(src, dst, set.sliceSize, [&](size_t k, size_t j) { return inverse[k * m + j]; }, threads);
    return slices;
  }
};

const Par2SliceCheck& CheckOfSlice(const Par2Set& set, uint32_t global, const SetFile** file, uint64_t* k) {
  for (const SetFile& f : set.files) {
    if (global >= f.firstSlice && global < f.firstSlice + f.slices.size()) {
      *file = &f;
      *k = global - f.firstSlice;
      return f.slices[*k];
    }
  }
  std::abort();  // every missing index comes from a file of the set
}

Status WriteRepairedFile(const FolderHandle& dir, const FolderHandle& out, const Par2Set& set, const SetFile& f,
                         const std::vector<bool>& good, const std::map<uint32_t, const std::vector<uint8_t>*>& rebuilt) {
  const size_t slash = f.desc.name.rfind('/');
  if (slash != std::string::npos) VL_TRY(out.MakeFolders(f.desc.name.substr(0, slash)));
  auto target = VL_TRY(out.NewFile(f.desc.name));
  std::unique_ptr<HandleFile> source;
  std::vector<uint8_t> buf(set.sliceSize);
  Md5Stream whole;
  auto write = [&]() -> Status {
    for (uint64_t k = 0; k < f.slices.size(); ++k) {
      const uint64_t want = std::min<uint64_t>(set.sliceSize, f.desc.length - k * set.sliceSize);
      ConstByteSpan data;
      if (good[k]) {
        if (!source) source = VL_TRY(dir.ExistingFile(f.desc.name));
        if (!ReadSlice(*source, f, set.sliceSize, k, buf) || !SliceMatches(buf, f.slices[k])) {
          return Fail(Sprintf("Súbor %q sa počas opravy zmenil alebo sa nedal znova prečítať.", f.desc.name));
        }
        data = ConstByteSpan(buf.data(), want);
      } else {
        data = ConstByteSpan(rebuilt.at(f.firstSlice + static_cast<uint32_t>(k))->data(), want);
      }
      whole.Update(data);
      VL_TRY(target->Write(data));
    }
    if (whole.Finish() != f.desc.md5) {
      return Fail(Sprintf("Opravený súbor %q sa nezhoduje so svojím kontrolným súčtom MD5.", f.desc.name));
    }
    return target->Sync();
  };
  Status s = write();
  if (source) (void)source->Close();
  if (!s) {
    (void)target->Close();
    return s;
  }
  return target->Close();
}

}  // namespace

Result<Par2Check> CheckPar2(const FolderHandle& dir, const std::vector<std::string>& par2Files) {
  const Par2Set set = VL_TRY(LoadSet(dir, par2Files));
  std::vector<std::vector<bool>> good;
  return CheckSet(dir, set, good);
}

Result<Par2Check> RepairPar2(const FolderHandle& dir, const std::vector<std::string>& par2Files,
                             const FolderHandle& parent, std::string_view newFolder, unsigned threads) {
  const Par2Set set = VL_TRY(LoadSet(dir, par2Files));
  std::vector<std::vector<bool>> good;
  Par2Check check = VL_TRY(CheckSet(dir, set, good));
  if (check.Intact()) return check;
  if (!check.Repairable()) {
    return Fail(Error::Wrapping(
        Sprintf("Poškodených je %d blokov údajov, opravných blokov je k dispozícii len %d: oprava nie je možná. "
                    "Skúste súbory prečítať z inej kópie disku.",
                    check.damagedSlices, check.recoveryBlocks),
        {Par2RepairImpossible()}));
  }
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());

  Solver solver{dir, set, good, threads, {}, {}, {}};
  for (size_t i = 0; i < set.files.size(); ++i) {
    for (uint64_t k = 0; k < good[i].size(); ++k) {
      if (!good[i][k]) solver.missing.push_back(set.files[i].firstSlice + static_cast<uint32_t>(k));
    }
  }
  const size_t m = solver.missing.size();
  std::vector<std::vector<uint8_t>> slices;
  if (m > 0) {
    for (const auto& [e, ref] : set.recovery) {
      if (solver.exponents.size() == m) break;
      solver.exponents.push_back(e);
    }
    std::vector<uint16_t> matrix(m * m);
    for (size_t j = 0; j < m; ++j) {
      for (size_t k = 0; k < m; ++k) matrix[j * m + k] = GfPow(Par2InputConstant(solver.missing[k]), solver.exponents[j]);
    }
    if (!Invert(matrix, m, threads)) {
      return Fail(solver.Impossible("Opravné bloky PAR2 neumožňujú vypočítať poškodené údaje: oprava nie je možná."));
    }
    VL_TRY(solver.Accumulate());
    slices = VL_TRY(solver.Solve(matrix));
    for (size_t k = 0; k < m; ++k) {
      const SetFile* f = nullptr;
      uint64_t index = 0;
      const Par2SliceCheck& want = CheckOfSlice(set, solver.missing[k], &f, &index);
      if (!SliceMatches(slices[k], want)) {
        return Fail(Sprintf("Opravený blok súboru %q sa nezhoduje so svojím kontrolným súčtom.", f->desc.name));
      }
    }
  }
  std::map<uint32_t, const std::vector<uint8_t>*> rebuilt;
  for (size_t k = 0; k < m; ++k) rebuilt[solver.missing[k]] = &slices[k];

  VL_TRY(parent.MakeFolder(newFolder));
  auto written = [&]() -> Status {
    auto out = VL_TRY(parent.OpenFolder(newFolder));
    for (size_t i = 0; i < set.files.size(); ++i) {
      if (check.files[i].state == Par2FileCheck::State::kIntact) continue;
      if (auto s = WriteRepairedFile(dir, *out, set, set.files[i], good[i], rebuilt); !s) {
        (void)out->Close();
        return s;
      }
      check.files[i].repaired = true;
    }
    return out->Close();
  }();
  if (!written) {
    // A half-written repair folder would pass for a repair: it goes.
    return Fail(JoinErrors({written.error(), ErrorOf(parent.RemoveAll(newFolder))}).value());
  }
  return check;
}

}  // namespace velloran
