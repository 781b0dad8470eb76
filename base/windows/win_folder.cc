// Confined folder handles on the native NT interface (NtCreateFile relative
// to a folder handle, NtSetInformationFile, NtQueryDirectoryFile).
//
// Written on these calls because the Win32 layer has no open relative to a
// folder handle, and no library offers one. Every operation resolves the
// folder that holds its last component one component at a time, checking
// each (see win_folder.h), and then acts on that single name relative to
// the folder's handle.
#include "base/windows/win_folder.h"

#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "base/destination_failure.h"
#include "base/format.h"
#include "base/windows/wide.h"
#include "base/windows/win_error.h"

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apcRoutine, PVOID apcContext,
                                               PIO_STATUS_BLOCK ioStatus, PVOID buffer, ULONG length,
                                               FILE_INFORMATION_CLASS infoClass, BOOLEAN singleEntry,
                                               PUNICODE_STRING fileName, BOOLEAN restartScan);

namespace velloran::win {
namespace {

constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006L);
constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000FL);
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);
constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034L);

// FileDispositionInfoEx of Windows 10 1607, which the headers offer only to
// builds that require that version.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// Folders are pinned while held: no one may rename or remove them.
constexpr ULONG kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ULONG kAnyShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ULONG kSyncOptions = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;

// An owned handle.
class Owned {
 public:
  Owned() = default;
  explicit Owned(HANDLE h) : h_(h) {}
  Owned(Owned&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~Owned() { Reset(); }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void Reset() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

Error NtPathError(std::string op, const std::string& full, NTSTATUS status) {
  if (status == kStatusFileIsADirectory) return MakePathError(std::move(op), full, EISDIR);
  return PathErrorFromNtStatus(std::move(op), full, status);
}

Error Refused(std::string_view op, const std::string& full, std::string_view reason, int errnum) {
  return Error(std::string(op) + " " + full + ": " + std::string(reason),
               std::make_shared<PathError>(std::string(op), full, errnum));
}

Error LinkRefused(std::string_view op, const std::string& full) {
  return MakePathError(std::string(op), full, ELOOP);
}

// Splits a relative path (components separated by "/" or "\") into names;
// refuses what could leave the folder, name a stream or a pattern, or name
// a component ambiguously.
Result<std::vector<std::wstring>> SplitRel(std::string_view rel, std::string_view op, const std::string& full) {
  std::vector<std::wstring> parts;
  if (rel.empty()) return parts;
  if (rel.front() == '/' || rel.front() == '\\' || (rel.size() >= 2 && rel[1] == ':')) {
    return Fail(Refused(op, full, "path escapes from parent", EXDEV));
  }
  size_t start = 0;
  while (true) {
    size_t end = rel.find_first_of("/\\", start);
    std::string_view part = rel.substr(start, end == std::string_view::npos ? rel.npos : end - start);
    if (part == "..") return Fail(Refused(op, full, "path escapes from parent", EXDEV));
    if (part.empty() || part == "." ||
        part.find_first_of(std::string_view(":*?<>\"|\0", 8)) != std::string_view::npos) {
      return Fail(Refused(op, full, "invalid path", EINVAL));
    }
    auto wide = Widen(part);
    if (!wide) return Fail(Refused(op, full, "invalid path", EINVAL));
    parts.push_back(std::move(*wide));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

struct OpenResult {
  NTSTATUS status;
  Owned handle;
  ULONG_PTR information;  // FILE_CREATED, FILE_OPENED, ...
};

// NtCreateFile of the single name `name` relative to the folder `dir` ("" is
// the folder itself, opened anew).
OpenResult OpenAt(HANDLE dir, std::wstring_view name, ACCESS_MASK access, ULONG share, ULONG disposition,
                  ULONG options) {
  UNICODE_STRING u;
  u.Buffer = const_cast<PWSTR>(name.data());
  u.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  u.MaximumLength = u.Length;
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  NTSTATUS status = NtCreateFile(&h, access | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                                 options | kSyncOptions, nullptr, 0);
  OpenResult r{status, Owned(NT_SUCCESS(status) ? h : nullptr), io.Information};
  return r;
}

Result<ULONG> HandleAttributes(HANDLE h, std::string_view op, const std::string& full) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) {
    return Fail(LastPathError(std::string(op), full));
  }
  return info.FileAttributes;
}

struct Listed {
  ULONG attributes = 0;
  int64_t size = 0;
};

// `name` as the listing of the folder `dir` shows it, or nullopt when the
// folder has no such entry. The query runs on a fresh handle of the folder,
// because a handle keeps the first name pattern it was queried with.
Result<std::optional<Listed>> ListedEntry(HANDLE dir, std::wstring_view name, std::string_view op,
                                          const std::string& full) {
  OpenResult fresh = OpenAt(dir, L"", FILE_LIST_DIRECTORY, kAnyShare, FILE_OPEN, FILE_DIRECTORY_FILE);
  if (!NT_SUCCESS(fresh.status)) return Fail(NtPathError(std::string(op), full, fresh.status));
  alignas(8) unsigned char buffer[sizeof(FILE_DIRECTORY_INFORMATION) + 600];
  UNICODE_STRING mask;
  mask.Buffer = const_cast<PWSTR>(name.data());
  mask.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  mask.MaximumLength = mask.Length;
  IO_STATUS_BLOCK io{};
  NTSTATUS status = NtQueryDirectoryFile(fresh.handle.get(), nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                                         FileDirectoryInformation, TRUE, &mask, TRUE);
  if (status == kStatusNoSuchFile || status == kStatusNoMoreFiles || status == kStatusObjectNameNotFound) {
    return std::optional<Listed>();
  }
  if (!NT_SUCCESS(status)) return Fail(NtPathError(std::string(op), full, status));
  const auto* entry = reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(buffer);
  return std::optional<Listed>(Listed{entry->FileAttributes, entry->EndOfFile.QuadPart});
}

// Whether the program runs under Wine, which follows a Unix link even when
// asked to open the reparse point itself and shows it as one only in its
// folder's listing. On Windows the open handle tells the truth by itself.
bool UnderWine() {
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

// Whether the existing entry `name` of `dir`, opened as `h`, is no link:
// the open handle may not show a reparse point, nor (under Wine) the
// folder's listing. `allowOwnLink` accepts a handle on the reparse point
// itself (one opened without following it), for removal.
Status CheckNotLink(HANDLE dir, std::wstring_view name, HANDLE h, std::string_view op, const std::string& full,
                    bool allowOwnLink = false) {
  const ULONG attributes = VL_TRY(HandleAttributes(h, op, full));
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (allowOwnLink) return Ok();
    return Fail(LinkRefused(op, full));
  }
  if (!UnderWine()) return Ok();
  auto listed = VL_TRY(ListedEntry(dir, name, op, full));
  if (listed && (listed->attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return Fail(LinkRefused(op, full));
  return Ok();
}

// Opens the existing folder `name` of `dir` as a checked folder handle.
Result<Owned> OpenChildFolder(HANDLE dir, std::wstring_view name, std::string_view op, const std::string& full) {
  OpenResult r = OpenAt(dir, name, kFolderAccess, kFolderShare, FILE_OPEN, FILE_DIRECTORY_FILE);
  if (!NT_SUCCESS(r.status)) return Fail(NtPathError(std::string(op), full, r.status));
  VL_TRY(CheckNotLink(dir, name, r.handle.get(), op, full));
  return std::move(r.handle);
}

// A folder handle that is either borrowed (the root) or owned.
struct FolderRef {
  HANDLE borrowed = nullptr;
  Owned owned;
  HANDLE get() const { return owned.get() ? owned.get() : borrowed; }
};

// The folder made of the first `count` names of `parts` below `root`.
Result<FolderRef> WalkFolders(HANDLE root, const std::vector<std::wstring>& parts, size_t count, std::string_view op,
                              const std::string& full) {
  FolderRef cur{root, Owned()};
  for (size_t i = 0; i < count; ++i) {
    Owned next = VL_TRY(OpenChildFolder(cur.get(), parts[i], op, full));
    cur.owned = std::move(next);
  }
  return cur;
}

// The folder holding the last name of `rel`, and that name.
struct Parent {
  FolderRef folder;
  std::wstring name;
};

Result<Parent> ResolveParent(HANDLE root, std::string_view rel, std::string_view op, const std::string& full) {
  auto parts = VL_TRY(SplitRel(rel, op, full));
  if (parts.empty()) return Fail(Refused(op, full, "invalid path", EINVAL));
  FolderRef folder = VL_TRY(WalkFolders(root, parts, parts.size() - 1, op, full));
  return Parent{std::move(folder), std::move(parts.back())};
}

EntryKind KindOf(ULONG attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
  return EntryKind::kFile;
}

// Marks the open entry for removal; POSIX semantics take the name away at
// once where the system has them (Windows 10 1709 and later).
Status Dispose(HANDLE h, std::string_view op, const std::string& full) {
  FILE_DISPOSITION_INFO_EX ex{};
  ex.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
  if (SetFileInformationByHandle(h, kFileDispositionInfoEx, &ex, sizeof ex)) return Ok();
  const DWORD exError = GetLastError();
  if (exError != ERROR_INVALID_PARAMETER && exError != ERROR_NOT_SUPPORTED && exError != ERROR_INVALID_FUNCTION) {
    return Fail(PathErrorFromWin32(std::string(op), full, exError));
  }
  FILE_DISPOSITION_INFO plain{};
  plain.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain)) {
    return Fail(LastPathError(std::string(op), full));
  }
  return Ok();
}

}  // namespace

// ---- WinFile ----

WinFile::~WinFile() {
  if (handle_) CloseHandle(handle_);
}

Result<size_t> WinFile::Read(ByteSpan buf) {
  if (!handle_) return Fail(MakePathError("read", path_, EBADF));
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size(), 1u << 30));
  if (!ReadFile(handle_, buf.data(), want, &n, nullptr)) {
    DWORD e = GetLastError();
    if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) return size_t{0};
    return Fail(PathErrorFromWin32("read", path_, e));
  }
  return static_cast<size_t>(n);
}

