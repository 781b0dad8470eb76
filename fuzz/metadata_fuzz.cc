// Fuzz target of the readers of every metadata record the program takes
// from a disc, a work folder or an older archive, through the same strict
// decoder and validator the program uses. The first byte of the input
// chooses the reader (its low three bits, so that "0" to "7" name them in
// a seed file); the rest is the record's bytes.
//
// Besides crashes, each reader checks what its callers rely on:
//  - a decoded record re-encodes, and the text reads back as the same
//    record, which the validator judges the same way;
//  - an accepted medium identity is accepted again after the round trip;
//  - an accepted time lies within its fields' ranges, and the UTC form of
//    its instant reads back as the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/rfc3339.h"
#include "format/job_manifest.h"
#include "format/json_encode.h"
#include "format/json_strict.h"
#include "format/package_format.h"
#include "restore/legacy_manifest.h"
#include "verify/disc_testing.h"
#include "verify/medium_identity.h"
#include "verify/prewrite_reference.h"

namespace {

using namespace velloran;

// The reader chosen by the first byte. Numbers never change meaning, so
// that committed seeds keep reaching their reader.
enum class Record : uint8_t {
  kJobManifest = 0,        // manifest.json, with ValidateJob
  kPackageManifest = 1,    // .velloran/package.json inside a package
  kPrewriteReference = 2,  // predzapisova-referencia.json, with ValidateReference
  kMediumIdentity = 3,     // medium.json, with ValidateMedium against its archive
  kLegacyManifest = 4,     // .velloran/manifest.json of an older archive
  kRfc3339 = 5,            // a stored time
  // 6: the creation checkpoint (rozpracovana-uloha.json), with its
  // authentication and validation, once it exists.
};

void Check(bool ok) {
  if (!ok) std::abort();
}

bool SameStatus(const Status& a, const Status& b) { return a.has_value() == b.has_value(); }

// Decodes `bytes` as T; when that succeeds, the record's text (indented, as
// files are written) must read back as the same record, judged the same by
// `validate`.
template <class T, class Validate>
void RoundTrip(std::string_view bytes, Validate validate) {
  auto record = JsonStrict<T>(bytes);
  if (!record) return;
  const Status first = validate(*record);
  auto text = EncodeJSON(*record, true);
  Check(text.has_value());
  auto again = JsonStrict<T>(*text);
  Check(again.has_value() && *again == *record);
  Check(SameStatus(validate(*again), first));
}

void JobManifestReader(std::string_view bytes) {
  RoundTrip<JobManifest>(bytes, [](const JobManifest& m) { return ValidateJob(m); });
}

void PackageManifestReader(std::string_view bytes) {
  auto manifest = JsonStrict<PackageManifest>(bytes);
  if (!manifest) return;
  auto text = EncodePackageManifest(*manifest);
  Check(text.has_value());
  auto again = JsonStrict<PackageManifest>(*text);
  Check(again.has_value() && *again == *manifest);
}

void PrewriteReferenceReader(std::string_view bytes) {
  RoundTrip<PrewriteReference>(bytes, [](const PrewriteReference& r) { return ValidateReference(r); });
}

// Judged against the archive the seeds were prepared from, with its own
// set count and preparation id, as a check without reference does.
void MediumIdentityReader(std::string_view bytes) {
  static const JobManifest manifest = testing_support::MakeManifest(testing_support::ArchiveSpec{});
  RoundTrip<MediumIdentity>(bytes, [](const MediumIdentity& id) {
    return ValidateMedium(id.sets, id.referenceId, id, manifest);
  });
}

void LegacyManifestReader(std::string_view bytes) {
  auto manifest = DecodeManifest(bytes);
  if (!manifest) return;
  Check(manifest->format == kLegacyManifestFormat && manifest->version == kLegacyManifestVersion);
}

void TimeReader(std::string_view text) {
  auto t = ParseRfc3339(text);
  if (!t) return;
  Check(t->nanoseconds >= 0 && t->nanoseconds < 1'000'000'000);
  Check(t->offsetSeconds > -24 * 3600 && t->offsetSeconds < 24 * 3600 && t->offsetSeconds % 60 == 0);
  // An offset can carry the instant out of the years 0000 to 9999 that the
  // written form has; within them it must read back.
  constexpr int64_t kFirst = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr int64_t kLast = 253402300799;   // 9999-12-31T23:59:59Z
  if (t->unixSeconds < kFirst || t->unixSeconds > kLast) return;
  auto utc = ParseRfc3339(FormatRfc3339Utc(t->unixSeconds));
  Check(utc && utc->unixSeconds == t->unixSeconds && utc->nanoseconds == 0 && utc->offsetSeconds == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (static_cast<Record>(data[0] & 7)) {
    case Record::kJobManifest:
      JobManifestReader(bytes);
      break;
    case Record::kPackageManifest:
      PackageManifestReader(bytes);
      break;
    case Record::kPrewriteReference:
      PrewriteReferenceReader(bytes);
      break;
    case Record::kMediumIdentity:
      MediumIdentityReader(bytes);
      break;
    case Record::kLegacyManifest:
      LegacyManifestReader(bytes);
      break;
    case Record::kRfc3339:
      TimeReader(bytes);
      break;
  }
  return 0;
}
