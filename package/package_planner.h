// The package planner: divides a scanned source plan into packages that each
// stay below the package limit, and prepares every member's content entry
// and TAR header so that the writer uses them unchanged.
//
// An archive that fits whole into one package (judged by its exact size) is
// never split. Otherwise items are packed next-fit in list order, and a file
// too large for a package of its own is cut into parts of the largest size
// that fits with worst-case metadata, each part alone in its package. The
// plan is deterministic: the same sources, mode and limit give the same
// packages, which a resumed job relies on when it keeps packages already
// written. Digests that are not known yet hold 64 "0" characters, so every
// JSON length computed from an entry is final.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "format/package_format.h"
#include "package/source_item.h"
#include "format/tar_header.h"

namespace velloran {

// The digest placeholder of an entry whose digest is computed later.
inline const std::string kDigestPlaceholder(64, '0');

// Estimates add this many bytes to an entry's metadata for the inner
// manifest's own fields.
inline constexpr int64_t kManifestFieldsReserve = 1024;

// One member of a planned package. A whole file or folder is only the
// index of its source item, from which its content entry and TAR header
// follow; only a part of a split file carries an entry of its own (its
// digests are filled in before it is written). So a plan of a million
// entries does not hold every stored name again besides the source plan.
struct PlannedEntry {
  int64_t source = 0;                  // 0-based index of the item in the source plan
  std::unique_ptr<ContentEntry> part;  // a part of a split file; null otherwise

  PlannedEntry() = default;
  PlannedEntry(int64_t source, std::unique_ptr<ContentEntry> part) : source(source), part(std::move(part)) {}
  PlannedEntry(const PlannedEntry& o)
      : source(o.source), part(o.part ? std::make_unique<ContentEntry>(*o.part) : nullptr) {}
  PlannedEntry& operator=(const PlannedEntry& o) {
    if (this != &o) *this = PlannedEntry(o);
    return *this;
  }
  PlannedEntry(PlannedEntry&&) noexcept = default;
  PlannedEntry& operator=(PlannedEntry&&) noexcept = default;

  // The entry as it will stand in the inner manifest (a whole file with
  // the digest placeholder); `sources` is the plan that was planned.
  ContentEntry Content(const SourcePlan& sources) const;
  // The member's header, written unchanged: the stored name, the data size
  // (0 for a folder) and the modification time in whole seconds.
  TarHeader Header(const SourcePlan& sources) const;
  // Whether `source` is an item of `sources`.
  bool In(const SourcePlan& sources) const {
    return source >= 0 && source < static_cast<int64_t>(sources.items.size());
  }
};

struct PlannedPackage {
  std::vector<PlannedEntry> entries;  // in member order
  int64_t tarBytes = 0;       // header costs plus 512-rounded data sizes
  int64_t metadataBytes = 0;  // compact JSON lengths of the entries, plus 1 each

  struct Sums {
    int64_t tarBytes = 0;
    int64_t metadataBytes = 0;
  };

  // The exact size of the package file this package gives when it is the
  // only package of its archive.
  Result<int64_t> ExactSingleSize(bool isPrivate) const;
};

// The size estimate of a package with these sums; never smaller than what
// the writer produces for it, whatever its number in the archive.
int64_t EstimatePackageSize(int64_t tarBytes, int64_t metadataBytes, bool isPrivate);

// The content entry of a source item as a folder or a whole file.
ContentEntry SourceContentEntry(const SourceItem& item);

struct WholePackagePlan {
  PlannedPackage package;  // complete only when `fits`
  bool fits = false;
};

// The one-package plan of all sources and whether its exact size fits. The
// entries are built only when it fits.
Result<WholePackagePlan> WholePackage(const Context& ctx, const SourcePlan& sources, bool isPrivate,
                                      int64_t limit);

// The packages of the archive, numbered from 1 in list order. A limit of 0
// means the default of 4,000,000,000 bytes.
Result<std::vector<PlannedPackage>> PlanPackages(const Context& ctx, const SourcePlan& sources, bool isPrivate,
                                                 int64_t limit);

// The exact size each package of PlanPackages would have as the only
// package of its archive (PlannedPackage::ExactSingleSize), in package
// order, found without building the packages' entries: a selection of a
// million entries is sized without holding a million planned entries.
Result<std::vector<int64_t>> PlannedPackageSizes(const Context& ctx, const SourcePlan& sources, bool isPrivate,
                                                 int64_t limit);

}  // namespace velloran