Status WinFile::Write(ConstByteSpan data) {
  if (!handle_) return Fail(DestinationFailure(MakePathError("write", path_, EBADF)));
  size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    if (!WriteFile(handle_, data.data() + done, want, &n, nullptr)) {
      return Fail(DestinationFailure(LastPathError("write", path_)));
    }
    if (n == 0) return Fail(DestinationFailure(MakePathError("write", path_, EIO)));
    done += n;
  }
  return Ok();
}

Status WinFile::Seek(int64_t offset) {
  if (!handle_) return Fail(MakePathError("seek", path_, EBADF));
  LARGE_INTEGER to;
  to.QuadPart = offset;
  if (!SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) return Fail(LastPathError("seek", path_));
  return Ok();
}

Status WinFile::Sync() {
  if (!handle_) return Fail(DestinationFailure(MakePathError("sync", path_, EBADF)));
  if (!FlushFileBuffers(handle_)) return Fail(DestinationFailure(LastPathError("sync", path_)));
  return Ok();
}

Status WinFile::Close() {
  if (!handle_) return Fail(MakePathError("close", path_, EBADF));
  HANDLE h = std::exchange(handle_, nullptr);
  if (!CloseHandle(h)) return Fail(LastPathError("close", path_));
  return Ok();
}

}  // namespace velloran::win

