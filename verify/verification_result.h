// The check protocol: the records of one JSON document stating which media
// of an archive were read, how each fared, the overall outcome, the
// reference the media were judged against and how the check was done. Also
// the error that tells the command line a saved check was not a full pass,
// and the Slovak texts of the result screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "format/record.h"
#include "verify/verification_codes.h"

namespace velloran {

inline constexpr std::string_view kVerificationResultSchema = "velloran.verification-result.v1";

// Limits of a saved protocol, set by the administration that receives it.
inline constexpr int64_t kMaxProtocolMedia = 64;
inline constexpr int64_t kMaxProtocolSets = 20;
inline constexpr int64_t kMaxProtocolRows = 8192;  // packages, attempts
inline constexpr int64_t kMaxProtocolIssues = 8192;  // per medium
inline constexpr int64_t kMaxProtocolBytes = 1'048'576;

// How the expected values were obtained.
struct VerificationReferenceInfo {
  std::string type;         // "prewrite", "on_media" or "none"
  std::string origin;       // "selected_external", "auto_external", "media_manifest", "unavailable"
  std::string id;           // reference id or archive id
  std::string sha256;       // digest of the reference file or of manifest.json
  std::string digestScope;  // "reference_file_bytes", "manifest_file_bytes", "none"

  static constexpr auto kFields = std::tuple{
      Field("type", &VerificationReferenceInfo::type),
      Field("origin", &VerificationReferenceInfo::origin),
      Field("id", &VerificationReferenceInfo::id, kOmitEmpty),
      Field("sha256", &VerificationReferenceInfo::sha256, kOmitEmpty),
      Field("digest_scope", &VerificationReferenceInfo::digestScope),
  };
  bool operator==(const VerificationReferenceInfo&) const = default;
};

struct VerificationPackage {
  int64_t id = 0;  // the package index
  int64_t disc = 0;
  int64_t size = 0;
  std::string sha256;

  static constexpr auto kFields = std::tuple{
      Field("id", &VerificationPackage::id),
      Field("disc", &VerificationPackage::disc),
      Field("size_bytes", &VerificationPackage::size),
      Field("expected_sha256", &VerificationPackage::sha256),
  };
};

struct VerificationSummary {
  std::string outcome;
  std::vector<std::string> reasons;
  int64_t archiveBytes = 0;
  int64_t archiveFiles = 0;
  int64_t expectedSets = 0;
  int64_t expectedMedia = 0;
  bool expectedSetsKnown = false;
  int64_t checkedSets = 0;
  int64_t checkedMedia = 0;
  int64_t passedMedia = 0;
  bool complete = false;
  int64_t bytesRead = 0;
  std::vector<std::string> missing;

  static constexpr auto kFields = std::tuple{
      Field("outcome", &VerificationSummary::outcome),
      Field("reasons", &VerificationSummary::reasons),
      Field("archive_bytes", &VerificationSummary::archiveBytes),
      Field("archive_file_count", &VerificationSummary::archiveFiles),
      Field("expected_sets", &VerificationSummary::expectedSets),
      Field("expected_media", &VerificationSummary::expectedMedia),
      Field("expected_sets_known", &VerificationSummary::expectedSetsKnown),
      Field("checked_sets", &VerificationSummary::checkedSets),
      Field("checked_media", &VerificationSummary::checkedMedia),
      Field("passed_media", &VerificationSummary::passedMedia),
      Field("complete", &VerificationSummary::complete),
      Field("bytes_read_all_attempts", &VerificationSummary::bytesRead),
      Field("missing_media", &VerificationSummary::missing),
  };
};

struct VerificationIssue {
  std::string code;
  std::string fileId;

  static constexpr auto kFields = std::tuple{
      Field("code", &VerificationIssue::code),
      Field("file_id", &VerificationIssue::fileId, kOmitEmpty),
  };
  bool operator==(const VerificationIssue&) const = default;
};

// What the medium's repair data can do for one damaged package.
struct VerificationRepair {
  std::string fileId;  // "P%09d" of the package
  std::string state;   // kRepairRepairable, kRepairNotRepairable, kRepairDataUnusable or kRepairRepaired

  static constexpr auto kFields = std::tuple{
      Field("file_id", &VerificationRepair::fileId),
      Field("state", &VerificationRepair::state),
  };
  bool operator==(const VerificationRepair&) const = default;
};

// The latest result of one medium.
struct VerifiedMedium {
  int64_t set = 0;
  int64_t disc = 0;
  int64_t parts = 0;
  std::string label;
  std::string medium;
  std::string productLabel;
  std::string productCode;
  std::string productOrigin;   // "preparation" or "unknown"
  std::string sourceKind;      // "optical" or "folder"
  std::string closure;         // always "unknown"
  std::string readStatus;      // "complete", "incomplete", "failed", "cancelled"
  std::string checksumStatus;  // "matched", "incomplete", "failed", "unavailable"
  std::string outcome;         // "passed" or "failed"
  std::string checkedAt;
  int64_t bytesRead = 0;
  int64_t filesRead = 0;
  int64_t filesExpected = 0;
  int64_t filesCompared = 0;
  std::vector<VerificationIssue> issues;
  // Damaged packages of a medium with repair data; left out of the
  // protocol when there are none.
  std::vector<VerificationRepair> repairs;

