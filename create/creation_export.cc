// Building the creation export from the finished job manifest.
#include "create/creation_export.h"

#include <string>

#include "create/media_limits.h"
#include "format/ids.h"
#include "format/json_encode.h"
#include "format/package_format.h"

namespace velloran {
namespace {

constexpr int64_t kMaxSets = 20;
constexpr int64_t kMaxTotalBytes = 999'999'999'999'999;
constexpr int64_t kMaxFileCount = 999'999'999;

// Sizes travel as decimal strings so that the importing side never rounds
// them through a floating-point number.
std::string Decimal(int64_t value) { return std::to_string(value); }

// The digest, its meaning and its verification state (steps of the
// contract: one package, several STANDARD, several PRIVATE).
Status FillDigest(const JobManifest& manifest, WebArchiveData& data) {
  data.integrity.status = "verified";
  data.integrity.checkedAt = manifest.createdAt;
  if (manifest.packages.size() == 1) {
    data.sha256.value = manifest.packages.front().sha256;
  } else if (data.encrypted) {
    data.sha256.value.clear();
    data.integrity.status = "not_verified";
    data.integrity.checkedAt.reset();
  } else {
    // The bytes of manifest.json as written: indented, final line feed.
    std::string text = VL_TRY(EncodeJSON(manifest, true));
    text += '\n';
    data.sha256.value = ShaBytes(text);
    data.sha256.meaning = "manifest";
  }
  return Ok();
}

}  // namespace

Result<WebArchiveResult> CreationWebResult(int64_t sets, const JobManifest& manifest) {
  VL_TRY(ValidateJob(manifest));
  const int64_t discs = static_cast<int64_t>(manifest.discs.size());
  if (sets < 1 || sets > kMaxSets || discs * sets > kMaxJobMedia) return Fail(kTooManyMedia);

  int64_t total = 0;  // ValidateJob bounds every size and the sum
  for (const PackageInfo& p : manifest.packages) total += p.sizeBytes;
  if (total < 1 || total > kMaxTotalBytes || manifest.originalFileCount > kMaxFileCount) {
    return Fail("Objem alebo počet súborov prekračuje kontrakt webu");
  }

  WebArchiveResult result;
  result.schema = kCreationExportSchema;
  WebArchiveData& data = result.archive;
  // ValidateJob has also made sure that created_at parses as RFC 3339.
  data.createdAt = manifest.createdAt;
  data.sizeBytes = Decimal(total);
  data.encrypted = manifest.encryption == kEncryptionAgeScrypt;
  if (data.encrypted) {
    data.fileCount = static_cast<int64_t>(manifest.packages.size());
    data.countScope = "encrypted_output_files";
    data.sha256.meaning = "encrypted_archive";
  } else {
    data.fileCount = manifest.originalFileCount;
    data.countScope = "source_files";
    data.sha256.meaning = "archive_file";
  }
  VL_TRY(FillDigest(manifest, data));

  int64_t number = 0;
  for (int64_t set = 1; set <= sets; ++set) {
    for (const DiscInfo& row : manifest.discs) {
      int64_t bytes = 0;
      for (const PackageInfo& p : manifest.packages) {
        if (p.disc == row.index) bytes += p.sizeBytes;
      }
      if (bytes < 1) return Fail("Prázdna časť média");
      result.discs.push_back(WebArchiveDisc{++number, set, row.index, discs, Decimal(bytes)});
    }
  }
  return result;
}

}  // namespace velloran
