// The creation checkpoint "rozpracovana-uloha.json": what a job has
// recorded so far (its identity, mode, medium, selection, the source stamp
// and digest, and every package written and verified), protected by an
// HMAC-SHA-256 under the program's build-time key, so that a resumption
// trusts only a checkpoint that this program wrote.
//
// Saving rotates three files so that one complete, authentic checkpoint
// exists at every moment: the new state is written and synced as the
// ".nova" file, the current file becomes the ".predchadzajuca" file, the
// ".nova" file becomes current, and the folder is synced. Reading tries the
// current file, then the previous one; the ".nova" file of an interrupted
// save is never read.
//
// The MAC also covers the name of the work folder that holds the file
// (".VELLORAN-rozpracovane-<number>"), so that a checkpoint copied into any
// other folder (an operator's backup beside their own files) is not
// authentic there and that folder is never taken for a job, let alone
// cleaned up as one. Work folders of the earlier build carry a MAC without
// the name; such a checkpoint is accepted only inside a folder whose name
// has the work-folder form, and the first save of the resumed job writes
// the current form.
//
// The share of repair data joined the record later as "repair_percent",
// left out when 0: a checkpoint written before it has the same JSON, and so
// the same MAC, as one of a job without repair data, and resumes as such.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/storage.h"
#include "create/work_folder.h"
#include "format/job_manifest.h"
#include "format/record.h"

namespace velloran {

inline constexpr std::string_view kCheckpointSchema = "velloran.local-checkpoint.v1";
// The written checkpoint, final line feed included, when saved and read.
inline constexpr int64_t kMaxCheckpointBytes = 67'108'864;

inline constexpr char kCheckpointUnverified[] =
    "Rozpracovanú úlohu sa nepodarilo overiť. Vyberte pôvodný pracovný priečinok; nemeníte jeho stavové súbory";

struct CreationCheckpoint {
  std::string schema;                   // kCheckpointSchema
  std::string id;                       // the job's identifier, the archive id
  std::string started;                  // RFC 3339, UTC, whole seconds
  bool isPrivate = false;
  std::string medium;                   // "dvd", "bd25" or "bd100"
  int64_t sets = 0;                     // 1 to 20
  bool approvedNames = false;
  std::vector<std::string> sources;     // the selection as given
  std::string sourceStamp;              // fingerprint without contents
  std::string sourceDigest;             // fingerprint with contents, or ""
  std::vector<PackageInfo> completed;   // written and verified, in order
  int64_t limit = 0;                    // packageLimit of the options
  int64_t capacity = 0;                 // testCapacity of the options
  int64_t repairPercent = 0;            // repairPercent of the options
  std::string mac;                      // 64 lower-case hexadecimal digits

  static constexpr auto kFields = std::tuple{
      Field("schema", &CreationCheckpoint::schema),
      Field("archive_id", &CreationCheckpoint::id),
      Field("started_at", &CreationCheckpoint::started),
      Field("private", &CreationCheckpoint::isPrivate),
      Field("medium", &CreationCheckpoint::medium),
      Field("sets", &CreationCheckpoint::sets),
      Field("approved_names", &CreationCheckpoint::approvedNames),
      Field("sources", &CreationCheckpoint::sources),
      Field("source_stamp", &CreationCheckpoint::sourceStamp),
      Field("source_digest", &CreationCheckpoint::sourceDigest),
      Field("completed_packages", &CreationCheckpoint::completed),
      Field("package_limit", &CreationCheckpoint::limit),
      Field("test_capacity", &CreationCheckpoint::capacity),
      // Left out when 0: a checkpoint of a build without repair data reads
      // as none and keeps its MAC, while a share of 5 or 10 is in the JSON
      // that the MAC covers.
      Field("repair_percent", &CreationCheckpoint::repairPercent, kOmitEmpty),
      Field("mac", &CreationCheckpoint::mac),
  };
  bool operator==(const CreationCheckpoint&) const = default;
};

// The MAC text of `checkpoint` kept in the work folder named `folderName`
// (its last path component) under `key`: HMAC-SHA-256 over the label
// (29 bytes), the folder name, one zero byte and the compact JSON of the
// record with an empty mac. An empty `folderName` gives the earlier form,
// the label followed directly by the JSON.
Result<std::string> CheckpointMAC(std::span<const uint8_t, 32> key, const CreationCheckpoint& checkpoint,
                                  std::string_view folderName);
// The same under the program's key.
Result<std::string> CheckpointMAC(const CreationCheckpoint& checkpoint, std::string_view folderName);

// Whether `name` has the form of a work folder's name: the prefix
// ".VELLORAN-rozpracovane-" followed by one or more decimal digits.
bool IsWorkFolderName(std::string_view name);

// Sets the record's mac and writes it durably into `workFolder` by the
// rotation described above.
Status SaveCheckpoint(Storage& storage, const std::string& workFolder, CreationCheckpoint& checkpoint);

// The first authentic and valid checkpoint of `workFolder`: the current
// file, else the previous one.
Result<CreationCheckpoint> ReadCheckpoint(const std::string& workFolder);

}  // namespace velloran
