// The job manifest "manifest.json": the root of trust of one finished
// archive. It names the archive, its mode and counts, lists every package
// with its size and SHA-256 and the disc it was assigned to, and describes
// the discs of one set. Finding it from whatever location the operator
// chose, loading it strictly and validating it whole live here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "format/record.h"

namespace velloran {

inline constexpr std::string_view kJobManifestSchema = "velloran.job.v2";
inline constexpr std::string_view kJobManifestFormat = "VELLORAN";
inline constexpr int kJobManifestFormatVersion = 2;
inline constexpr std::string_view kJobManifestFileName = "manifest.json";
inline constexpr std::string_view kIntegrityVerified = "verified";
inline constexpr std::string_view kDiscStatePrepared = "prepared";
// The bounded read of a manifest file.
inline constexpr int64_t kMaxJobManifestBytes = 67'108'864;

inline constexpr int64_t kMaxJobPackageRows = 8192;
inline constexpr int64_t kMaxJobDiscRows = 64;
inline constexpr int64_t kMinPackageFileBytes = 1024;

// A medium without a capacity limit (a folder copy); readers accept it, the
// creation job never writes it.
inline constexpr std::string_view kMediumFolder = "folder";

// A medium kind as the creation job writes it: its usable capacity and the
// space kept free on each disc.
struct MediumKind {
  std::string_view name;
  int64_t capacityBytes;
  int64_t reserveBytes;
};
inline constexpr MediumKind kMediumKinds[] = {
    {"dvd", 4'700'000'000, 67'108'864},
    {"bd25", 25'000'000'000, 250'000'000},
    {"bd100", 100'000'000'000, 1'000'000'000},
};
// The kind named `name`, or nullptr ("folder" is not one of them).
const MediumKind* FindMediumKind(std::string_view name);

// One package row.
struct PackageInfo {
  int64_t index = 0;       // 1-based package number
  std::string name;        // "archive-%09d.tar" or ".tar.age"
  int64_t sizeBytes = 0;   // size of the package file
  std::string sha256;      // digest of the package file as stored
  int64_t disc = 0;        // 1-based disc that holds it

  static constexpr auto kFields = std::tuple{
      Field("index", &PackageInfo::index),
      Field("name", &PackageInfo::name),
      Field("size_bytes", &PackageInfo::sizeBytes),
      Field("sha256", &PackageInfo::sha256),
      Field("disc", &PackageInfo::disc),
  };
  bool operator==(const PackageInfo&) const = default;
};

// One disc row of one set.
struct DiscInfo {
  int64_t index = 0;          // 1-based disc number
  std::string label;          // "disk%02d"
  std::string medium;         // "dvd", "bd25", "bd100" or "folder"
  int64_t capacityBytes = 0;  // 0: no limit
  int64_t reserveBytes = 0;
  std::string state;          // "prepared"

  static constexpr auto kFields = std::tuple{
      Field("index", &DiscInfo::index),
      Field("label", &DiscInfo::label),
      Field("medium", &DiscInfo::medium),
      Field("capacity_bytes", &DiscInfo::capacityBytes),
      Field("reserve_bytes", &DiscInfo::reserveBytes),
      Field("state", &DiscInfo::state),
  };
  bool operator==(const DiscInfo&) const = default;
};

struct JobManifest {
  std::string schema;
  std::string format;
  int64_t formatVersion = 0;
  std::string archiveId;
  std::string archiveName;  // optional; the creation job leaves it out
  std::string createdAt;    // RFC 3339
  std::string encryption;   // "none" or "age-scrypt"
  int64_t originalFileCount = 0;
  int64_t sourceBytes = 0;
  int64_t packageCount = 0;
  std::vector<PackageInfo> packages;
  std::vector<DiscInfo> discs;
  std::string integrity;    // "verified"

  static constexpr auto kFields = std::tuple{
      Field("schema", &JobManifest::schema),
      Field("format", &JobManifest::format),
      Field("format_version", &JobManifest::formatVersion),
      Field("archive_id", &JobManifest::archiveId),
      Field("archive_name", &JobManifest::archiveName, kOmitEmpty),
      Field("created_at", &JobManifest::createdAt),
      Field("encryption", &JobManifest::encryption),
      Field("original_file_count", &JobManifest::originalFileCount),
      Field("source_bytes", &JobManifest::sourceBytes),
      Field("package_count", &JobManifest::packageCount),
      Field("packages", &JobManifest::packages),
      Field("discs", &JobManifest::discs),
      Field("integrity", &JobManifest::integrity),
  };
  bool operator==(const JobManifest&) const = default;
};

// "disk%02d" of a disc number.
std::string DiscLabel(int64_t index);

// The strict decoding of the bytes of a manifest file followed by
// ValidateJob; the first failure.
Result<JobManifest> DecodeJob(std::string_view data);

// A manifest read from disk with the folder that holds it.
struct LoadedJob {
  std::string folder;  // the folder that holds the manifest file
  JobManifest manifest;
};

// Ok when the manifest is acceptable, else the first failure found.
Status ValidateJob(const JobManifest& manifest);

}  // namespace velloran
