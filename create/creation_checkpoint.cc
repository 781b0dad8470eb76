// The checkpoint's MAC, its rotating durable save and its authenticated
// read.
#include "create/creation_checkpoint.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <optional>
#include <span>
#include <cerrno>

#include "base/paths.h"
#include "checkpoint_key.h"
#include "create/work_folder.h"
#include "format/ids.h"
#include "format/json_encode.h"
#include "format/json_strict.h"
#include "package/metadata_io.h"

namespace velloran {
namespace {

// Saves and reads back a job's state so that only a record with a matching MAC is accepted.
// SaveCheckpoint computes the MAC over the record and the folder's name, writes a new file and
// rotates it into place. ReadCheckpoint passes the current file and then the previous one to
// Candidate, which decodes, authenticates and only then checks the values. Both directions compute
// the MAC in RawMAC, so a change to the message there, or to the JSON of the record, makes
// existing checkpoints unreadable.
static_assert(sizeof checkpoint_build::kLabel == 29, "the checkpoint label is 28 characters and a zero byte");

Result<std::array<uint8_t, 32>> RawMAC(std::span<const uint8_t, 32> key, const CreationCheckpoint& checkpoint,
                                       std::string_view folderName) {
  CreationCheckpoint copy = checkpoint;
  // The MAC cannot cover itself, so the field is emptied both when saving and when checking.
  copy.mac.clear();
  // The explicit length keeps the label's zero byte in the message; constructing from the pointer
  // alone would stop before it.
  std::string message(checkpoint_build::kLabel, sizeof checkpoint_build::kLabel);
  if (!folderName.empty()) {
    // A folder name holds no zero byte, so the name ends unambiguously.
    message += folderName;
    message += '\0';
  }
  // The message uses compact JSON encoded anew from the record, so the indented layout of the
  // saved file does not affect the MAC.
  message += VL_TRY(EncodeJSON(copy, false));
  std::array<uint8_t, 32> mac{};
  size_t length = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                 reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(), mac.size(),
                 &length) ||
      length != mac.size()) {
    return Fail(Error("HMAC-SHA-256 stavu úlohy zlyhal"));
  }
  return mac;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 32 bytes of a MAC text in either letter case, or false.
bool DecodeMAC(std::string_view text, std::array<uint8_t, 32>& out) {
  if (text.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    const int hi = HexValue(text[2 * i]);
    const int lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // Two digits make one byte: "a" and "f" give 10 << 4 | 15, which is 175.
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

bool KnownMedium(std::string_view medium) { return FindMediumKind(medium) != nullptr; }

std::string InFolder(const std::string& folder, std::string_view name) {
  return folder + "/" + std::string(name);
}

bool MacMatches(const std::array<uint8_t, 32>& stored, const CreationCheckpoint& c, std::string_view folderName) {
  auto computed = RawMAC(std::span<const uint8_t, 32>(checkpoint_build::kKey), c, folderName);
  // A MAC that could not be computed counts as a mismatch. The comparison takes the same time
  // wherever the first difference lies.
  return computed && CRYPTO_memcmp(stored.data(), computed->data(), stored.size()) == 0;
}

// One candidate file of the folder named `folderName`; accepted only when
// every test passes, in order.
std::optional<CreationCheckpoint> Candidate(const std::string& path, const std::string& folderName) {
  // Every failure here gives an empty result rather than an error, which lets ReadCheckpoint go on
  // to the previous file.
  auto data = ReadBoundedFile(path, kMaxCheckpointBytes);
  if (!data) return std::nullopt;
  auto decoded = JsonStrict<CreationCheckpoint>(*data);
  if (!decoded) return std::nullopt;
  std::array<uint8_t, 32> stored{};
  if (!DecodeMAC(decoded->mac, stored)) return std::nullopt;
  // The current form binds the folder's name; the earlier build's form
  // (no name) only counts inside a folder named as a work folder.
  const bool authentic = (!folderName.empty() && MacMatches(stored, *decoded, folderName)) ||
                         (IsWorkFolderName(folderName) && MacMatches(stored, *decoded, ""));
  if (!authentic) return std::nullopt;
  const CreationCheckpoint& c = *decoded;
  // A matching MAC shows where the record came from, not that its values are usable, so the ranges
  // are still tested before a job resumes from them.
  if (c.schema != kCheckpointSchema || !ValidID(c.id)) return std::nullopt;
  if (c.sets < 1 || c.sets > 20 || c.sources.empty() || !ValidDigest(c.sourceStamp) ||
      !(c.sourceDigest.empty() || ValidDigest(c.sourceDigest))) {
    return std::nullopt;
  }
  if (!KnownMedium(c.medium)) return std::nullopt;
  if (c.repairPercent != 0 && c.repairPercent != 5 && c.repairPercent != 10) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace

Result<std::string> CheckpointMAC(std::span<const uint8_t, 32> key, const CreationCheckpoint& checkpoint,
                                  std::string_view folderName) {
  auto mac = VL_TRY(RawMAC(key, checkpoint, folderName));
  return HexLower(mac);
}

Result<std::string> CheckpointMAC(const CreationCheckpoint& checkpoint, std::string_view folderName) {
  return CheckpointMAC(std::span<const uint8_t, 32>(checkpoint_build::kKey), checkpoint, folderName);
}

bool IsWorkFolderName(std::string_view name) {
  constexpr std::string_view prefix = kWorkFolderPrefix;
  // The prefix alone is not enough: a name ending in "-42" after it passes, while one ending in
  // "-4a" or in nothing is refused.
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return name.substr(prefix.size()).find_first_not_of("0123456789") == std::string_view::npos;
}

Status SaveCheckpoint(Storage& storage, const std::string& workFolder, CreationCheckpoint& checkpoint) {
  const std::string folderName(BaseName(workFolder));
  // These results do not name a particular folder, so a MAC bound to them would not tie the
  // checkpoint to its place.
  if (folderName.empty() || folderName == "/" || folderName == "." || folderName == "..") {
    return Fail(Error("Neplatný pracovný priečinok"));
  }
  // Changes the caller's record too; its old mac has no influence, since RawMAC clears it in a
  // copy.
  checkpoint.mac = VL_TRY(CheckpointMAC(checkpoint, folderName));
  std::string text = VL_TRY(EncodeJSON(checkpoint, true));
  text += '\n';
  // Tested before a file is touched, so an oversized record leaves the existing checkpoints as
  // they were.
  if (static_cast<int64_t>(text.size()) > kMaxCheckpointBytes) return Fail(Error("Príliš veľký stav úlohy"));

  const std::string current = InFolder(workFolder, kCheckpointFile);
  const std::string previous = InFolder(workFolder, kPreviousCheckpointFile);
  const std::string fresh = InFolder(workFolder, kNewCheckpointFile);
  // Clears what an interrupted save may have left under this name.
  VL_TRY(RemoveOwnedFile(storage, fresh));
  VL_TRY(WriteFileSynced(storage, fresh, text, 0600));
  struct stat st;
  // On the first save there is no current file and the rotation is skipped. An error other than
  // ENOENT stops the save, because it does not show that the file is absent.
  if (::lstat(current.c_str(), &st) == 0) {
    // The older copy goes only after the new file is synced and while the current one is still in
    // place. Between the two renames below no current file exists, and a reader then finds the
    // last state under the previous name.
    VL_TRY(RemoveOwnedFile(storage, previous));
    VL_TRY(storage.Rename(current, previous));
  } else if (errno != ENOENT) {
    return Fail(PathErrorFromErrno("lstat", current));
  }
  VL_TRY(storage.Rename(fresh, current));
  // The renames persist only once the folder itself is synced.
  return storage.SyncDirectory(workFolder);
}

Result<CreationCheckpoint> ReadCheckpoint(const std::string& workFolder) {
  struct stat st;
  // lstat does not follow a link in the last component, so a symbolic link to a work folder is
  // refused.
  if (::lstat(workFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Fail(Error("Neplatný pracovný priečinok"));
  }
  const std::string folderName(BaseName(workFolder));
  // The order matters: the previous file holds an older state and counts only when the current one
  // is absent or rejected.
  for (const char* name : {kCheckpointFile, kPreviousCheckpointFile}) {
    if (auto checkpoint = Candidate(InFolder(workFolder, name), folderName)) return std::move(*checkpoint);
  }
  return Fail(Error(kCheckpointUnverified));
}

}  // namespace velloran
