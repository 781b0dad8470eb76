// The codes a disc check stores in its protocol: how the expected values
// were obtained, the read and checksum status and outcome of each medium,
// the issues found while reading it, the reasons a medium was rejected, and
// the outcome of the whole check with its reasons. They are lower-case
// English words that the administration receiving a protocol reads, so
// they are written only through these names.
#pragma once

#include <string_view>

namespace velloran {

// How the expected values were obtained (the protocol's "reference").
inline constexpr std::string_view kReferencePrewrite = "prewrite";
inline constexpr std::string_view kReferenceOnMedia = "on_media";
inline constexpr std::string_view kReferenceNone = "none";
// Where they came from.
inline constexpr std::string_view kOriginSelectedExternal = "selected_external";
inline constexpr std::string_view kOriginAutoExternal = "auto_external";
inline constexpr std::string_view kOriginMediaManifest = "media_manifest";
inline constexpr std::string_view kOriginUnavailable = "unavailable";
// What the recorded digest covers.
inline constexpr std::string_view kScopeReferenceFile = "reference_file_bytes";
inline constexpr std::string_view kScopeManifestFile = "manifest_file_bytes";
inline constexpr std::string_view kScopeNone = "none";

// The archive's mode as the protocol names it.
inline constexpr std::string_view kModeStandard = "STANDARD";
inline constexpr std::string_view kModePrivate = "PRIVATE";
inline constexpr std::string_view kModeUnknown = "UNKNOWN";

// The read status of one medium.
inline constexpr std::string_view kReadComplete = "complete";
inline constexpr std::string_view kReadIncomplete = "incomplete";
inline constexpr std::string_view kReadFailed = "failed";
inline constexpr std::string_view kReadCancelled = "cancelled";

// The checksum status of one medium.
inline constexpr std::string_view kChecksumMatched = "matched";
inline constexpr std::string_view kChecksumIncomplete = "incomplete";
inline constexpr std::string_view kChecksumFailed = "failed";
inline constexpr std::string_view kChecksumUnavailable = "unavailable";

// The outcome of one medium or one attempt.
inline constexpr std::string_view kMediumPassed = "passed";
inline constexpr std::string_view kMediumFailed = "failed";
inline constexpr std::string_view kAttemptRejected = "rejected";

// The medium kind of a folder read without any manifest.
inline constexpr std::string_view kMediumKindUnknown = "unknown";

// Where the product label and code of a medium came from, and what is known
// about its closure.
inline constexpr std::string_view kProductPreparation = "preparation";
inline constexpr std::string_view kProductUnknown = "unknown";
inline constexpr std::string_view kClosureUnknown = "unknown";

// Issues found while reading a medium.
inline constexpr std::string_view kIssueReadError = "read_error";
inline constexpr std::string_view kIssueUnsupportedEntry = "unsupported_entry";
inline constexpr std::string_view kIssueChecksumMismatch = "checksum_mismatch";
inline constexpr std::string_view kIssueUnexpectedFile = "unexpected_file";
inline constexpr std::string_view kIssueMissingFile = "missing_file";
inline constexpr std::string_view kIssueCancelled = "cancelled";
inline constexpr std::string_view kIssueInvalidChecksumList = "invalid_checksum_list";
// Nothing was expected of the medium (no reference, no manifest, or an
// empty list), so nothing could be compared and it cannot pass.
inline constexpr std::string_view kIssueNothingToCompare = "nothing_to_compare";

// Why a medium was not accepted for reading.
inline constexpr std::string_view kRejectSourceUnavailable = "source_unavailable";
inline constexpr std::string_view kRejectIdentityUnreadable = "medium_identity_unreadable";
inline constexpr std::string_view kRejectWrongMedium = "wrong_medium";
inline constexpr std::string_view kRejectIdentityMismatch = "medium_identity_mismatch";
inline constexpr std::string_view kRejectManifestUnreadable = "manifest_unreadable";
inline constexpr std::string_view kRejectWrongArchive = "wrong_archive";
inline constexpr std::string_view kRejectUnidentified = "medium_unidentified";

// What the repair data on a medium (its folder OPRAVA) can do for a
// damaged package: it can mend it, it cannot (too much damage), it is
// itself unusable, or the package was repaired into a new folder off the
// medium. The medium stays failed in every case.
inline constexpr std::string_view kRepairRepairable = "repairable";
inline constexpr std::string_view kRepairNotRepairable = "not_repairable";
inline constexpr std::string_view kRepairDataUnusable = "repair_data_unusable";
inline constexpr std::string_view kRepairRepaired = "repaired";
// The outcome of the whole check.
inline constexpr std::string_view kCheckVerified = "verified";
inline constexpr std::string_view kCheckDiagnosticPass = "diagnostic_pass";
inline constexpr std::string_view kCheckIncomplete = "incomplete";
inline constexpr std::string_view kCheckFailed = "failed";
inline constexpr std::string_view kCheckReferenceUnavailable = "reference_unavailable";
// And the reasons it is not a full pass.
inline constexpr std::string_view kReasonMissingMedia = "missing_media";
inline constexpr std::string_view kReasonMediumFailed = "medium_failed";
inline constexpr std::string_view kReasonNoPrewriteReference = "prewrite_reference_unavailable";

}  // namespace velloran
