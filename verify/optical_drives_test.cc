// Tests of optical drive detection on a fabricated mount table and sysfs.
#include "verify/optical_drives.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testing/file_test_support.h"

namespace velloran {
namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

void MakeDirs(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
  ::mkdir(path.c_str(), 0700);
}

// The kernel files of a machine with a hard disk at /, a RAM disk at
// /media/user with a disc mounted below it at a path with a space, a USB
// stick, a second drive mounted twice, a disc mounted over an automounter's
// placeholder, a disc covered by a later mount and a short line.
class FakeKernel {
 public:
  FakeKernel() {
    MakeDirs(tmp_.path() + "/proc/self");
    WriteFile(tmp_.path() + "/proc/self/mountinfo",
              "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
              "30 22 0:45 / /media/user rw,nosuid shared:2 - tmpfs tmpfs rw\n"
              "31 30 11:0 / /media/user/MY\\040DISC ro,relatime shared:3 - udf /dev/sr0 ro\n"
              "32 22 8:17 / /media/usb\\011stick rw shared:4 - vfat /dev/sdb1 rw\n"
              "33 22 11:1 / /mnt/cd2 ro - iso9660 /dev/sr1 ro\n"
              "short line 11:0 /x\n"
              "34 22 11:1 / /mnt/cd2 ro - iso9660 /dev/sr1 ro\n"
              "35 22 0:40 / /media/cdrom rw - autofs systemd-1 rw\n"
              "36 35 11:0 / /media/cdrom ro - udf /dev/sr0 ro\n"
              "37 22 11:1 / /mnt/covered ro - iso9660 /dev/sr1 ro\n"
              "38 37 8:1 / /mnt/covered rw - ext4 /dev/sda1 rw\n");
    Type("8:1", "0\n");
    Type("8:17", "0\n");
    Type("11:0", "5\n");
    Type("11:1", " 5 \n");
  }
  void Type(const std::string& device, const std::string& type) {
    MakeDirs(tmp_.path() + "/sys/dev/block/" + device + "/device");
    WriteFile(tmp_.path() + "/sys/dev/block/" + device + "/device/type", type);
  }
  KernelFiles files() const { return KernelFiles{tmp_.path()}; }
  std::string mountinfo() const { return testing_support::ReadFile(tmp_.path() + "/proc/self/mountinfo"); }

 private:
  TempDir tmp_;
};

TEST(OpticalDrives, MountUnescape) {
  const std::pair<std::string, std::string> cases[] = {
      {"/media/user/MY\\040DISC", "/media/user/MY DISC"},
      {"a\\011b\\012c\\134d", "a\tb\nc\\d"},
      // Decoded once: the backslash of "\134" never starts another escape.
      {"\\134040", "\\040"},
      {"\\041\\04\\", "\\041\\04\\"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(MountUnescape(in), want) << in;
}

TEST(OpticalDrives, ListsOpticalMountsInTableOrder) {
  FakeKernel kernel;
  const std::vector<OpticalMount> want = {
      {"/media/user/MY DISC", "11:0"}, {"/mnt/cd2", "11:1"}, {"/mnt/cd2", "11:1"},
      {"/media/cdrom", "11:0"},        {"/mnt/covered", "11:1"}};
  EXPECT_EQ(LinuxOpticalMounts(kernel.mountinfo(), kernel.files()), want);
  EXPECT_EQ(OpticalDirectories(kernel.files()),
            (std::vector<std::string>{"/media/user/MY DISC", "/mnt/cd2", "/mnt/cd2", "/media/cdrom", "/mnt/covered"}));

  TempDir empty;
  EXPECT_TRUE(OpticalDirectories(KernelFiles{empty.path()}).empty());
  EXPECT_TRUE(LinuxOpticalMounts("", kernel.files()).empty());
}

TEST(OpticalDrives, PlatformSourceKind) {
  FakeKernel kernel;
  const std::pair<const char*, std::string_view> cases[] = {
      {"/media/user/MY DISC", kSourceOptical},
      {"/media/user/MY DISC/ARCHIV", kSourceOptical},
      {"/media/user/MY DISC/", kSourceOptical},
      {"/media/user/MY DISC/./ARCHIV/..", kSourceOptical},
      {"/media/user/MY DISC/../other", kSourceFolder},   // on the RAM disk, which has no device type
      {"/media/user/MY DISCS", kSourceFolder},           // a longer name is not inside the disc
      {"/media/usb\tstick/data", kSourceFolder},          // a disk of another type
      {"/mnt/cd2", kSourceOptical},
      // Of two mounts at one point the later, visible one decides: a disc
      // mounted over an automounter's placeholder, a disk over a disc.
      {"/media/cdrom/ARCHIV", kSourceOptical},
      {"/mnt/covered", kSourceFolder},
      {"/home/user", kSourceFolder},
  };
  for (const auto& [folder, kind] : cases) EXPECT_EQ(PlatformSourceKind(folder, kernel.files()), kind) << folder;

  TempDir empty;
  EXPECT_EQ(PlatformSourceKind("/mnt/cd2", KernelFiles{empty.path()}), kSourceFolder);
  // The running system answers without failing.
  const std::string real = PlatformSourceKind("/");
  EXPECT_TRUE(real == kSourceFolder || real == kSourceOptical);
}

}  // namespace
}  // namespace velloran