namespace velloran {

Result<OpenedFile> OpenForReading(const std::string& path) {
  std::wstring wide = VL_TRY(win::LongPath(path));
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(win::LastPathError("open", path));
  auto file = std::make_unique<win::WinFile>(h, path);
  FILE_STANDARD_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info)) {
    return Fail(win::LastPathError("stat", path));
  }
  const bool regular = !info.Directory && GetFileType(h) == FILE_TYPE_DISK;
  return OpenedFile{std::move(file), regular, static_cast<int64_t>(info.EndOfFile.QuadPart)};
}

}  // namespace velloran

namespace velloran::win {

// ---- WinFolder ----

WinFolder::WinFolder(WinFolder&& o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)), path_(std::move(o.path_)) {}

WinFolder& WinFolder::operator=(WinFolder&& o) noexcept {
  if (this != &o) {
    if (handle_) CloseHandle(handle_);
    handle_ = std::exchange(o.handle_, nullptr);
    path_ = std::move(o.path_);
  }
  return *this;
}

WinFolder::~WinFolder() {
  if (handle_) CloseHandle(handle_);
}

Result<WinFolder> WinFolder::Open(const std::string& path) {
  std::wstring wide = VL_TRY(LongPath(path));
  HANDLE h = CreateFileW(wide.c_str(), kFolderAccess, kFolderShare, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
  std::string shown = DisplayPath(wide);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastPathError("open", shown));
  Owned owned(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return Fail(LastPathError("stat", shown));
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return Fail(MakePathError("open", shown, ENOTDIR));
  return WinFolder(owned.release(), std::move(shown));
}

std::string WinFolder::FullPath(std::string_view rel) const { return rel.empty() ? path_ : JoinPath(path_, rel); }

Result<std::string> WinFolder::FinalPath() const {
  std::wstring buffer(1024, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return Fail(LastPathError("stat", path_));
    if (n < buffer.size()) {
      buffer.resize(n);
      return DisplayPath(buffer);
    }
    buffer.resize(n + 1);
  }
}

Status WinFolder::MakeFolders(std::string_view rel) const {
  const std::string full = FullPath(rel);
  auto parts = VL_TRY(OnDestination(SplitRel(rel, "mkdirat", full)));
  FolderRef cur{handle_, Owned()};
  std::string done;
  for (const std::wstring& part : parts) {
    done = done.empty() ? NarrowLossy(part) : done + "\\" + NarrowLossy(part);
    const std::string at = FullPath(done);
    OpenResult r = OpenAt(cur.get(), part, kFolderAccess, kFolderShare, FILE_OPEN_IF, FILE_DIRECTORY_FILE);
    if (!NT_SUCCESS(r.status)) return Fail(DestinationFailure(NtPathError("mkdirat", at, r.status)));
    if (r.information != FILE_CREATED) {
      VL_TRY(OnDestination(CheckNotLink(cur.get(), part, r.handle.get(), "mkdirat", at)));
    }
    cur.owned = std::move(r.handle);
  }
  return Ok();
}

Result<std::unique_ptr<HandleFile>> WinFolder::NewFile(std::string_view rel) const {
  const std::string full = FullPath(rel);
  Parent p = VL_TRY(OnDestination(ResolveParent(handle_, rel, "openat", full)));
  OpenResult r = OpenAt(p.folder.get(), p.name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, FILE_CREATE,
                        FILE_NON_DIRECTORY_FILE);
  if (!NT_SUCCESS(r.status)) return Fail(DestinationFailure(NtPathError("openat", full, r.status)));
  return std::make_unique<WinFile>(r.handle.release(), full);
}

Result<std::unique_ptr<HandleFile>> WinFolder::ExistingFile(std::string_view rel) const {
  const std::string full = FullPath(rel);
  Parent p = VL_TRY(ResolveParent(handle_, rel, "open", full));
  OpenResult r = OpenAt(p.folder.get(), p.name, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN,
                        FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY);
  if (!NT_SUCCESS(r.status)) return Fail(NtPathError("open", full, r.status));
  VL_TRY(CheckNotLink(p.folder.get(), p.name, r.handle.get(), "open", full));
  return std::make_unique<WinFile>(r.handle.release(), full);
}

Result<std::unique_ptr<HandleFile>> WinFolder::ExistingFileForWriting(std::string_view rel) const {
  const std::string full = FullPath(rel);
  Parent p = VL_TRY(OnDestination(ResolveParent(handle_, rel, "openat", full)));
  OpenResult r = OpenAt(p.folder.get(), p.name, GENERIC_WRITE, FILE_SHARE_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  if (!NT_SUCCESS(r.status)) return Fail(DestinationFailure(NtPathError("openat", full, r.status)));
  VL_TRY(OnDestination(CheckNotLink(p.folder.get(), p.name, r.handle.get(), "openat", full)));
  return std::make_unique<WinFile>(r.handle.release(), full);
}

Status WinFolder::MakeFolder(std::string_view rel) const {
  const std::string full = FullPath(rel);
  Parent p = VL_TRY(OnDestination(ResolveParent(handle_, rel, "mkdirat", full)));
  OpenResult r = OpenAt(p.folder.get(), p.name, kFolderAccess, kFolderShare, FILE_CREATE, FILE_DIRECTORY_FILE);
  if (!NT_SUCCESS(r.status)) return Fail(DestinationFailure(NtPathError("mkdirat", full, r.status)));
  return Ok();
}

Result<EntryInfo> WinFolder::Query(std::string_view rel) const {
  const std::string full = FullPath(rel);
  if (rel.empty()) return EntryInfo{BaseName(path_), EntryKind::kFolder, 0};
  Parent p = VL_TRY(ResolveParent(handle_, rel, "fstatat", full));
  auto listed = VL_TRY(ListedEntry(p.folder.get(), p.name, "fstatat", full));
  if (!listed) return Fail(MakePathError("fstatat", full, ENOENT));
  const EntryKind kind = KindOf(listed->attributes);
  return EntryInfo{NarrowLossy(p.name), kind, kind == EntryKind::kFile ? listed->size : 0};
}

Result<WinFolder> WinFolder::OpenDir(std::string_view rel) const {
  const std::string full = FullPath(rel);
  auto parts = VL_TRY(SplitRel(rel, "open", full));
  if (parts.empty()) {
    OpenResult r = OpenAt(handle_, L"", kFolderAccess, kFolderShare, FILE_OPEN, FILE_DIRECTORY_FILE);
    if (!NT_SUCCESS(r.status)) return Fail(NtPathError("open", full, r.status));
    return WinFolder(r.handle.release(), full);
  }
  FolderRef folder = VL_TRY(WalkFolders(handle_, parts, parts.size(), "open", full));
  return WinFolder(folder.owned.release(), full);
}

Result<std::unique_ptr<FolderHandle>> WinFolder::OpenFolder(std::string_view rel) const {
  WinFolder dir = VL_TRY(OpenDir(rel));
  return std::make_unique<WinFolder>(std::move(dir));
}

Result<bool> WinFolder::Exists(std::string_view rel) const {
  Result<EntryInfo> info = Query(rel);
  if (info) return true;
  const PathError* pe = AsError<PathError>(info.error());
  if (pe && pe->errnum == ENOENT) return false;
  return Fail(info.error());
}

Result<std::vector<EntryInfo>> WinFolder::ReadDir(std::string_view rel) const {
  WinFolder dir = VL_TRY(OpenDir(rel));
  const std::string full = FullPath(rel);
  OpenResult listing = OpenAt(dir.handle_, L"", FILE_LIST_DIRECTORY, kAnyShare, FILE_OPEN, FILE_DIRECTORY_FILE);
  if (!NT_SUCCESS(listing.status)) return Fail(NtPathError("open", full, listing.status));
  std::vector<EntryInfo> entries;
  std::vector<unsigned char> buffer(64 * 1024);
  for (BOOLEAN restart = TRUE;; restart = FALSE) {
    IO_STATUS_BLOCK io{};
    NTSTATUS status = NtQueryDirectoryFile(listing.handle.get(), nullptr, nullptr, nullptr, &io, buffer.data(),
                                           static_cast<ULONG>(buffer.size()), FileDirectoryInformation, FALSE, nullptr,
                                           restart);
    if (status == kStatusNoMoreFiles || status == kStatusNoSuchFile) break;
    if (!NT_SUCCESS(status)) return Fail(NtPathError("readdirent", full, status));
    for (size_t offset = 0;;) {
      const auto* e = reinterpret_cast<const FILE_DIRECTORY_INFORMATION*>(buffer.data() + offset);
      std::wstring_view name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        std::string utf8 = VL_TRY(Narrow(name));
        const EntryKind kind = KindOf(e->FileAttributes);
        entries.push_back(EntryInfo{std::move(utf8), kind, kind == EntryKind::kFile ? e->EndOfFile.QuadPart : 0});
      }
      if (e->NextEntryOffset == 0) break;
      offset += e->NextEntryOffset;
    }
  }
  std::sort(entries.begin(), entries.end(), [](const EntryInfo& a, const EntryInfo& b) { return a.name < b.name; });
  return entries;
}

Status WinFolder::RenameNoReplace(std::string_view from, std::string_view to) const {
  const std::string fromFull = FullPath(from);
  const std::string toFull = FullPath(to);
  const std::string shown = fromFull + " " + toFull;
  Parent source = VL_TRY(OnDestination(ResolveParent(handle_, from, "renameat", fromFull)));
  Parent target = VL_TRY(OnDestination(ResolveParent(handle_, to, "renameat", toFull)));
  OpenResult r = OpenAt(source.folder.get(), source.name, DELETE | FILE_READ_ATTRIBUTES, kAnyShare, FILE_OPEN, 0);
  if (!NT_SUCCESS(r.status)) return Fail(DestinationFailure(NtPathError("renameat", shown, r.status)));
  VL_TRY(OnDestination(CheckNotLink(source.folder.get(), source.name, r.handle.get(), "renameat", shown)));
  const size_t nameBytes = target.name.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + nameBytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = target.folder.get();
  info->FileNameLength = static_cast<ULONG>(nameBytes);
  std::copy(target.name.begin(), target.name.end(), info->FileName);
  IO_STATUS_BLOCK io{};
  NTSTATUS status = NtSetInformationFile(r.handle.get(), &io, info, static_cast<ULONG>(buffer.size()),
                                         FileRenameInformation);
  if (!NT_SUCCESS(status)) return Fail(DestinationFailure(NtPathError("renameat", shown, status)));
  return Ok();
}

Status WinFolder::Remove(std::string_view rel) const {
  const std::string full = FullPath(rel);
  Parent p = VL_TRY(ResolveParent(handle_, rel, "unlinkat", full));
  OpenResult r = OpenAt(p.folder.get(), p.name, DELETE | FILE_READ_ATTRIBUTES, kAnyShare, FILE_OPEN, 0);
  if (!NT_SUCCESS(r.status)) return Fail(NtPathError("unlinkat", full, r.status));
  // A handle on the reparse point itself removes only the link; a handle
  // the system opened through a link would remove what it points to.
  VL_TRY(CheckNotLink(p.folder.get(), p.name, r.handle.get(), "unlinkat", full, true));
  return Dispose(r.handle.get(), "unlinkat", full);
}

Status WinFolder::RemoveAll(std::string_view rel) const {
  // An explicit stack of the folders being emptied, so that a tree of any
  // depth cannot exhaust the call stack. The first failure is reported; the
  // other entries are still removed, and a folder that keeps an entry is
  // not attempted itself, nor are the folders above it.
  struct Frame {
    std::string rel;
    std::vector<EntryInfo> entries;
    size_t next = 0;
    bool kept = false;  // an entry below could not be removed
  };
  std::vector<Frame> stack;
  std::optional<Error> first;
  // The empty path names the handle's own folder, which is never emptied
  // through it (a path cut down to nothing would otherwise take everything).
  if (rel.empty()) return Fail(Refused("unlinkat", FullPath(rel), "invalid path", EINVAL));

  // Removes `entry` when it is no folder; pushes it when it is one. False
  // when it could not be removed (or listed).
  auto visit = [&](const std::string& entry) -> bool {
    auto info = Query(entry);
    if (!info) {
      const PathError* pe = AsError<PathError>(info.error());
      if (pe && pe->errnum == ENOENT) return true;
      if (!first) first = info.error();
      return false;
    }
    if (info->kind != EntryKind::kFolder) {
      if (entry.empty()) return true;
      if (Status s = Remove(entry); !s) {
        if (!first) first = s.error();
        return false;
      }
      return true;
    }
    Result<std::vector<EntryInfo>> entries = ReadDir(entry);
    if (!entries) {
      if (!first) first = entries.error();
      return false;
    }
    stack.push_back(Frame{entry, std::move(*entries), 0, false});
    return true;
  };

  visit(std::string(rel));
  while (!stack.empty()) {
    const size_t at = stack.size() - 1;
    Frame& top = stack[at];
    if (top.next < top.entries.size()) {
      const std::string& name = top.entries[top.next++].name;
      const std::string child = top.rel.empty() ? name : top.rel + "\\" + name;
      if (!visit(child)) stack[at].kept = true;  // a push may have moved `top`
      continue;
    }
    const Frame done = std::move(top);
    stack.pop_back();
    bool removed = !done.kept;
    if (removed && !done.rel.empty()) {
      if (Status s = Remove(done.rel); !s) {
        if (!first) first = s.error();
        removed = false;
      }
    }
    if (!removed && !stack.empty()) stack.back().kept = true;
  }
  if (first) return Fail(*first);
  return Ok();
}

Status WinFolder::Close() {
  if (!handle_) return Ok();
  HANDLE h = std::exchange(handle_, nullptr);
  if (!CloseHandle(h)) return Fail(LastPathError("close", path_));
  return Ok();
}

}  // namespace velloran::win
