// The on-disk form of one package: its file name, the records of its inner
// manifest (the last TAR member, listing every content member with its size
// and SHA-256), the stored names of split-file parts, the limits a reader
// enforces, and the exact size of a package file computed before it is
// written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "format/record.h"
#include "format/tar_header.h"

namespace velloran {

inline constexpr std::string_view kPackageSchema = "velloran.package.v2";
inline constexpr int kPackageFormatVersion = 2;
// The inner manifest, always the last member of the TAR stream.
inline constexpr std::string_view kPackageManifestName = ".velloran/package.json";
// Split-file parts live below this folder; nothing else of the reserved
// folder may be a content member.
inline constexpr std::string_view kChunkFolderPrefix = ".velloran/chunks/";

inline constexpr std::string_view kEncryptionNone = "none";
inline constexpr std::string_view kEncryptionAgeScrypt = "age-scrypt";

inline constexpr std::string_view kKindFile = "file";
inline constexpr std::string_view kKindDirectory = "directory";
inline constexpr std::string_view kKindChunk = "chunk";

// The default package limit and the largest package file and member a
// reader accepts.
inline constexpr int64_t kMaxPackageBytes = 4'000'000'000;
inline constexpr int64_t kMaxMemberBytes = 4'000'000'000;
// The inner manifest's JSON is between 1 byte and 64 MiB.
inline constexpr int64_t kMaxPackageManifestBytes = 67'108'864;
inline constexpr int64_t kMaxContentMembers = 1'000'000;
inline constexpr int64_t kMaxPackageCount = 999'999'999;
inline constexpr int64_t kMaxChunkParts = 999'999'999;

// One content member of a package as its inner manifest lists it. Keys
// marked kOmitEmpty are absent for files and folders and for the offset of
// a first part.
struct ContentEntry {
  std::string kind;        // "file", "directory" or "chunk"
  std::string storedPath;  // TAR member name
  std::string path;        // archived path (of the whole file for a chunk)
  int64_t sizeBytes = 0;   // member data size
  std::string sha256;      // digest of the member data; empty for a folder
  std::string fileId;      // chunk: "%016x" of the source position
  int64_t offset = 0;      // chunk: offset of this part in the whole file
  int64_t part = 0;        // chunk: 1-based part number
  int64_t parts = 0;       // chunk: number of parts of the whole file
  int64_t fileSize = 0;    // chunk: size of the whole file
  std::string fileSha256;  // chunk: digest of the whole file

  static constexpr auto kFields = std::tuple{
      Field("kind", &ContentEntry::kind),
      Field("stored_path", &ContentEntry::storedPath),
      Field("path", &ContentEntry::path),
      Field("size_bytes", &ContentEntry::sizeBytes),
      Field("sha256", &ContentEntry::sha256, kOmitEmpty),
      Field("file_id", &ContentEntry::fileId, kOmitEmpty),
      Field("offset", &ContentEntry::offset, kOmitEmpty),
      Field("part", &ContentEntry::part, kOmitEmpty),
      Field("parts", &ContentEntry::parts, kOmitEmpty),
      Field("file_size", &ContentEntry::fileSize, kOmitEmpty),
      Field("file_sha256", &ContentEntry::fileSha256, kOmitEmpty),
  };
  bool operator==(const ContentEntry&) const = default;
};

// The inner manifest ".velloran/package.json", written compactly.
struct PackageManifest {
  std::string schema;
  int64_t formatVersion = 0;
  std::string archiveId;
  int64_t packageIndex = 0;
  int64_t packageCount = 0;
  std::string encryption;
  std::vector<ContentEntry> entries;

  static constexpr auto kFields = std::tuple{
      Field("schema", &PackageManifest::schema),
      Field("format_version", &PackageManifest::formatVersion),
      Field("archive_id", &PackageManifest::archiveId),
      Field("package_index", &PackageManifest::packageIndex),
      Field("package_count", &PackageManifest::packageCount),
      Field("encryption", &PackageManifest::encryption),
      Field("entries", &PackageManifest::entries),
  };
  bool operator==(const PackageManifest&) const = default;
};

// "archive-%09d" with ".tar.age" when encrypted, ".tar" otherwise.
std::string PackageFileName(int64_t index, bool encrypted);

// "%016x" of the 1-based position of a source item: the file_id of all
// parts of one split file.
std::string ChunkFileId(int64_t sourcePosition);

// ".velloran/chunks/<fileId>/%09d.part".
std::string ChunkStoredPath(std::string_view fileId, int64_t part);

// The compact JSON of the inner manifest, exactly the member's data.
Result<std::string> EncodePackageManifest(const PackageManifest& manifest);

// The same JSON made one entry at a time, so that a package of a million
// members is written without holding its entries as records besides their
// text: Start with every field but the entries, Add each entry in order,
// then Finish gives exactly what EncodePackageManifest gives for the
// manifest with those entries.
class PackageManifestJson {
 public:
  // `head` holds no entries; `reserve` is the expected length of the text.
  static Result<PackageManifestJson> Start(const PackageManifest& head, size_t reserve);
  Status Add(const ContentEntry& entry);
  std::string Finish() &&;

 private:
  std::string text_;  // everything up to the entries' closing bracket
  bool first_ = true;
};

// The TAR header of the inner manifest member for JSON of `jsonSize` bytes.
TarHeader PackageManifestHeader(int64_t jsonSize);

// What one member occupies in the TAR stream: its header cost (with any pax
// extended header) and its data rounded up to whole blocks.
Result<int64_t> TarMemberCost(const TarHeader& header);

// The TAR size of a package from the summed costs of its content members
// and the size of its manifest JSON: plus the manifest's header and padded
// data, plus the end-of-archive marker.
int64_t PackageTarSize(int64_t contentMembersCost, int64_t manifestJsonSize);

// The size of a PRIVATE package file holding a TAR stream of `tarSize`
// bytes: the 150-byte scrypt header, the 16-byte nonce and a 16-byte tag
// for every started 64 KiB chunk, at least one.
int64_t PrivatePackageSize(int64_t tarSize);

}  // namespace velloran
