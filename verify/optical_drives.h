// Which mounted folders are optical discs, and whether a chosen folder lies
// on one. Both answers come from the kernel's mount table of this process
// ("/proc/self/mountinfo") and the SCSI peripheral type of each mounted
// block device ("/sys/dev/block/MAJ:MIN/device/type", 5 for CD, DVD and
// Blu-ray drives); nothing is probed on a device. No error is ever
// reported: what cannot be read counts as "not optical".
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace velloran {

// Source kinds recorded in the check protocol.
inline constexpr std::string_view kSourceOptical = "optical";
inline constexpr std::string_view kSourceFolder = "folder";

struct OpticalMount {
  std::string path;    // the mount point, unescaped
  std::string device;  // "major:minor" as in the mount table
  bool operator==(const OpticalMount&) const = default;
};

// Where the kernel files are read: below `root`, which is empty for the
// running system and a fabricated tree in tests.
struct KernelFiles {
  std::string root;
};

// A mount-table field with "\040", "\011", "\012" and "\134" decoded,
// scanning once from left to right; other backslash sequences stay.
std::string MountUnescape(std::string_view text);

// The optical mounts of the mount table `table`, in table order.
std::vector<OpticalMount> LinuxOpticalMounts(std::string_view table, const KernelFiles& kernel = {});

// The mount points of all optical mounts, in table order (a folder mounted
// twice appears twice); empty when the mount table cannot be read.
std::vector<std::string> OpticalDirectories(const KernelFiles& kernel = {});

// kSourceOptical when `folder` lies on an optical disc, else kSourceFolder.
// The mount with the longest mount point containing the folder decides; of
// several mounts at that point the last one listed, the one that covers the
// others.
std::string PlatformSourceKind(const std::string& folder, const KernelFiles& kernel = {});

}  // namespace velloran
