// Names, sizes and the manifest encoding of the package format.
#include "format/package_format.h"

#include <algorithm>

#include "base/format.h"
#include "format/age_stream.h"
#include "format/json_encode.h"

namespace velloran {

// Builds the names, manifest text and sizes of a package. PackageManifestJson encodes the head
// once, reopens its empty list and appends entries as text, giving the bytes EncodePackageManifest
// would give. The size functions add up: TarMemberCost per member, their sum into PackageTarSize,
// and that into PrivatePackageSize for an encrypted package.
std::string PackageFileName(int64_t index, bool encrypted) {
  return Sprintf("archive-%09d%s", index, encrypted ? ".tar.age" : ".tar");
}

std::string ChunkFileId(int64_t sourcePosition) { return Sprintf("%016x", sourcePosition); }

std::string ChunkStoredPath(std::string_view fileId, int64_t part) {
  return Sprintf("%s%s/%09d.part", kChunkFolderPrefix, fileId, part);
}

Result<std::string> EncodePackageManifest(const PackageManifest& manifest) {
  return EncodeJSON(manifest, false);
}

Result<PackageManifestJson> PackageManifestJson::Start(const PackageManifest& head, size_t reserve) {
  if (!head.entries.empty()) return Fail("Vnútorný manifest sa skladá bez položiek");
  // The entries are the last field: the compact text ends with them as an
  // empty list, which is opened again for the entries to follow.
  constexpr std::string_view kEmptyTail = "\"entries\":[]}";
  PackageManifestJson json;
  const std::string text = VL_TRY(EncodePackageManifest(head));
  // Guards the cut below, which is right only while the entries are the last field encoded.
  if (!text.ends_with(kEmptyTail)) return Fail("Vnútorný manifest nekončí položkami");
  json.text_.reserve(std::max(reserve, text.size()));
  // Drops the closing "]}", so the text ends in "[" until Finish puts both characters back.
  json.text_.append(text, 0, text.size() - 2);
  return json;
}

Status PackageManifestJson::Add(const ContentEntry& entry) {
  if (!first_) text_ += ',';
  first_ = false;
  text_ += VL_TRY(EncodeJSON(entry, false));
  return Ok();
}

std::string PackageManifestJson::Finish() && {
  text_ += "]}";
  return std::move(text_);
}

TarHeader PackageManifestHeader(int64_t jsonSize) {
  return TarHeader{std::string(kPackageManifestName), false, jsonSize, 0};
}

Result<int64_t> TarMemberCost(const TarHeader& header) {
  int64_t cost = VL_TRY(HeaderCost(header));
  // A folder has no data whatever its size field says. A 1000-byte file takes 1024 bytes here
  // besides its header.
  return cost + TarPaddedSize(header.directory ? 0 : header.size);
}

int64_t PackageTarSize(int64_t contentMembersCost, int64_t manifestJsonSize) {
  // The single block is the manifest's header, whose short fixed name needs no pax record.
  return contentMembersCost + kTarBlockSize + TarPaddedSize(manifestJsonSize) + kTarEndMarkerSize;
}

int64_t PrivatePackageSize(int64_t tarSize) {
  return static_cast<int64_t>(AgeEncryptedSize(static_cast<uint64_t>(tarSize)));
}

}  // namespace velloran
