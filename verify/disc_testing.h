// Test-only construction of a prepared archive: an output folder with the
// disc folders of every set (packages under ARCHIV, a small recovery
// distribution, README.txt, manifest.json, medium.json, SHA256SUMS.txt), the
// top-level manifest.json and README.txt and, unless asked otherwise, the
// pre-write reference, all made with the program's own operations so that
// the folders are exactly what a creation job leaves behind. The packages
// are filler bytes: the checks of prepared discs compare sizes and digests
// only. Used by the tests of the reference and of the disc check.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "package/creation_options.h"
#include "format/ids.h"
#include "format/job_manifest.h"
#include "package/metadata_io.h"
#include "format/package_format.h"
#include "package/verified_copy.h"
#include "verify/medium_identity.h"
#include "verify/prewrite_reference.h"

namespace velloran::testing_support {

// The archive of prepared discs (the packages of format/package_testing.h
// belong to another).
inline constexpr char kDiscArchiveId[] = "3f9a0c1e0123456789abcdef01234567";
inline constexpr char kReferenceId[] = "fedcba9876543210fedcba9876543210";
inline constexpr char kReadme[] = "VELLORAN — UCHOVAJTE TO PODSTATNÉ\ntestovací README\n";

struct ArchiveSpec {
  // The disc of each package, in package order (consecutive, from 1).
  std::vector<int64_t> packageDiscs = {1, 1, 2};
  int64_t sets = 1;
  std::string medium = "dvd";
  bool encrypted = false;
  std::string archiveName;  // left out of the manifest when empty
  std::string productLabel;
  std::string productCode;
  // The recovery distribution copied onto every disc: name -> content.
  std::map<std::string, std::string> programs = {
      {"PROGRAM/VELLORAN-Windows.exe", "MZ windows program"},
      {"PROGRAM/VELLORAN-Linux.run", "#!/bin/sh\necho linux program\n"},
      {"TOOLS/age-linux", "age tool"},
      {"LICENSES/age.txt", "licence text\n"},
  };
  // Writes the pre-write reference at the end.
  bool finish = true;
  // The size of the filler bytes of each package, in package order (the
  // smallest size for a package not listed).
  std::vector<int64_t> packageSizes;
  // Run on each disc folder once everything but its checksum list is in
  // place (to add what a creation adds there, such as repair data).
  std::function<void(const std::string& disc)> beforeChecksums;
};

struct PreparedArchive {
  std::string output;  // the output folder
  JobManifest manifest;
  std::string referenceId;
  CreationOptions options;
};

// Deterministic filler bytes of package `index`: at least the smallest
// package size, different for every index.
inline std::string PackageBytes(int64_t index, int64_t size = 0) {
  std::string data(static_cast<size_t>(size > 0 ? size : kMinPackageFileBytes + 37 * index), '\0');
  uint32_t x = static_cast<uint32_t>(index) * 2654435761u + 1u;
  for (char& c : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return data;
}

// The job manifest of `spec` with its packages' sizes and digests.
inline JobManifest MakeManifest(const ArchiveSpec& spec) {
  JobManifest m;
  m.schema = kJobManifestSchema;
  m.format = kJobManifestFormat;
  m.formatVersion = kJobManifestFormatVersion;
  m.archiveId = kDiscArchiveId;
  m.archiveName = spec.archiveName;
  m.createdAt = "2026-03-01T14:05:09Z";
  m.encryption = spec.encrypted ? kEncryptionAgeScrypt : kEncryptionNone;
  m.originalFileCount = static_cast<int64_t>(spec.packageDiscs.size()) * 2;
  m.integrity = kIntegrityVerified;
  int64_t discs = 0;
  for (size_t i = 0; i < spec.packageDiscs.size(); ++i) {
    const int64_t index = static_cast<int64_t>(i) + 1;
    std::string bytes = PackageBytes(index, i < spec.packageSizes.size() ? spec.packageSizes[i] : 0);
    m.packages.push_back(PackageInfo{index, PackageFileName(index, spec.encrypted),
                                     static_cast<int64_t>(bytes.size()), ShaBytes(bytes), spec.packageDiscs[i]});
    m.sourceBytes += static_cast<int64_t>(bytes.size());
    discs = std::max(discs, spec.packageDiscs[i]);
  }
  m.packageCount = static_cast<int64_t>(m.packages.size());
  const MediumKind* kind = FindMediumKind(spec.medium);
  for (int64_t d = 1; d <= discs; ++d) {
    m.discs.push_back(DiscInfo{d, DiscLabel(d), spec.medium, kind ? kind->capacityBytes : 0,
                               kind ? kind->reserveBytes : 0, std::string(kDiscStatePrepared)});
  }
  return m;
}

// Builds the output folder `root`/out as a creation job leaves it (the
// distribution sources go to `root`/dist). `root` must exist.
inline Result<PreparedArchive> PrepareArchive(const std::string& root, const ArchiveSpec& spec = {}) {
  const Context ctx = Context::Background();
  PreparedArchive a;
  a.output = root + "/out";
  a.manifest = MakeManifest(spec);
  a.referenceId = kReferenceId;
  a.options.medium = spec.medium;
  a.options.sets = spec.sets;
  a.options.productLabel = spec.productLabel;
  a.options.productCode = spec.productCode;

  const std::string dist = root + "/dist";
  auto mkdir = [](const std::string& path) -> Status {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Fail(PathErrorFromErrno("mkdir", path));
    return Ok();
  };
  // Creates every folder of `rel` below `base`.
  auto mkdirs = [&](const std::string& base, const std::string& rel) -> Status {
    for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
      VL_TRY(mkdir(base + "/" + rel.substr(0, slash)));
    }
    return Ok();
  };
  VL_TRY(mkdir(a.output));
  VL_TRY(mkdir(dist));
  for (const auto& [name, content] : spec.programs) {
    VL_TRY(mkdirs(dist, name));
    VL_TRY(WriteSynced(dist + "/" + name, content, 0600));
  }

  for (const DiscInfo& row : a.manifest.discs) {
    const std::string disc = a.output + "/" + row.label;
    VL_TRY(mkdir(disc));
    VL_TRY(mkdir(disc + "/ARCHIV"));
    for (const PackageInfo& p : a.manifest.packages) {
      if (p.disc != row.index) continue;
      const size_t i = static_cast<size_t>(p.index - 1);
      const int64_t size = i < spec.packageSizes.size() ? spec.packageSizes[i] : 0;
      VL_TRY(WriteSynced(disc + "/ARCHIV/" + p.name, PackageBytes(p.index, size), 0600));
    }
    for (const auto& [name, content] : spec.programs) {
      VL_TRY(mkdirs(disc, name));
      VL_TRY(CopyVerified(ctx, dist + "/" + name, disc + "/" + name, DiscFileMode(name)));
    }
    VL_TRY(WriteSynced(disc + "/README.txt", kReadme, 0600));
    VL_TRY(SaveJSON(disc + "/manifest.json", a.manifest));
    MediumIdentity id = VL_TRY(NewMediumIdentity(a.manifest, a.referenceId, 1, row.index, a.options));
    VL_TRY(SaveJSON(disc + "/medium.json", id));
    if (spec.beforeChecksums) spec.beforeChecksums(disc);
    VL_TRY(ChecksumDirectory(ctx, disc));
  }
  VL_TRY(SaveJSON(a.output + "/manifest.json", a.manifest));
  VL_TRY(WriteSynced(a.output + "/README.txt", kReadme, 0600));
  if (spec.finish) {
    VL_TRY(FinishPrewriteReference(ctx, a.output, a.manifest, a.referenceId, {}, a.options));
  }
  return a;
}

}  // namespace velloran::testing_support
