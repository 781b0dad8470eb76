// Optical drive detection from the mount table and sysfs.
#include "verify/optical_drives.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "format/path_clean.h"
#include "package/directories.h"

namespace velloran {
namespace {

// Finds optical discs by joining two kernel sources: a mount table row gives a mount point and a
// device number, and that number selects the sysfs file with the device type. The table text is
// split into MountLine rows, and IsOpticalDevice looks up the device of a row. Listing tests every
// row, while the question about one folder first picks the mount that decides and looks up only
// that one. Failed reads end in an empty list or the plain folder kind. Nothing is kept between
// calls, so each one reads the kernel files again.
struct MountLine {
  std::string device;  // third field
  std::string point;   // fifth field, unescaped
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Runs of whitespace yield no empty fields, which keeps field positions stable. The returned views
// point into `line` and must not outlive its text.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// The usable lines of a mount table: those with at least 7 fields.
std::vector<MountLine> ParseMountTable(std::string_view table) {
  std::vector<MountLine> lines;
  size_t pos = 0;
  // An empty table still gets one pass, which finds no fields. A last line without a line feed
  // sets pos to size + 1 and ends the loop.
  while (pos <= table.size()) {
    size_t end = table.find('\n', pos);
    if (end == std::string_view::npos) end = table.size();
    std::vector<std::string_view> fields = SplitFields(table.substr(pos, end - pos));
    // Unescaping comes after splitting, since a decoded space in a mount point would otherwise
    // shift the later fields.
    if (fields.size() >= 7) lines.push_back(MountLine{std::string(fields[2]), MountUnescape(fields[4])});
    pos = end + 1;
  }
  return lines;
}

// Reads until end of file and doesn't ask for the size first, because files under /proc report a
// size of 0. A read error discards what was already collected.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  // O_NONBLOCK keeps anything but a regular or kernel file from blocking.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

std::optional<std::string> ReadMountTable(const KernelFiles& kernel) {
  return ReadWholeFile(kernel.root + "/proc/self/mountinfo");
}

// The kernel ends the value with a line feed, so it is trimmed before the comparison: " 5 \n"
// becomes "5". A mount without such a type file, like a tmpfs, counts as not optical.
bool IsOpticalDevice(const KernelFiles& kernel, const std::string& device) {
  std::optional<std::string> type = ReadWholeFile(kernel.root + "/sys/dev/block/" + device + "/device/type");
  if (!type) return false;
  size_t begin = 0, end = type->size();
  while (begin < end && (IsSpace((*type)[begin]) || (*type)[begin] == '\n')) ++begin;
  while (end > begin && (IsSpace((*type)[end - 1]) || (*type)[end - 1] == '\n')) --end;
  return std::string_view(*type).substr(begin, end - begin) == "5";
}

}  // namespace

std::string MountUnescape(std::string_view text) {
  static constexpr struct {
    std::string_view code;
    char value;
  } kEscapes[] = {{"\\040", ' '}, {"\\011", '\t'}, {"\\012", '\n'}, {"\\134", '\\'}};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool decoded = false;
    if (text[i] == '\\') {
      for (const auto& e : kEscapes) {
        // Near the end of the text substr returns fewer than 4 characters, which match no code, so
        // a cut-off escape is copied as it stands.
        if (text.substr(i, 4) == e.code) {
          out += e.value;
          i += 4;
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) out += text[i++];
  }
  return out;
}

std::vector<OpticalMount> LinuxOpticalMounts(std::string_view table, const KernelFiles& kernel) {
  std::vector<OpticalMount> mounts;
  for (MountLine& line : ParseMountTable(table)) {
    if (IsOpticalDevice(kernel, line.device)) mounts.push_back(OpticalMount{std::move(line.point), line.device});
  }
  return mounts;
}

std::vector<std::string> OpticalDirectories(const KernelFiles& kernel) {
  std::vector<std::string> dirs;
  std::optional<std::string> table = ReadMountTable(kernel);
  if (!table) return dirs;
  for (OpticalMount& m : LinuxOpticalMounts(*table, kernel)) dirs.push_back(std::move(m.path));
  return dirs;
}

std::string PlatformSourceKind(const std::string& folder, const KernelFiles& kernel) {
  std::optional<std::string> table = ReadMountTable(kernel);
  if (!table) return std::string(kSourceFolder);
  const std::string target = AbsoluteCleanPath(folder);
  const MountLine* best = nullptr;
  size_t bestLength = 0;
  // `best` points into this vector, so it has to live until the device lookup after the loop.
  std::vector<MountLine> lines = ParseMountTable(*table);
  // For /mnt/covered with mounts at /, /mnt/covered and again /mnt/covered, the lengths are 1, 12
  // and 12; the >= lets the third row replace the second, and its device decides.
  for (const MountLine& line : lines) {
    std::string point = AbsoluteCleanPath(line.point);
    if (!PathInside(point, target)) continue;
    // Of two mounts at the same point the later one covers the earlier and
    // is the one whose files the folder shows (an automounter's placeholder
    // is listed before the disc mounted over it).
    if (best == nullptr || line.point.size() >= bestLength) {
      best = &line;
      bestLength = line.point.size();
    }
  }
  if (best != nullptr && IsOpticalDevice(kernel, best->device)) return std::string(kSourceOptical);
  return std::string(kSourceFolder);
}

}  // namespace velloran
