// Finding and loading archives by Windows paths.
#include "windows/archive_location.h"

#include <windows.h>

#include "base/io.h"
#include "base/windows/wide.h"
#include "base/windows/win_folder.h"

namespace velloran::win {
namespace {

// Supplies the Windows path rules to the shared archive search and answers where a manifest or
// package file is. WindowsPaths builds, splits and compares paths and reads the manifest with a
// size limit. WindowsDiscPaths hands out one instance of it, which the search, load and package
// lookup functions pass to the shared code. ManifestBesideProgram starts from ProgramFolder
// instead of an operator's choice and goes through LoadArchive.
constexpr char kBadMetadataFile[] = "Neplatný typ alebo veľkosť súboru metadát";

class WindowsPaths final : public DiscPaths {
 public:
  // Absolute from here on, so that the parent of "." is a real folder.
  Result<std::string> StartingPoint(const std::string& location) const override {
    return DisplayPath(VL_TRY(LongPath(location)));
  }
  std::string Join(std::string_view folder, std::string_view name) const override { return JoinPath(folder, name); }
  std::string FolderOf(std::string_view path) const override { return ParentPath(path); }
  std::string ParentFolder(std::string_view folder) const override { return ParentPath(folder); }
  bool HasName(std::string_view path, std::string_view name) const override { return SameName(BaseName(path), name); }
  // Read below the folder's handle, so that a manifest that is a link (or a
  // reparse point) is refused as on Linux.
  Result<std::string> ReadManifest(const std::string& path) const override {
    WinFolder dir = VL_TRY(WinFolder::Open(ParentPath(path)));
    auto file = dir.ExistingFile(BaseName(path));
    if (!file) {
      const PathError* pe = AsError<PathError>(file.error());
      // A link (ELOOP) or a folder (EISDIR) in the manifest's place gets the same message as an
      // oversized file below. Other errors, such as a missing file, pass through unchanged.
      if (pe && (pe->errnum == ELOOP || pe->errnum == EISDIR)) return Fail(kBadMetadataFile);
      return Fail(file.error());
    }
    Result<std::string> data = ReadAtMost(**file, kMaxJobManifestBytes);
    if (!data) {
      if (IsError(data.error(), ReadLimitExceeded())) return Fail(kBadMetadataFile);
      return Fail(data.error());
    }
    VL_TRY((*file)->Close());
    return data;
  }
};

}  // namespace

const DiscPaths& WindowsDiscPaths() {
  static const WindowsPaths paths;
  return paths;
}

Result<std::string> FindArchiveManifest(const std::string& location) {
  return FindManifest(location, WindowsDiscPaths());
}

Result<LoadedJob> LoadArchive(const std::string& location) { return LoadJob(location, WindowsDiscPaths()); }

std::string ProgramFolder() {
  std::wstring buffer(1024, L'\0');
  for (;;) {
    // A path that does not fit is cut and the buffer size is returned, so only n below the size
    // proves a whole path. 1023 characters fit the first buffer; 1024 make it grow to 2048.
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return ".";
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return ParentPath(DisplayPath(buffer));
}

std::optional<std::string> ManifestBesideProgram() {
  const std::string folder = ProgramFolder();
  for (const std::string& candidate : {folder, ParentPath(folder)}) {
    if (candidate.empty()) continue;
    const std::string manifest = JoinPath(candidate, kJobManifestFileName);
    // Loading, not mere existence, decides: a manifest that does not decode is passed over and the
    // parent folder is tried.
    if (LoadArchive(manifest)) return manifest;
  }
  return std::nullopt;
}

std::string LocatePackage(const std::vector<std::string>& roots, const PackageInfo& row, const JobManifest& job) {
  return velloran::LocatePackage(roots, row, job, WindowsDiscPaths());
}

}  // namespace velloran::win