  static constexpr auto kFields = std::tuple{
      Field("set", &VerifiedMedium::set),
      Field("disc", &VerifiedMedium::disc),
      Field("parts", &VerifiedMedium::parts),
      Field("label", &VerifiedMedium::label),
      Field("medium", &VerifiedMedium::medium),
      Field("product_label", &VerifiedMedium::productLabel, kOmitEmpty),
      Field("product_code", &VerifiedMedium::productCode, kOmitEmpty),
      Field("product_origin", &VerifiedMedium::productOrigin),
      Field("source_kind", &VerifiedMedium::sourceKind),
      Field("closure", &VerifiedMedium::closure),
      Field("read_status", &VerifiedMedium::readStatus),
      Field("checksum_status", &VerifiedMedium::checksumStatus),
      Field("outcome", &VerifiedMedium::outcome),
      Field("checked_at", &VerifiedMedium::checkedAt),
      Field("bytes_read", &VerifiedMedium::bytesRead),
      Field("files_read", &VerifiedMedium::filesRead),
      Field("files_expected", &VerifiedMedium::filesExpected),
      Field("files_compared", &VerifiedMedium::filesCompared),
      Field("issues", &VerifiedMedium::issues),
      Field("repairs", &VerifiedMedium::repairs, kOmitEmpty),
  };
};

struct VerificationAttempt {
  int64_t number = 0;  // from 1
  int64_t set = 0;     // 0 for a rejected attempt
  int64_t disc = 0;    // 0 for a rejected attempt
  std::string sourceKind;
  std::string outcome;  // "passed", "failed" or "rejected"
  int64_t bytesRead = 0;
  std::string at;
  std::vector<std::string> codes;

  static constexpr auto kFields = std::tuple{
      Field("number", &VerificationAttempt::number),
      Field("set", &VerificationAttempt::set),
      Field("disc", &VerificationAttempt::disc),
      Field("source_kind", &VerificationAttempt::sourceKind),
      Field("outcome", &VerificationAttempt::outcome),
      Field("bytes_read", &VerificationAttempt::bytesRead),
      Field("checked_at", &VerificationAttempt::at),
      Field("codes", &VerificationAttempt::codes),
  };
};

// How every check is done; the values never change.
struct VerificationProcess {
  bool readOnly = true;
  bool direct = true;
  bool copied = false;
  bool extracted = false;
  bool iso = false;
  bool password = false;

  static constexpr auto kFields = std::tuple{
      Field("read_only", &VerificationProcess::readOnly),
      Field("direct_file_streaming", &VerificationProcess::direct),
      Field("customer_data_copied", &VerificationProcess::copied),
      Field("archives_extracted", &VerificationProcess::extracted),
      Field("iso_created", &VerificationProcess::iso),
      Field("password_requested", &VerificationProcess::password),
  };
};

struct VerificationResult {
  std::string schema;
  std::string version;
  std::string at;
  std::string archiveId;
  std::string mode;  // "STANDARD", "PRIVATE" or "UNKNOWN"
  bool diagnostic = false;
  VerificationReferenceInfo reference;
  std::vector<VerificationPackage> packages;
  VerificationSummary summary;
  std::vector<VerifiedMedium> media;
  std::vector<VerificationAttempt> attempts;
  VerificationProcess process;

  static constexpr auto kFields = std::tuple{
      Field("schema", &VerificationResult::schema),
      Field("app_version", &VerificationResult::version),
      Field("checked_at", &VerificationResult::at),
      Field("archive_id", &VerificationResult::archiveId, kOmitEmpty),
      Field("mode", &VerificationResult::mode),
      Field("diagnostic", &VerificationResult::diagnostic),
      Field("reference", &VerificationResult::reference),
      Field("packages", &VerificationResult::packages),
      Field("summary", &VerificationResult::summary),
      Field("media", &VerificationResult::media),
      Field("attempts", &VerificationResult::attempts),
      Field("process", &VerificationResult::process),
  };
};

// A check that ran and was saved but whose outcome is not "verified".
class VerificationOutcomeError : public ErrorDetail {
 public:
  explicit VerificationOutcomeError(std::string outcome) : outcome(std::move(outcome)) {}
  std::string outcome;
};

// "Výsledok kontroly: <outcome>. Protokol bol uložený; …" with the detail.
Error MakeVerificationOutcomeError(std::string_view outcome);

// The file name proposed when saving a protocol.
std::string VerificationFilename();

// "Balík 12" for "P000000012", "Súbor F000003" for other ids, "" for "".
std::string FileIDSlovak(std::string_view id);

// The Slovak texts of rejection codes (unknown codes as they are), joined
// with ", ".
std::string RejectionSlovak(const std::vector<std::string>& codes);

// The Slovak summary shown on the result screen.
std::string VerificationText(const VerificationResult& result);

}  // namespace velloran
