// Finding and loading archives by Windows paths.
#include "windows/archive_location.h"

#include <windows.h>

#include "base/windows/wide.h"
#include "base/windows/win_error.h"
#include "base/windows/win_folder.h"

namespace velloran::win {
namespace {

constexpr char kBadMetadataFile[] = "Neplatný typ alebo veľkosť súboru metadát";

}  // namespace

PathKind KindOfPath(const std::string& path) {
  auto wide = LongPath(path);
  if (!wide) return PathKind::kMissing;
  HANDLE h = CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathKind::kMissing;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  if (!ok) return PathKind::kOther;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::kFolder;
  return type == FILE_TYPE_DISK ? PathKind::kFile : PathKind::kOther;
}

Result<std::string> FindArchiveManifest(const std::string& typed) {
  // Absolute from here on, so that the parent of "." is a real folder.
  const std::string location = DisplayPath(VL_TRY(LongPath(typed)));
  const PathKind kind = KindOfPath(location);
  if (kind == PathKind::kMissing) {
    // The system's own reason (a missing drive, a path that does not exist).
    auto wide = LongPath(location);
    if (!wide) return Fail(wide.error());
    if (GetFileAttributesW(wide->c_str()) == INVALID_FILE_ATTRIBUTES) return Fail(LastPathError("stat", location));
    return Fail(MakePathError("stat", location, ENOENT));
  }
  std::string folder = location;
  if (kind != PathKind::kFolder) {
    if (SameName(BaseName(location), kJobManifestFileName)) return location;
    folder = ParentPath(location);
  }
  std::vector<std::string> candidates = {JoinPath(folder, kJobManifestFileName)};
  const std::string parent = ParentPath(folder);
  if (!parent.empty()) candidates.push_back(JoinPath(parent, kJobManifestFileName));
  for (const std::string& candidate : candidates) {
    if (KindOfPath(candidate) == PathKind::kFile) return candidate;
  }
  return Fail("V tomto umiestnení chýba manifest.json");
}

Result<LoadedJob> LoadArchive(const std::string& location) {
  const std::string path = VL_TRY(FindArchiveManifest(location));
  std::string folder = ParentPath(path);
  // Read below the folder's handle, so that a manifest that is a link (or a
  // reparse point) is refused as on Linux.
  WinFolder dir = VL_TRY(WinFolder::Open(folder));
  auto file = dir.ExistingFile(BaseName(path));
  if (!file) {
    const PathError* pe = AsError<PathError>(file.error());
    if (pe && (pe->errnum == ELOOP || pe->errnum == EISDIR)) return Fail(kBadMetadataFile);
    return Fail(file.error());
  }
  std::string data;
  std::vector<uint8_t> buffer(1 << 20);
  for (;;) {
    size_t n = VL_TRY((*file)->Read(buffer));
    if (n == 0) break;
    data.append(reinterpret_cast<const char*>(buffer.data()), n);
    if (static_cast<int64_t>(data.size()) > kMaxJobManifestBytes) return Fail(kBadMetadataFile);
  }
  VL_TRY((*file)->Close());
  JobManifest manifest = VL_TRY(DecodeJob(data));
  return LoadedJob{std::move(folder), std::move(manifest)};
}

std::string ProgramFolder() {
  std::wstring buffer(1024, L'\0');
  for (;;) {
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
    if (LoadArchive(manifest)) return manifest;
  }
  return std::nullopt;
}

std::string LocatePackage(const std::vector<std::string>& roots, const PackageInfo& row, const JobManifest& job) {
  std::string label;
  if (row.disc >= 1 && row.disc <= static_cast<int64_t>(job.discs.size())) {
    label = job.discs[static_cast<size_t>(row.disc - 1)].label;
  }
  for (const std::string& root : roots) {
    std::vector<std::string> folders = {root};
    if (!label.empty()) {
      folders.push_back(JoinPath(root, label));
      const std::string parent = ParentPath(root);
      if (!parent.empty()) folders.push_back(JoinPath(parent, label));
    }
    for (const std::string& folder : folders) {
      const std::string candidate = JoinPath(JoinPath(folder, "ARCHIV"), row.name);
      if (KindOfPath(candidate) == PathKind::kFile) return candidate;
    }
  }
  return {};
}

}  // namespace velloran::win
