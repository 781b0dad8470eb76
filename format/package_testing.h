// Test-only construction of packages: well-formed ones from a list of
// files, folders and split-file parts, and crafted ones with raw TAR members
// the package writer would never produce (links, devices, pax global
// headers, GNU long names, names outside the archive), members after the
// inner manifest, a missing manifest or bytes after the end marker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "format/age_stream.h"
#include "format/ids.h"
#include "format/job_manifest.h"
#include "format/package_format.h"
#include "format/tar_block.h"
#include "format/tar_testing.h"
#include "format/tar_writer.h"

namespace velloran::testing_support {

inline constexpr char kArchiveId[] = "0123456789abcdef0123456789abcdef";
// A low scrypt work factor keeps the tests fast; the reader accepts every
// work factor up to 20.
inline constexpr int kTestWorkFactor = 10;

// One member as the package TAR writer emits it, without the end marker.
inline std::string WriterMember(const TarHeader& header, std::string_view data) {
  testing_support::StringWriter sink;
  TarWriter tw(sink);
  if (!tw.WriteHeader(header) || !tw.Write(AsBytes(data)) || !tw.Close()) return {};
  return sink.out.substr(0, sink.out.size() - kTarEndMarkerSize);
}

// A raw ustar member: one header block with `typeflag`, then `data` padded
// to whole blocks. `size` defaults to the data's length. `gnu` writes the
// GNU magic instead of the POSIX one.
inline std::string RawMember(std::string_view name, char typeflag, std::string_view data = {},
                             std::string_view linkname = {}, std::optional<int64_t> size = std::nullopt,
                             bool gnu = false) {
  tarblock::Block b{};
  tarblock::PutText(b, tarblock::kName, name.substr(0, 100));
  tarblock::PutOctal(b, tarblock::kMode, typeflag == '5' ? 0700 : 0600);
  tarblock::PutOctal(b, tarblock::kUid, 0);
  tarblock::PutOctal(b, tarblock::kGid, 0);
  tarblock::PutOctal(b, tarblock::kSize, static_cast<uint64_t>(size.value_or(static_cast<int64_t>(data.size()))));
  tarblock::PutOctal(b, tarblock::kMtime, 1700000000);
  b[tarblock::kTypeflag.offset] = static_cast<uint8_t>(typeflag);
  if (!linkname.empty()) tarblock::PutText(b, tarblock::kLinkname, linkname.substr(0, 100));
  if (gnu) {
    tarblock::PutText(b, tarblock::kMagic, "ustar ");
    tarblock::PutText(b, tarblock::kVersion, std::string_view(" \0", 2));
  } else {
    tarblock::PutText(b, tarblock::kMagic, std::string_view("ustar\0", 6));
    tarblock::PutText(b, tarblock::kVersion, "00");
  }
  tarblock::PutChecksum(b);
  std::string out(reinterpret_cast<const char*>(b.data()), b.size());
  out += data;
  out.append(static_cast<size_t>(TarPaddedSize(static_cast<int64_t>(data.size())) -
                                 static_cast<int64_t>(data.size())),
             '\0');
  return out;
}

// A pax record "len key=value\n" with its self-including length.
inline std::string PaxRecord(std::string_view key, std::string_view value) {
  std::string body = " " + std::string(key) + "=" + std::string(value) + "\n";
  size_t len = body.size() + 1;
  while (std::to_string(len).size() + body.size() != len) ++len;
  return std::to_string(len) + body;
}

// Builds one package: content members with their manifest entries, or raw
// members without entries, then the inner manifest (unless dropped), any
// members placed after it, the end marker and `trailing`.
class PackageBuilder {
 public:
  explicit PackageBuilder(bool encrypted = false, int64_t index = 1, int64_t count = 1) {
    manifest.schema = std::string(kPackageSchema);
    manifest.formatVersion = kPackageFormatVersion;
    manifest.archiveId = kArchiveId;
    manifest.packageIndex = index;
    manifest.packageCount = count;
    manifest.encryption = std::string(encrypted ? kEncryptionAgeScrypt : kEncryptionNone);
  }

  PackageBuilder& File(const std::string& path, const std::string& data, int64_t mtime = 1700000000) {
    members.push_back(WriterMember(TarHeader{path, false, static_cast<int64_t>(data.size()), mtime}, data));
    ContentEntry e;
    e.kind = std::string(kKindFile);
    e.storedPath = path;
    e.path = path;
    e.sizeBytes = static_cast<int64_t>(data.size());
    e.sha256 = ShaBytes(data);
    manifest.entries.push_back(e);
    return *this;
  }

  PackageBuilder& Directory(const std::string& path) {
    members.push_back(WriterMember(TarHeader{path, true, 0, 1700000000}, ""));
    ContentEntry e;
    e.kind = std::string(kKindDirectory);
    e.storedPath = path;
    e.path = path;
    manifest.entries.push_back(e);
    return *this;
  }

