// The records of a source plan: every file and folder of the operator's
// selection in one fixed walk order, each with the folder handle through
// which it is read, the path it is archived under and the file-system
// identity that reveals any change before the archive is finished. The
// scanner in create/ fills them; the package planner and writer read them.
//
// Every later access to an item goes through its root handle without
// following links, and every file that is packed or hashed is opened
// through CheckedSource, which refuses a file whose identity or status
// differs from the scanned one.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/posix/confined_dir.h"
#include "base/error.h"
#include "package/name_change.h"

namespace velloran {

// Bits of the mode word besides the nine permission bits.
inline constexpr uint32_t kModeDir = 0x80000000u;
inline constexpr uint32_t kModeSetuid = 0x00800000u;
inline constexpr uint32_t kModeSetgid = 0x00400000u;
inline constexpr uint32_t kModeSticky = 0x00100000u;

// The mode word of a regular file or folder: permissions plus the bits above.
uint32_t ModeWord(const struct stat& st);

// The status of one item as read without following a symbolic link.
struct SourceInfo {
  int64_t size = 0;       // bytes of a file; always 0 for a folder
  uint32_t mode = 0;      // the mode word
  int64_t mtimeSec = 0;   // modification time, seconds since 1970 UTC
  int64_t mtimeNsec = 0;  // and its nanoseconds (0..999999999)
  uint64_t dev = 0;
  uint64_t ino = 0;

  bool IsDir() const { return (mode & kModeDir) != 0; }
  // The modification time as nanoseconds since 1970-01-01T00:00:00Z. Times
  // beyond the years 1678 to 2262 do not fit; they wrap around (two's
  // complement) instead of overflowing, so that a file with such a time
  // still gets a deterministic fingerprint.
  int64_t ModifiedNanos() const {
    return static_cast<int64_t>(static_cast<uint64_t>(mtimeSec) * 1000000000u + static_cast<uint64_t>(mtimeNsec));
  }
};

// The SourceInfo of an lstat result.
SourceInfo SourceInfoOf(const struct stat& st);

// One selected file or folder.
struct SourceItem {
  std::shared_ptr<ConfinedDir> root;  // parent folder of the selected source
  std::string name;      // archived path (replaced by the name planner)
  std::string original;  // the walked path, from the source's name
  int group = 0;         // position of the source in the selection
  SourceInfo info;

  // The path below root, "/"-separated, through which the item is opened:
  // the walked path itself, so a plan of a million items keeps it once.
  const std::string& Local() const { return original; }

  // The entry's absolute path on disk: root's folder joined with local.
  std::string AbsolutePath() const;
};

struct SourcePlan {
  std::vector<std::shared_ptr<ConfinedDir>> roots;  // one per source, in order
  std::vector<SourceItem> items;                    // in walk order
  int64_t bytes = 0;                   // sum of the sizes of all files
  std::vector<std::string> sources;    // the selection as given
  std::string destination;             // canonical output folder or ""
  std::vector<NameChange> changes;     // filled by the name planner

  SourcePlan() = default;
  SourcePlan(SourcePlan&&) noexcept = default;
  SourcePlan& operator=(SourcePlan&&) noexcept = default;
  SourcePlan(const SourcePlan&) = delete;
  SourcePlan& operator=(const SourcePlan&) = delete;

  // Releases every root handle. The items keep their (now closed) handles.
  void Close();
};

// Opens one item's file for reading, or fails with "Zdroj sa zmenil: %q"
// (the archived name) when it is no longer the regular file that was
// scanned: another kind, another inode or device, another size or time.
Result<File> CheckedSource(const ConfinedDir& root, std::string_view local, std::string_view name,
                           std::string_view original, int group, const SourceInfo& info);
Result<File> CheckedSource(const SourceItem& item);

}  // namespace velloran
