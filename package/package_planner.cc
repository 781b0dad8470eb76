// The package planner: whole-package test, next-fit packing, the part size
// of split files and the size estimates.
#include "package/package_planner.h"

#include <algorithm>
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

// The header of a member with this content entry and modification time.
TarHeader HeaderOf(const ContentEntry& content, int64_t mtime) {
  const bool directory = content.kind == kKindDirectory;
  return TarHeader{content.storedPath, directory, directory ? 0 : content.sizeBytes, mtime};
}

// What one entry adds to the two sums of its package; `mtime` is the
// modification time of its source in whole seconds.
Result<PlannedPackage::Sums> EntryCost(const ContentEntry& content, int64_t mtime) {
  const int64_t cost = VL_TRY(TarMemberCost(HeaderOf(content, mtime)));
  const std::string json = VL_TRY(EncodeJSON(content, false));
  return PlannedPackage::Sums{cost, static_cast<int64_t>(json.size()) + 1};
}

// The compact JSON length of SourceContentEntry(item) without writing it:
// the length of the same entry with empty names and a size of 0, written
// once, and what the two names and the size add to it.
Result<int64_t> WholeEntryJsonSize(const SourceItem& item) {
  static const auto bareSize = [](bool directory) {
    SourceItem bare;
    bare.info.mode = directory ? kModeDir : 0;
    return static_cast<int64_t>(EncodeJSON(SourceContentEntry(bare), false).value().size());
  };
  static const int64_t kBareFile = bareSize(false);
  static const int64_t kBareDirectory = bareSize(true);
  const int64_t name = static_cast<int64_t>(VL_TRY(JSONStringSize(item.name)));
  if (item.info.IsDir()) return kBareDirectory + 2 * (name - 2);
  return kBareFile + 2 * (name - 2) + static_cast<int64_t>(std::to_string(item.info.size).size()) - 1;
}

// What a whole file or folder adds to the two sums of its package.
Result<PlannedPackage::Sums> WholeCost(const SourceItem& item) {
  const bool directory = item.info.IsDir();
  const int64_t cost =
      VL_TRY(TarMemberCost(TarHeader{item.name, directory, directory ? 0 : item.info.size, item.info.mtimeSec}));
  return PlannedPackage::Sums{cost, VL_TRY(WholeEntryJsonSize(item)) + 1};
}

PlannedPackage::Sums Plus(const PlannedPackage::Sums& a, const PlannedPackage::Sums& b) {
  return {a.tarBytes + b.tarBytes, a.metadataBytes + b.metadataBytes};
}

bool Fits(const PlannedPackage::Sums& sums, bool isPrivate, int64_t limit) {
  return EstimatePackageSize(sums.tarBytes, sums.metadataBytes, isPrivate) <= limit;
}

