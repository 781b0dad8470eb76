// The records of a source plan: mode words, statuses, closing a plan and
// opening one item's file only while it is still the scanned one.
#include "package/source_item.h"

#include <sys/stat.h>

#include "base/format.h"

namespace velloran {

uint32_t ModeWord(const struct stat& st) {
  uint32_t m = static_cast<uint32_t>(st.st_mode) & 0777u;
  if (S_ISDIR(st.st_mode)) m |= kModeDir;
  if (st.st_mode & S_ISUID) m |= kModeSetuid;
  if (st.st_mode & S_ISGID) m |= kModeSetgid;
  if (st.st_mode & S_ISVTX) m |= kModeSticky;
  return m;
}

SourceInfo SourceInfoOf(const struct stat& st) {
  SourceInfo info;
  // A folder's own size depends on the file system, not on what is archived.
  info.size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
  info.mode = ModeWord(st);
  info.mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  info.mtimeNsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
  info.dev = static_cast<uint64_t>(st.st_dev);
  info.ino = static_cast<uint64_t>(st.st_ino);
  return info;
}

std::string SourceItem::AbsolutePath() const { return root->FullPath(original); }

void SourcePlan::Close() {
  for (auto& root : roots) {
    // Closing a folder opened for reading loses nothing.
    if (root && root->IsOpen()) (void)root->Close();
  }
  roots.clear();
}

Result<File> CheckedSource(const ConfinedDir& root, std::string_view local, std::string_view name,
                           std::string_view /*original*/, int /*group*/, const SourceInfo& info) {
  struct stat st = VL_TRY(root.Lstat(local));
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_dev) != info.dev ||
      static_cast<uint64_t>(st.st_ino) != info.ino || static_cast<int64_t>(st.st_size) != info.size ||
      static_cast<int64_t>(st.st_mtim.tv_sec) != info.mtimeSec ||
      static_cast<int64_t>(st.st_mtim.tv_nsec) != info.mtimeNsec) {
    return Fail(Errorf("Zdroj sa zmenil: %q", name));
  }
  File file = VL_TRY(root.OpenRead(local));
  // The file opened must be the one just queried, still a regular file: it
  // may have been replaced in between, even by a named pipe (the open does
  // not wait for one), and nothing is read before this is proven.
  auto opened = file.Stat();
  if (!opened || !S_ISREG(opened->st_mode) || static_cast<uint64_t>(opened->st_dev) != info.dev ||
      static_cast<uint64_t>(opened->st_ino) != info.ino) {
    (void)file.Close();  // read only and refused anyway: the change is the failure
    return Fail(Errorf("Zdroj sa zmenil: %q", name));
  }
  return file;
}

Result<File> CheckedSource(const SourceItem& item) {
  return CheckedSource(*item.root, item.Local(), item.name, item.original, item.group, item.info);
}

}  // namespace velloran
