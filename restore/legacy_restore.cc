// The restore of an older single-file archive: opening and proving the
// archive file, decryption, the staging folder, extraction under the
// archive's member rules, and publication.
#include "restore/legacy_restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <vector>

#include "base/posix/folder_lock.h"
#include "base/destination_failure.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/storage.h"
#include "base/unique_folder.h"
#include "format/age_errors.h"
#include "format/age_stream.h"
#include "package/directories.h"
#include "package/free_space.h"
#include "package/package_reader.h"
#include "format/path_registry.h"
#include "format/path_rules.h"
#include "format/tar_reader.h"
#include "restore/legacy_checksum.h"
#include "restore/legacy_manifest.h"
#include "restore/restore_engine.h"

namespace velloran {
namespace {

constexpr char kManifestMember[] = ".velloran/manifest.json";
constexpr size_t kCopyBuffer = 256 * 1024;

Error NotRegularArchive() { return Error("Archív musí byť bežný súbor"); }

std::string_view FirstComponent(std::string_view path) { return path.substr(0, path.find('/')); }

// A relative path that stays below the folder it is resolved in: not empty,
// not absolute, no "..", "." or empty component.
bool IsLocalPath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// A new staging folder ".Velloran-rozpracovane-<random decimal number>" in
// `parent`; the number later names the published folder as well.
Result<std::string> MakeStagingDirectory(const std::string& parent) {
  const std::string name = VL_TRY(MakeUniqueFolder(SystemStorage(), parent, kStagingPrefix, UniqueSuffix::kDecimal));
  return JoinPath(parent, name);
}

Result<std::string> ReadWhole(Reader& r, int64_t size) {
  std::string data(static_cast<size_t>(size), '\0');
  size_t got = VL_TRY(ReadFull(r, ByteSpan(reinterpret_cast<uint8_t*>(data.data()), data.size())));
  if (got != data.size()) return Fail(TarUnexpectedEof());
  return data;
}

// Everything that happens inside the staging folder; the caller removes the
// folder when this fails.
Result<LegacyExtraction> FillStaging(const Context& ctx, const std::string& staging, Reader& payload,
                                     const ProgressFunc& progress) {
  ConfinedDir dir = VL_TRY(ConfinedDir::Open(staging));
  Result<LegacyExtraction> extracted = ExtractAndVerify(ctx, dir, payload, progress);
  if (!extracted) {
    (void)dir.Close();  // the extraction's failure is the one to report
    return Fail(Errorf("Obnova zlyhala: %w", extracted.error()));
  }
  VL_TRY(dir.Close());
  VL_TRY(ctx.Err());
  return extracted;
}

}  // namespace

bool IsRecoveryArchive(std::string_view path) {
  std::string name(BaseName(path));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name.ends_with(kLegacyArchiveSuffix);
}

std::string LegacyRestoreSummary(const LegacyRestoreResult& result) {
  std::string text = Sprintf("Obnovené súbory: %d\nAutentifikácia šifrovania age: úspešná.\n", result.files);
  text += result.externalChecksum ? "Vonkajší SHA-256: overený.\n" : "Vonkajší SHA-256: nebol dostupný.\n";
  if (result.manifest) {
    text += Sprintf("Manifest: overené súbory %d/%d.\n", result.verified, result.files);
  } else {
    text += "Starší archív nemá manifest. SHA-256 jednotlivých súborov nebolo možné overiť.\n";
  }
  return text + "\n" + result.output;
}

Status ExtractFile(const Context& ctx, const ConfinedDir& staging, std::string_view name, Reader& data) {
  if (std::string_view parent = RelativeParent(name); !parent.empty()) VL_TRY(staging.MkdirAll(parent, 0700));
  File file = VL_TRY(staging.CreateExclusive(name, 0600));
  std::vector<uint8_t> buf(kCopyBuffer);
  std::optional<Error> copyErr = ErrorOf(CopyStream(ctx, data, file, buf));
  std::optional<Error> syncErr;
  if (!copyErr) syncErr = ErrorOf(file.Sync());
  return JoinStatus({copyErr, syncErr, ErrorOf(file.Close())});
}

Result<LegacyExtraction> ExtractAndVerify(const Context& ctx, const ConfinedDir& staging, Reader& payload,
                                          const ProgressFunc& progress) {
  TarReader tar(payload);
  PathRegistry members;
  std::map<std::string, int64_t> restored;
  bool reservedFolder = false;
  std::optional<std::string> manifestBytes;
  const std::string reservedKey = PathKey(kReservedFolder);

  for (;;) {
    VL_TRY(ctx.Err());
    std::optional<TarMember> next = VL_TRY(tar.Next());
    if (!next) break;
    const TarMember& member = *next;
    const bool isDir = member.type == TarType::kDirectory;
    std::string name = member.name;
    if (name.starts_with("./")) name.erase(0, 2);
    if (isDir && name.ends_with('/')) name.pop_back();
    if (isDir && (name.empty() || name == ".")) continue;

    VL_TRY(ValidatePath(name, true));
    if (PathKey(FirstComponent(name)) == reservedKey) {
      if (isDir && name == kReservedFolder && !reservedFolder) {
        reservedFolder = true;
        continue;
      }
      if (member.type == TarType::kRegular && name == kManifestMember && !manifestBytes) {
        if (member.size > kMaxLegacyManifestBytes) return Fail("Manifest prekročil limit 64 MiB");
        OperationReader data(ctx, tar);
        manifestBytes = VL_TRY(ReadWhole(data, member.size));
        continue;
      }
      return Fail(Errorf("Neplatná alebo duplicitná rezervovaná položka %q", member.name));
    }
    if (!isDir && member.type != TarType::kRegular) {
      return Fail(Errorf("Nepodporovaná položka v archíve: %q", member.name));
    }
    VL_TRY(members.Add(name, isDir));
    if (!IsLocalPath(name)) return Fail(Errorf("Nebezpečná cesta: %q", member.name));
    if (isDir) {
      VL_TRY(staging.MkdirAll(name, 0700));
    } else {
      VL_TRY(ExtractFile(ctx, staging, name, tar));
      restored[name] = member.size;
    }
  }

  // Read to the very end, so that age authenticates every chunk, also the
  // ones after the end-of-archive marker.
  OperationReader rest(ctx, tar.Trailing());
  std::vector<uint8_t> buf(kCopyBuffer);
  while (VL_TRY(rest.Read(buf)) != 0) {
  }

  if (reservedFolder && !manifestBytes) return Fail("Rezervované miesto .velloran nemá manifest");
  const int64_t files = static_cast<int64_t>(restored.size());
  if (!manifestBytes) return LegacyExtraction{files, false};
  Result<LegacyManifest> manifest = DecodeManifest(*manifestBytes);
  if (!manifest) return Fail(Errorf("Chybný manifest: %w", manifest.error()));
  VL_TRY(VerifyManifest(ctx, staging, restored, members, progress, *manifest));
  return LegacyExtraction{files, true};
}

Result<LegacyRestoreResult> RestoreWithVerification(const Context& ctx, const std::string& archive,
                                                    const std::string& destination, std::string_view password,
                                                    const ProgressFunc& progress) {
  struct stat st;
  if (::stat(archive.c_str(), &st) != 0) return Fail(PathErrorFromErrno("stat", archive));
  if (!S_ISREG(st.st_mode)) return Fail(NotRegularArchive());
  // Non-blocking, so that a FIFO swapped in after the query cannot hang the
  // open; the query of the open file then refuses it.
  int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(PathErrorFromErrno("open", archive));
  File file(fd, archive);
  struct stat opened = VL_TRY(file.Stat());
  if (!S_ISREG(opened.st_mode)) return Fail(NotRegularArchive());

  LegacyRestoreResult result;
  result.externalChecksum = VL_TRY(VerifyExternalChecksum(ctx, file, archive, progress));

  Report(progress, {std::string(kProgressUnlocking), "", 0, 0});
  if (password.empty()) return Fail("passphrase can't be empty");
  const int64_t total = opened.st_size;
  int64_t done = 0;
  OperationReader encrypted(ctx, file, [&](size_t n) {
    done += static_cast<int64_t>(n);
    Report(progress, {std::string(kProgressRestoringFiles), "", done, total});
  });
  Result<std::unique_ptr<AgeDecryptReader>> decrypted =
      AgeDecryptReader::OpenWithPassphrase(encrypted, password, kAgeMaxWorkFactor);
  if (!decrypted) {
    // A cancellation or a read failure of the file is what it is; every
    // other failure to open the encryption means the password did not fit.
    if (IsError(decrypted.error(), OperationCanceled()) || AsError<PathError>(decrypted.error()) != nullptr) {
      return Fail(decrypted.error());
    }
    return Fail(Errorf("%w: %v", WrongPasswordError(), decrypted.error()));
  }

  const std::string target = VL_TRY(CanonicalDirectory(destination));
  // The restored files take about as much as the TAR stream, which the
  // encrypted file's size bounds closely.
  VL_TRY(CheckRestoreDestination(
      target, total, [&] { return ProbeWritable(target); }, [&] { return FreeBytes(target); }));
  const std::string staging = VL_TRY(MakeStagingDirectory(target));
  // Held until the folder is published or removed (see the job restore).
  FolderLock stagingLock;
  if (Result<FolderLock> lock = FolderLock::Acquire(staging)) stagingLock = std::move(*lock);
  Result<LegacyExtraction> extracted = FillStaging(ctx, staging, **decrypted, progress);
  if (!extracted) return Fail(RemovePartial(staging, extracted.error()));
  Result<std::string> output = PublishDirectory(staging, kLegacyRestorePrefix);
  if (!output) return Fail(RemovePartial(staging, output.error()));

  result.output = *output;
  result.files = extracted->files;
  result.manifest = extracted->manifest;
  result.verified = extracted->manifest ? extracted->files : 0;
  return result;
}

}  // namespace velloran