// The exact size of a package that is the only one of its archive, from its
// sums and its number of entries.
Result<int64_t> ExactSingleSizeOf(const PlannedPackage::Sums& sums, size_t count, bool isPrivate) {
  PackageManifest m;
  m.schema = std::string(kPackageSchema);
  m.formatVersion = kPackageFormatVersion;
  m.archiveId = std::string(32, '0');
  m.packageIndex = 1;
  m.packageCount = 1;
  m.encryption = std::string(isPrivate ? kEncryptionAgeScrypt : kEncryptionNone);
  const std::string bare = VL_TRY(EncodePackageManifest(m));
  int64_t json = static_cast<int64_t>(bare.size());
  if (count > 0) json += sums.metadataBytes - 1;
  const int64_t tar = PackageTarSize(sums.tarBytes, json);
  return isPrivate ? PrivatePackageSize(tar) : tar;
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

// The sums of one package of the plan and its number of entries.
struct PackageShape {
  PlannedPackage::Sums sums;
  size_t count = 0;
};

// The incremental walk decides where packages end by their sums alone; the
// entries are built afterwards into vectors of exactly the right size, so
// that no package ever holds spare capacity or is copied while it grows.
class ShapePacker {
 public:
  ShapePacker(bool isPrivate, int64_t limit) : private_(isPrivate), limit_(limit) {}

  void Close() {
    if (open_.count > 0) shapes_.push_back(open_);
    open_ = PackageShape{};
  }

  // The adding rule: the entry goes into the open package, or into a new
  // one when the open package has no room for it.
  Status Add(const PlannedPackage::Sums& cost) {
    PlannedPackage::Sums sums = Plus(open_.sums, cost);
    if (!Fits(sums, private_, limit_) || static_cast<int64_t>(open_.count) >= kMaxContentMembers ||
        !MetadataFits(sums.metadataBytes)) {
      Close();
      sums = cost;
      if (!Fits(sums, private_, limit_) || !MetadataFits(sums.metadataBytes)) {
        return Fail(Error("Metadáta položky sa nezmestia do balíka"));
      }
    }
    open_.sums = sums;
    ++open_.count;
    return Ok();
  }

  // Whether a package holding only an entry of this cost fits.
  bool FitsAlone(const PlannedPackage::Sums& cost) const { return Fits(cost, private_, limit_); }

  std::vector<PackageShape> Take() { return std::move(shapes_); }

 private:
  bool private_;
  int64_t limit_;
  PackageShape open_;
  std::vector<PackageShape> shapes_;
};

// Fills the packages of `shapes` in order with the entries handed to Append.
class PackageFiller {
 public:
  explicit PackageFiller(std::vector<PackageShape> shapes) : shapes_(std::move(shapes)) {
    packages_.reserve(shapes_.size());
  }

  void Append(PlannedEntry entry) {
    if (packages_.empty() || packages_.back().entries.size() == shapes_[packages_.size() - 1].count) {
      const PackageShape& shape = shapes_[packages_.size()];
      PlannedPackage& next = packages_.emplace_back();
      next.entries.reserve(shape.count);
      next.tarBytes = shape.sums.tarBytes;
      next.metadataBytes = shape.sums.metadataBytes;
    }
    packages_.back().entries.push_back(std::move(entry));
  }

  std::vector<PlannedPackage> Take() { return std::move(packages_); }

 private:
  std::vector<PackageShape> shapes_;
  std::vector<PlannedPackage> packages_;
};

// The largest part size whose package, holding that part alone with
// worst-case metadata, fits the limit (at least 1).
Result<int64_t> PartSize(const SourceItem& item, const std::string& fileId, bool isPrivate, int64_t limit) {
  int64_t low = 1, high = limit;
  while (low < high) {
    const int64_t mid = (low + high + 1) / 2;
    const ContentEntry worst = ChunkEntry(item, fileId, mid, kWorstOffset, kWorstPart, kWorstPart);
    PlannedPackage::Sums sums = VL_TRY(EntryCost(worst, item.info.mtimeSec));
    if (Fits(sums, isPrivate, limit)) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

// The size of every part of a split file but the last.
Result<int64_t> SplitPartSize(const SourceItem& item, int64_t index, bool isPrivate, int64_t limit) {
  const int64_t size = item.info.size;
  int64_t part = VL_TRY(PartSize(item, ChunkFileId(index + 1), isPrivate, limit));
  // A part is at least one byte and a split file has at least two parts.
  // A file whose whole entry does not fit while a part of its size would
  // (its own name needs a pax header, a part's name never does) is cut in
  // two halves instead of becoming a single part the reader refuses; an
  // empty file cannot be cut at all.
  if (size < 2) return Fail(Error("Metadáta položky sa nezmestia do balíka"));
  if (part >= size) part = CeilDiv(size, 2);
  if (CeilDiv(size, part) > kMaxChunkParts) return Fail(Error("Príliš veľa častí súboru"));
  return part;
}

// Calls `visit` with the planned entry of every part of item `index`, cut
// into parts of `part` bytes; stops at the first error.
template <typename Visit>
Status ForEachPart(const SourceItem& item, int64_t index, int64_t part, Visit&& visit) {
  const std::string fileId = ChunkFileId(index + 1);
  const int64_t size = item.info.size;
  const int64_t parts = CeilDiv(size, part);
  int64_t offset = 0;
  for (int64_t k = 1; offset < size; ++k) {
    const int64_t n = std::min(part, size - offset);
    VL_TRY(visit(PlannedEntry(index, std::make_unique<ContentEntry>(ChunkEntry(item, fileId, n, offset, k, parts)))));
    offset += n;
  }
  return Ok();
}

// The whole-package walk over the items: whether the archive fits into one
// package, with its sums. The cost of every item it looks at is kept in
// `costs`, so that the incremental walk does not compute it again.
struct WholeSums {
  bool fits = false;
  PlannedPackage::Sums sums;
};

Result<WholeSums> WholeWalk(const Context& ctx, const SourcePlan& sources, bool isPrivate, int64_t limit,
                            std::vector<PlannedPackage::Sums>& costs) {
  WholeSums whole;
  costs.clear();
  costs.reserve(sources.items.size());
  for (size_t i = 0; i < sources.items.size(); ++i) {
    VL_TRY(ctx.Err());
    const SourceItem& item = sources.items[i];
    if (!item.info.IsDir() && item.info.size > limit) return whole;
    const PlannedPackage::Sums cost = VL_TRY(WholeCost(item));
    costs.push_back(cost);
    whole.sums = Plus(whole.sums, cost);
    if (whole.sums.tarBytes > limit || !MetadataFits(whole.sums.metadataBytes) ||
        static_cast<int64_t>(costs.size()) > kMaxContentMembers) {
      return whole;
    }
  }
  whole.fits = VL_TRY(ExactSingleSizeOf(whole.sums, sources.items.size(), isPrivate)) <= limit;
  return whole;
}

// The package of every item of `sources` in order.
PlannedPackage AllInOne(const SourcePlan& sources, const PlannedPackage::Sums& sums) {
  PlannedPackage pkg;
  pkg.entries.reserve(sources.items.size());
  for (size_t i = 0; i < sources.items.size(); ++i) pkg.entries.emplace_back(static_cast<int64_t>(i), nullptr);
  pkg.tarBytes = sums.tarBytes;
  pkg.metadataBytes = sums.metadataBytes;
  return pkg;
}

}  // namespace

int64_t EstimatePackageSize(int64_t tarBytes, int64_t metadataBytes, bool isPrivate) {
  const int64_t x = tarBytes + TarPaddedSize(metadataBytes + kManifestFieldsReserve);
  const int64_t standard = x + kManifestHeaderAndEnd;
  if (!isPrivate) return standard;
  return standard + kAgeReserve + kAgeTagBytes * CeilDiv(standard, kAgeChunkBytes);
}

Result<int64_t> PlannedPackage::ExactSingleSize(bool isPrivate) const {
  return ExactSingleSizeOf(Sums{tarBytes, metadataBytes}, entries.size(), isPrivate);
}

ContentEntry PlannedEntry::Content(const SourcePlan& sources) const {
  if (part) return *part;
  return SourceContentEntry(sources.items[static_cast<size_t>(source)]);
}

TarHeader PlannedEntry::Header(const SourcePlan& sources) const {
  // The seconds of a timespec are already the floor of the time, also
  // before 1970, since its nanoseconds are never negative.
  const SourceItem& item = sources.items[static_cast<size_t>(source)];
  const int64_t mtime = item.info.mtimeSec;
  if (part) return HeaderOf(*part, mtime);
  return TarHeader{item.name, item.info.IsDir(), item.info.IsDir() ? 0 : item.info.size, mtime};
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

Result<WholePackagePlan> WholePackage(const Context& ctx, const SourcePlan& sources, bool isPrivate,
                                      int64_t limit) {
  std::vector<PlannedPackage::Sums> costs;
  const WholeSums whole = VL_TRY(WholeWalk(ctx, sources, isPrivate, limit, costs));
  WholePackagePlan plan;
  plan.fits = whole.fits;
  if (whole.fits) plan.package = AllInOne(sources, whole.sums);
  return plan;
}

namespace {

// Where the packages of a plan end, decided by the sums alone, with the
// part size of every split file.
struct PlanShapes {
  bool whole = false;  // one package of every item
  std::vector<PackageShape> shapes;
  std::vector<std::pair<size_t, int64_t>> splits;  // item index and part size
};

Result<PlanShapes> ShapesOf(const Context& ctx, const SourcePlan& sources, bool isPrivate, int64_t limit) {
  if (limit == 0) limit = kMaxPackageBytes;
  if (limit < kMinPackageLimit || limit > kMaxPackageBytes) return Fail(Error("Neplatný limit balíka"));

  PlanShapes plan;
  std::vector<PlannedPackage::Sums> costs;
  const WholeSums whole = VL_TRY(WholeWalk(ctx, sources, isPrivate, limit, costs));
  if (whole.fits) {
    plan.whole = true;
    plan.shapes.push_back(PackageShape{whole.sums, sources.items.size()});
    return plan;
  }

  ShapePacker packer(isPrivate, limit);
  for (size_t i = 0; i < sources.items.size(); ++i) {
    VL_TRY(ctx.Err());
    const SourceItem& item = sources.items[i];
    const int64_t index = static_cast<int64_t>(i);
    // A member larger than the limit never fits; its rounded size is not
    // even computed.
    const bool small = item.info.IsDir() || item.info.size <= limit;
    PlannedPackage::Sums cost;
    if (small) {
      cost = i < costs.size() ? costs[i] : VL_TRY(WholeCost(item));
    }
    if (small && packer.FitsAlone(cost)) {
      VL_TRY(packer.Add(cost));
    } else if (item.info.IsDir()) {
      return Fail(Error("Názov priečinka sa nezmestí do balíka"));
    } else {
      packer.Close();
      const int64_t part = VL_TRY(SplitPartSize(item, index, isPrivate, limit));
      VL_TRY(ForEachPart(item, index, part, [&](const PlannedEntry& entry) -> Status {
        VL_TRY(packer.Add(VL_TRY(EntryCost(*entry.part, item.info.mtimeSec))));
        packer.Close();
        return Ok();
      }));
      plan.splits.emplace_back(i, part);
    }
  }
  packer.Close();
  plan.shapes = packer.Take();
  if (plan.shapes.empty() || static_cast<int64_t>(plan.shapes.size()) > kMaxPackageCount) {
    return Fail(Error("Prázdny alebo príliš rozsiahly plán archívu"));
  }
  return plan;
}

}  // namespace

Result<std::vector<PlannedPackage>> PlanPackages(const Context& ctx, const SourcePlan& sources, bool isPrivate,
                                                 int64_t limit) {
  // First the package boundaries from the sums alone, with the part size of
  // every split file...
  PlanShapes plan = VL_TRY(ShapesOf(ctx, sources, isPrivate, limit));
  if (plan.whole) {
    std::vector<PlannedPackage> one;
    one.push_back(AllInOne(sources, plan.shapes.front().sums));
    return one;
  }
  const std::vector<std::pair<size_t, int64_t>> splits = std::move(plan.splits);

  // ...then the entries, in the same order, into packages of known size.
  PackageFiller filler(std::move(plan.shapes));
  auto split = splits.begin();
  for (size_t i = 0; i < sources.items.size(); ++i) {
    const SourceItem& item = sources.items[i];
    const int64_t index = static_cast<int64_t>(i);
    if (split != splits.end() && split->first == i) {
      VL_TRY(ForEachPart(item, index, split->second, [&](PlannedEntry entry) -> Status {
        filler.Append(std::move(entry));
        return Ok();
      }));
      ++split;
    } else {
      filler.Append(PlannedEntry(index, nullptr));
    }
  }
  return filler.Take();
}

Result<std::vector<int64_t>> PlannedPackageSizes(const Context& ctx, const SourcePlan& sources, bool isPrivate,
                                                 int64_t limit) {
  const PlanShapes plan = VL_TRY(ShapesOf(ctx, sources, isPrivate, limit));
  std::vector<int64_t> sizes;
  sizes.reserve(plan.shapes.size());
  for (const PackageShape& shape : plan.shapes) {
    sizes.push_back(VL_TRY(ExactSingleSizeOf(shape.sums, shape.count, isPrivate)));
  }
  return sizes;
}

}  // namespace velloran
