// The package planner: whole-package test, next-fit packing, the part size
// of split files and the size estimates.
#include "format/package_planner.h"

#include <limits>
#include <utility>

#include "base/format.h"
#include "format/json_encode.h"

namespace velloran {

namespace {

constexpr int64_t kMinPackageLimit = 16384;
constexpr int64_t kAgeChunkBytes = 65536;
constexpr int64_t kAgeTagBytes = 16;
// What an estimate adds for the manifest's header and the end marker.
constexpr int64_t kManifestHeaderAndEnd = kTarBlockSize + kTarEndMarkerSize;
// The age header reserved by an estimate (4096) plus its 16-byte nonce.
constexpr int64_t kAgeReserve = 4096 + 16;
// Worst-case values of a part's metadata when the part size is searched.
constexpr int64_t kWorstOffset = std::numeric_limits<int64_t>::max();
constexpr int64_t kWorstPart = kMaxChunkParts;

constexpr int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

bool MetadataFits(int64_t metadataBytes) {
  return metadataBytes + kManifestFieldsReserve <= kMaxPackageManifestBytes;
}

// What one entry adds to the two sums of its package.
Result<PlannedPackage::Sums> EntryCost(const PlannedEntry& entry) {
  const int64_t cost = VL_TRY(TarMemberCost(entry.header));
  const std::string json = VL_TRY(EncodeJSON(entry.content, false));
  return PlannedPackage::Sums{cost, static_cast<int64_t>(json.size()) + 1};
}

PlannedPackage::Sums Plus(const PlannedPackage& p, const PlannedPackage::Sums& cost) {
  return {p.tarBytes + cost.tarBytes, p.metadataBytes + cost.metadataBytes};
}

bool Fits(const PlannedPackage::Sums& sums, bool isPrivate, int64_t limit) {
  return EstimatePackageSize(sums.tarBytes, sums.metadataBytes, isPrivate) <= limit;
}

ContentEntry ChunkEntry(const SourceItem& item, const std::string& fileId, int64_t size, int64_t offset,
                        int64_t part, int64_t parts) {
  ContentEntry e;
  e.kind = std::string(kKindChunk);
  e.storedPath = ChunkStoredPath(fileId, part);
  e.path = item.name;
  e.sizeBytes = size;
  e.sha256 = kDigestPlaceholder;
  e.fileId = fileId;
  e.offset = offset;
  e.part = part;
  e.parts = parts;
  e.fileSize = item.info.size;
  e.fileSha256 = kDigestPlaceholder;
  return e;
}

// The open package of the incremental walk and the packages closed so far.
class Packer {
 public:
  Packer(bool isPrivate, int64_t limit) : private_(isPrivate), limit_(limit) {}

  void Close() {
    if (!open_.entries.empty()) closed_.push_back(std::move(open_));
    open_ = PlannedPackage{};
  }

  // The adding rule: the entry goes into the open package, or into a new
  // one when the open package has no room for it. `cost` is the entry's
  // EntryCost, computed once.
  Status Add(PlannedEntry entry, const PlannedPackage::Sums& cost) {
    PlannedPackage::Sums sums = Plus(open_, cost);
    if (!Fits(sums, private_, limit_) || static_cast<int64_t>(open_.entries.size()) >= kMaxContentMembers ||
        !MetadataFits(sums.metadataBytes)) {
      Close();
      sums = cost;
      if (!Fits(sums, private_, limit_) || !MetadataFits(sums.metadataBytes)) {
        return Fail(Error("Metadáta položky sa nezmestia do balíka"));
      }
    }
    open_.entries.push_back(std::move(entry));
    open_.tarBytes = sums.tarBytes;
    open_.metadataBytes = sums.metadataBytes;
    return Ok();
  }

  // Whether a package holding only an entry of this cost fits.
  bool FitsAlone(const PlannedPackage::Sums& cost) const { return Fits(cost, private_, limit_); }

