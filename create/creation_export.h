// The creation export "vysledok-pripravy.json": a small summary of a
// prepared archive that the operator imports by hand into the
// administration system (nothing is ever sent anywhere). It follows a fixed
// contract with that system: sizes as decimal strings, bounded numbers, one
// identifying SHA-256, the data bytes of every disc of every set, and no
// count of source files for a private archive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "format/job_manifest.h"
#include "format/record.h"

namespace velloran {

inline constexpr std::string_view kCreationExportSchema = "velloran.archive-result.v1";
inline constexpr std::string_view kCreationExportFileName = "vysledok-pripravy.json";
// The encoded export, final line feed included.
inline constexpr int64_t kCreationExportLimit = 65'536;

struct WebArchiveHash {
  std::string value;    // 64 lower-case hexadecimal digits, or empty
  std::string meaning;  // "archive_file", "encrypted_archive" or "manifest"

  static constexpr auto kFields = std::tuple{
      Field("value", &WebArchiveHash::value),
      Field("meaning", &WebArchiveHash::meaning),
  };
};

struct WebArchiveIntegrity {
  std::string status;                    // "verified" or "not_verified"
  std::optional<std::string> checkedAt;  // written as null when absent

  static constexpr auto kFields = std::tuple{
      Field("status", &WebArchiveIntegrity::status),
      Field("checked_at", &WebArchiveIntegrity::checkedAt),
  };
};

struct WebArchiveData {
  std::string createdAt;
  std::string sizeBytes;  // decimal digits, every one of them
  int64_t fileCount = 0;
  std::string countScope;  // "source_files" or "encrypted_output_files"
  bool encrypted = false;
  WebArchiveHash sha256;
  WebArchiveIntegrity integrity;

  static constexpr auto kFields = std::tuple{
      Field("created_at", &WebArchiveData::createdAt),
      Field("size_bytes", &WebArchiveData::sizeBytes),
      Field("file_count", &WebArchiveData::fileCount),
      Field("count_scope", &WebArchiveData::countScope),
      Field("encrypted", &WebArchiveData::encrypted),
      Field("sha256", &WebArchiveData::sha256),
      Field("integrity", &WebArchiveData::integrity),
  };
};

struct WebArchiveDisc {
  int64_t number = 0;  // running number over all sets, from 1
  int64_t set = 0;
  int64_t part = 0;    // the disc's index within its set
  int64_t parts = 0;   // discs of one set
  std::string bytes;   // package bytes on the disc, decimal digits

  static constexpr auto kFields = std::tuple{
      Field("number", &WebArchiveDisc::number),
      Field("set", &WebArchiveDisc::set),
      Field("part", &WebArchiveDisc::part),
      Field("parts", &WebArchiveDisc::parts),
      Field("data_bytes", &WebArchiveDisc::bytes),
  };
};

struct WebArchiveResult {
  std::string schema;  // kCreationExportSchema
  WebArchiveData archive;
  std::vector<WebArchiveDisc> discs;  // every disc of every set

  static constexpr auto kFields = std::tuple{
      Field("schema", &WebArchiveResult::schema),
      Field("archive", &WebArchiveResult::archive),
      Field("discs", &WebArchiveResult::discs),
  };
};

// The export of the finished manifest (disc rows and each package's disc
// filled) prepared in `sets` complete sets. Refuses what the contract does
// not allow; the first failing rule decides.
Result<WebArchiveResult> CreationWebResult(int64_t sets, const JobManifest& manifest);

}  // namespace velloran