  // Part `part` of `parts` of the file `whole` stored under `path`, cut
  // into parts of `partSize` bytes.
  PackageBuilder& Chunk(const std::string& path, const std::string& whole, int64_t part, int64_t parts,
                        int64_t partSize, int64_t sourcePosition = 7) {
    const int64_t offset = (part - 1) * partSize;
    std::string data = whole.substr(static_cast<size_t>(offset), static_cast<size_t>(partSize));
    ContentEntry e;
    e.kind = std::string(kKindChunk);
    e.fileId = ChunkFileId(sourcePosition);
    e.storedPath = ChunkStoredPath(e.fileId, part);
    e.path = path;
    e.sizeBytes = static_cast<int64_t>(data.size());
    e.sha256 = ShaBytes(data);
    e.offset = offset;
    e.part = part;
    e.parts = parts;
    e.fileSize = static_cast<int64_t>(whole.size());
    e.fileSha256 = ShaBytes(whole);
    members.push_back(WriterMember(TarHeader{e.storedPath, false, e.sizeBytes, 1700000000}, data));
    manifest.entries.push_back(e);
    return *this;
  }

  // A member without a manifest entry.
  PackageBuilder& Raw(std::string bytes) {
    members.push_back(std::move(bytes));
    return *this;
  }

  std::string ManifestJSON() const { return EncodePackageManifest(manifest).value(); }

  std::string Tar() const {
    std::string out;
    for (const std::string& m : members) out += m;
    if (withManifest) {
      std::string json = ManifestJSON();
      out += WriterMember(PackageManifestHeader(static_cast<int64_t>(json.size())), json);
    }
    for (const std::string& m : afterManifest) out += m;
    out.append(static_cast<size_t>(kTarEndMarkerSize), '\0');
    out += trailing;
    return out;
  }

  PackageManifest manifest;
  std::vector<std::string> members;
  std::vector<std::string> afterManifest;
  bool withManifest = true;
  std::string trailing;
};

// The age encryption of `plain` to `password`.
inline std::string Encrypt(const std::string& plain, std::string_view password, int workFactor = kTestWorkFactor) {
  testing_support::StringWriter sink;
  auto w = AgeEncryptWriter::Create(sink, password, workFactor);
  if (!w || !(*w)->Write(AsBytes(plain)) || !(*w)->Close()) return {};
  return sink.out;
}

// The job-manifest row that describes the package file `bytes`.
inline PackageInfo RowFor(int64_t index, const std::string& bytes, bool encrypted) {
  return PackageInfo{index, PackageFileName(index, encrypted), static_cast<int64_t>(bytes.size()), ShaBytes(bytes),
                     1};
}

// The inner manifest of package `index` of `count` with every field but
// the entries filled in, as the creation hands it to the package writer.
inline PackageManifest ManifestFor(int64_t index, int64_t count, bool encrypted) {
  PackageManifest m;
  m.schema = std::string(kPackageSchema);
  m.formatVersion = kPackageFormatVersion;
  m.archiveId = kArchiveId;
  m.packageIndex = index;
  m.packageCount = count;
  m.encryption = std::string(encrypted ? kEncryptionAgeScrypt : kEncryptionNone);
  return m;
}

// A valid job manifest for `rows`.
inline JobManifest JobFor(std::vector<PackageInfo> rows, bool encrypted) {
  JobManifest job;
  job.schema = std::string(kJobManifestSchema);
  job.format = std::string(kJobManifestFormat);
  job.formatVersion = kJobManifestFormatVersion;
  job.archiveId = kArchiveId;
  job.createdAt = "2026-03-01T14:05:09Z";
  job.encryption = std::string(encrypted ? kEncryptionAgeScrypt : kEncryptionNone);
  job.originalFileCount = 1;
  job.sourceBytes = 1;
  job.packageCount = static_cast<int64_t>(rows.size());
  job.packages = std::move(rows);
  job.discs.push_back(DiscInfo{1, "disk01", "dvd", 4'700'000'000, 67'108'864, std::string(kDiscStatePrepared)});
  job.integrity = std::string(kIntegrityVerified);
  return job;
}

// A valid job manifest of `packages` packages of 2,048 bytes each (the
// digest of no bytes stands for theirs).
inline JobManifest JobOfPackages(int64_t packages, bool encrypted) {
  std::vector<PackageInfo> rows;
  for (int64_t i = 1; i <= packages; ++i) {
    rows.push_back(PackageInfo{i, PackageFileName(i, encrypted), 2048,
                               "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 1});
  }
  return JobFor(std::move(rows), encrypted);
}

}  // namespace velloran::testing_support