  std::vector<PlannedPackage> Take() { return std::move(closed_); }

 private:
  bool private_;
  int64_t limit_;
  PlannedPackage open_;
  std::vector<PlannedPackage> closed_;
};

// The largest part size whose package, holding that part alone with
// worst-case metadata, fits the limit (at least 1).
Result<int64_t> PartSize(const SourceItem& item, int64_t source, const std::string& fileId, bool isPrivate,
                         int64_t limit) {
  int64_t low = 1, high = limit;
  while (low < high) {
    const int64_t mid = (low + high + 1) / 2;
    ContentEntry worst = ChunkEntry(item, fileId, mid, kWorstOffset, kWorstPart, kWorstPart);
    PlannedPackage::Sums sums = VL_TRY(EntryCost(MakePlannedEntry(source, item.info, std::move(worst))));
    if (Fits(sums, isPrivate, limit)) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

// Cuts item `index` into parts, each alone in its package.
Status SplitFile(Packer& packer, const SourceItem& item, int64_t index, bool isPrivate, int64_t limit) {
  packer.Close();
  const std::string fileId = ChunkFileId(index + 1);
  const int64_t size = item.info.size;
  int64_t part = VL_TRY(PartSize(item, index, fileId, isPrivate, limit));
  // A part is at least one byte and a split file has at least two parts.
  // A file whose whole entry does not fit while a part of its size would
  // (its own name needs a pax header, a part's name never does) is cut in
  // two halves instead of becoming a single part the reader refuses; an
  // empty file cannot be cut at all.
  if (size < 2) return Fail(Error("Metadáta položky sa nezmestia do balíka"));
  if (part >= size) part = CeilDiv(size, 2);
  const int64_t parts = CeilDiv(size, part);
  if (parts > kMaxChunkParts) return Fail(Error("Príliš veľa častí súboru"));
  int64_t offset = 0;
  for (int64_t k = 1; offset < size; ++k) {
    const int64_t n = std::min(part, size - offset);
    PlannedEntry entry = MakePlannedEntry(index, item.info, ChunkEntry(item, fileId, n, offset, k, parts));
    const PlannedPackage::Sums cost = VL_TRY(EntryCost(entry));
    VL_TRY(packer.Add(std::move(entry), cost));
    packer.Close();
    offset += n;
  }
  return Ok();
}

}  // namespace

int64_t EstimatePackageSize(int64_t tarBytes, int64_t metadataBytes, bool isPrivate) {
  const int64_t x = tarBytes + TarPaddedSize(metadataBytes + kManifestFieldsReserve);
  const int64_t standard = x + kManifestHeaderAndEnd;
  if (!isPrivate) return standard;
  return standard + kAgeReserve + kAgeTagBytes * CeilDiv(standard, kAgeChunkBytes);
}

Result<PlannedPackage::Sums> PlannedPackage::With(const PlannedEntry& entry) const {
  return Plus(*this, VL_TRY(EntryCost(entry)));
}

Result<int64_t> PlannedPackage::ExactSingleSize(bool isPrivate) const {
  PackageManifest m;
  m.schema = std::string(kPackageSchema);
  m.formatVersion = kPackageFormatVersion;
  m.archiveId = std::string(32, '0');
  m.packageIndex = 1;
  m.packageCount = 1;
  m.encryption = std::string(isPrivate ? kEncryptionAgeScrypt : kEncryptionNone);
  const std::string bare = VL_TRY(EncodePackageManifest(m));
  int64_t json = static_cast<int64_t>(bare.size());
  if (!entries.empty()) json += metadataBytes - 1;
  const int64_t tar = PackageTarSize(tarBytes, json);
  return isPrivate ? PrivatePackageSize(tar) : tar;
}

ContentEntry SourceContentEntry(const SourceItem& item) {
  ContentEntry e;
  e.storedPath = item.name;
  e.path = item.name;
  if (item.info.IsDir()) {
    e.kind = std::string(kKindDirectory);
  } else {
    e.kind = std::string(kKindFile);
    e.sizeBytes = item.info.size;
    e.sha256 = kDigestPlaceholder;
  }
  return e;
}

PlannedEntry MakePlannedEntry(int64_t source, const SourceInfo& info, ContentEntry content) {
  PlannedEntry entry;
  const bool directory = content.kind == kKindDirectory;
  entry.header.name = content.storedPath;
  entry.header.directory = directory;
  entry.header.size = directory ? 0 : content.sizeBytes;
  // The seconds of a timespec are already the floor of the time, also
  // before 1970, since its nanoseconds are never negative.
  entry.header.mtime = info.mtimeSec;
  entry.content = std::move(content);
  entry.source = source;
  return entry;
}

Result<WholePackagePlan> WholePackage(const Context& ctx, const SourcePlan& sources, bool isPrivate,
                                      int64_t limit) {
  WholePackagePlan plan;
  PlannedPackage& pkg = plan.package;
  for (size_t i = 0; i < sources.items.size(); ++i) {
    VL_TRY(ctx.Err());
    const SourceItem& item = sources.items[i];
    ContentEntry content = SourceContentEntry(item);
    if (content.sizeBytes > limit) return plan;
    PlannedEntry entry = MakePlannedEntry(static_cast<int64_t>(i), item.info, std::move(content));
    const PlannedPackage::Sums sums = VL_TRY(pkg.With(entry));
    pkg.entries.push_back(std::move(entry));
    pkg.tarBytes = sums.tarBytes;
    pkg.metadataBytes = sums.metadataBytes;
    if (pkg.tarBytes > limit || !MetadataFits(pkg.metadataBytes) ||
        static_cast<int64_t>(pkg.entries.size()) > kMaxContentMembers) {
      return plan;
    }
  }
  plan.fits = VL_TRY(pkg.ExactSingleSize(isPrivate)) <= limit;
  return plan;
}

Result<std::vector<PlannedPackage>> PlanPackages(const Context& ctx, const SourcePlan& sources, bool isPrivate,
                                                 int64_t limit) {
  if (limit == 0) limit = kMaxPackageBytes;
  if (limit < kMinPackageLimit || limit > kMaxPackageBytes) return Fail(Error("Neplatný limit balíka"));

  WholePackagePlan whole = VL_TRY(WholePackage(ctx, sources, isPrivate, limit));
  if (whole.fits) {
    std::vector<PlannedPackage> one;
    one.push_back(std::move(whole.package));
    return one;
  }
  whole = WholePackagePlan{};

  Packer packer(isPrivate, limit);
  for (size_t i = 0; i < sources.items.size(); ++i) {
    VL_TRY(ctx.Err());
    const SourceItem& item = sources.items[i];
    const int64_t index = static_cast<int64_t>(i);
    PlannedEntry entry = MakePlannedEntry(index, item.info, SourceContentEntry(item));
    // A member larger than the limit never fits; its rounded size is not
    // even computed.
    const bool small = entry.content.sizeBytes <= limit;
    const PlannedPackage::Sums cost = small ? VL_TRY(EntryCost(entry)) : PlannedPackage::Sums{};
    if (small && packer.FitsAlone(cost)) {
      VL_TRY(packer.Add(std::move(entry), cost));
    } else if (item.info.IsDir()) {
      return Fail(Error("Názov priečinka sa nezmestí do balíka"));
    } else {
      VL_TRY(SplitFile(packer, item, index, isPrivate, limit));
    }
  }
  packer.Close();
  std::vector<PlannedPackage> packages = packer.Take();
  if (packages.empty() || static_cast<int64_t>(packages.size()) > kMaxPackageCount) {
    return Fail(Error("Prázdny alebo príliš rozsiahly plán archívu"));
  }
  return packages;
}

}  // namespace velloran
