// Reading and verifying one package; see package_reader.h.
#include "package/package_reader.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/format.h"
#include "base/paths.h"
#include "format/age_stream.h"
#include "format/async_sha256.h"
#include "format/file_hash.h"
#include "format/ids.h"
#include "format/json_strict.h"
#include "format/path_registry.h"
#include "format/path_rules.h"
#include "format/sha256_stream.h"
#include "format/tar_reader.h"

namespace velloran {
namespace {

constexpr size_t kCopyBufferSize = 256 * 1024;
constexpr size_t kTrailingBlockSize = 32 * 1024;
constexpr int kMaxScryptWorkFactor = 20;

// What the stream held under one member name: the digest in its 32 bytes,
// since a package may hold a million members.
struct ObservedEntry {
  int64_t size = 0;
  std::array<uint8_t, 32> sha256{};  // zeros for a folder
  bool directory = false;
  bool matched = false;
};

// The 32 bytes of a digest text that the SHA-256 stream gave (64 lower-case
// hexadecimal digits).
std::array<uint8_t, 32> DigestBytes(std::string_view hex) {
  const auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::array<uint8_t, 32> raw{};
  for (size_t i = 0; i < raw.size() && 2 * i + 1 < hex.size(); ++i) {
    raw[i] = static_cast<uint8_t>(value(hex[2 * i]) << 4 | value(hex[2 * i + 1]));
  }
  return raw;
}

// Whether `text` is exactly the lower-case hexadecimal text of `raw`.
bool SameDigest(const std::array<uint8_t, 32>& raw, std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (text.size() != 2 * raw.size()) return false;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (text[2 * i] != kDigits[raw[i] >> 4] || text[2 * i + 1] != kDigits[raw[i] & 15]) return false;
  }
  return true;
}

bool LowerHex16(std::string_view s) {
  if (s.size() != 16) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Reports every read of one step as done bytes out of `total`.
std::function<void(size_t)> ProgressCounter(const ProgressFunc& progress, std::string_view activity,
                                            std::string path, int64_t total, int64_t& done) {
  if (!progress) return {};
  return [&progress, activity, path = std::move(path), total, &done](size_t n) {
    done += static_cast<int64_t>(n);
    progress(ProgressEvent{std::string(activity), path, done, total});
  };
}

class PackageStreamReader {
 public:
  PackageStreamReader(const Context& ctx, Reader& stream, const FolderHandle* destination,
                      const ProgressFunc& progress, bool keepEntries)
      : ctx_(ctx),
        stream_(ctx, stream),
        tar_(stream_),
        destination_(destination),
        progress_(progress),
        keepEntries_(keepEntries) {}

  Result<PackageManifest> Run() {
    VL_TRY(MemberPhase());
    VL_TRY(TrailingPhase());
    VL_TRY(CheckManifest());
    return std::move(*manifest_);
  }

 private:
  Status MemberPhase() {
    for (;;) {
      VL_TRY(ctx_.Err());
      std::optional<TarMember> member = VL_TRY(tar_.Next());
      if (!member) return Ok();
      if (manifest_) return Fail("Údaje za vnútorným manifestom balíka");
      std::string name = member->name;
      if (member->type == TarType::kDirectory && !name.empty() && name.back() == '/') name.pop_back();
      VL_TRY(ValidatePath(name, true));
      if (name == kPackageManifestName) {
        VL_TRY(ReadManifestMember(*member));
        continue;
      }
      VL_TRY(ContentMember(*member, name));
    }
  }

  Status ReadManifestMember(const TarMember& member) {
    if (member.type != TarType::kRegular || member.size < 1 || member.size > kMaxPackageManifestBytes) {
      return Fail("Neplatný vnútorný manifest");
    }
    std::string data(static_cast<size_t>(member.size), '\0');
    size_t got = VL_TRY(ReadFull(tar_, ByteSpan(reinterpret_cast<uint8_t*>(data.data()), data.size())));
    if (got != data.size()) return Fail(TarUnexpectedEof());
    if (!keepEntries_ && !destination_) {
      // Nobody wants the entries: each is checked against the members as
      // soon as it is decoded and then forgotten, so that a package of a
      // million members is verified without holding its manifest. The
      // checks are those of CheckManifest in the same order; whatever they
      // or the JSON rules refuse is read again below and refused there
      // with the same error, at the same point of the verification.
      PathRegistry paths;
      size_t count = 0;
      std::optional<PackageManifest> checked = TryJsonStrictEachListElement(
          data, "entries", &PackageManifest::entries, 0, [&](const ContentEntry& entry) {
            if (!CheckEntry(entry, paths)) return ListElement::kRefuse;
            ++count;
            return ListElement::kDrop;
          });
      if (checked) {
        manifest_ = std::move(checked);
        checkedEntries_ = count;
        return Ok();
      }
      for (auto& [name, seen] : observed_) seen.matched = false;
    }
    // At most one entry per "{", and never more than a package may hold.
    const size_t expected = std::min<size_t>(static_cast<size_t>(std::count(data.begin(), data.end(), '{')),
                                             static_cast<size_t>(kMaxContentMembers) + 1);
    manifest_ = VL_TRY(JsonStrictStreamingList(data, "entries", &PackageManifest::entries, expected));
    return Ok();
  }

  Status ContentMember(const TarMember& member, const std::string& name) {
    if (static_cast<int64_t>(observed_.size()) >= kMaxContentMembers) return Fail("Príliš veľa položiek balíka");
    if (member.type != TarType::kRegular && member.type != TarType::kDirectory) {
      return Fail(Errorf("Nepodporovaný typ TAR: %q", name));
    }
    const std::string key = PathKey(name);
    if (key == reservedKey_) return Fail("Rezervovaná cesta");
    if (key.starts_with(reservedKey_ + "/") && !name.starts_with(kChunkFolderPrefix)) {
      return Fail("Neplatná rezervovaná cesta");
    }
    if (member.size > kMaxMemberBytes) return Fail("Neplatná veľkosť TAR položky");
    const bool directory = member.type == TarType::kDirectory;
    VL_TRY(members_.Add(name, directory));

    if (directory) {
      if (member.size != 0) return Fail("Priečinok obsahuje dáta");
      if (destination_) VL_TRY(destination_->MakeFolders(name));
      observed_.emplace(name, ObservedEntry{0, {}, true, false});
      return Ok();
    }
    std::string digest = VL_TRY(CopyFileMember(member, name));
    observed_.emplace(name, ObservedEntry{member.size, DigestBytes(digest), false, false});
    return Ok();
  }

  // Streams a file member into SHA-256 and, with a destination, into a new
  // file that is flushed to the storage and closed.
  Result<std::string> CopyFileMember(const TarMember& member, const std::string& name) {
    std::unique_ptr<HandleFile> out;
    if (destination_) {
      if (std::string_view parent = RelativeParent(name); !parent.empty()) {
        VL_TRY(destination_->MakeFolders(parent));
      }
      out = VL_TRY(destination_->NewFile(name));
    }
    std::optional<Error> copyErr;
    Sha256Stream sha;
    int64_t done = 0;
    Report(progress_, ProgressEvent{std::string(kProgressReadingData), name, 0, member.size});
    while (done < member.size) {
      if (auto s = ctx_.Err(); !s) {
        copyErr = s.error();
        break;
      }
      size_t want = static_cast<size_t>(std::min<int64_t>(member.size - done, kCopyBufferSize));
      auto n = tar_.Read(ByteSpan(buffer_.data(), want));
      if (!n) {
        copyErr = n.error();
        break;
      }
      if (*n == 0) {
        copyErr = TarUnexpectedEof();
        break;
      }
      ConstByteSpan chunk(buffer_.data(), *n);
      sha.Update(chunk);
      done += static_cast<int64_t>(*n);
      if (out) {
        if (auto s = out->Write(chunk); !s) {
          copyErr = s.error();
          break;
        }
      }
      Report(progress_, ProgressEvent{std::string(kProgressReadingData), name, done, member.size});
    }
    if (out) {
      std::optional<Error> syncErr = ErrorOf(out->Sync());
      std::optional<Error> closeErr = ErrorOf(out->Close());
      VL_TRY(JoinStatus({copyErr, syncErr, closeErr}));
    } else if (copyErr) {
      return Fail(*copyErr);
    }
    return sha.Finish();
  }

  // Only zeros may follow the end-of-archive marker.
  Status TrailingPhase() {
    Reader& rest = tar_.Trailing();
    for (;;) {
      VL_TRY(ctx_.Err());
      size_t n = VL_TRY(rest.Read(ByteSpan(buffer_.data(), kTrailingBlockSize)));
      if (n == 0) return Ok();
      for (size_t i = 0; i < n; ++i) {
        if (buffer_[i] != 0) return Fail("Neplatné údaje za koncom TAR");
      }
    }
  }

  Status CheckManifest() {
    if (!manifest_) return Fail("Balíku chýba vnútorný manifest verzie 2");
    const PackageManifest& m = *manifest_;
    const size_t entries = checkedEntries_ ? *checkedEntries_ : m.entries.size();
    if (m.schema != kPackageSchema || m.formatVersion != kPackageFormatVersion || !ValidID(m.archiveId) ||
        m.packageIndex < 1 || m.packageIndex > m.packageCount || m.packageCount > kMaxPackageCount ||
        entries != observed_.size()) {
      return Fail("Chybný vnútorný manifest balíka");
    }
    if (checkedEntries_) return Ok();  // every entry passed CheckEntry as the manifest was read
    PathRegistry paths;
    for (const ContentEntry& entry : m.entries) VL_TRY(CheckEntry(entry, paths));
    return Ok();
  }

  // One entry of the manifest against the members the stream held; the
  // entries are checked in manifest order, `paths` holding those before.
  Status CheckEntry(const ContentEntry& entry, PathRegistry& paths) {
    VL_TRY(ctx_.Err());
    VL_TRY(ValidatePath(entry.path, false));
    const bool directory = entry.kind == kKindDirectory;
    VL_TRY(paths.Add(entry.path, directory));
    auto it = observed_.find(entry.storedPath);
    const bool sameDigest =
        it != observed_.end() &&
        (it->second.directory ? entry.sha256.empty() : SameDigest(it->second.sha256, entry.sha256));
    if (it == observed_.end() || it->second.matched || it->second.size != entry.sizeBytes || !sameDigest ||
        it->second.directory != directory) {
      return Fail(Errorf("Obsah balíka nesúhlasí s manifestom: %q", entry.path));
    }
    it->second.matched = true;
    VL_TRY(CheckEntryMetadata(entry));
    if (destination_ && !directory) VL_TRY(ReadBack(entry));
    return Ok();
  }

  static Status CheckEntryMetadata(const ContentEntry& e) {
    if (e.kind == kKindFile || e.kind == kKindDirectory) {
      if (e.storedPath != e.path || !e.fileId.empty() || e.part != 0 || e.parts != 0 || e.offset != 0 ||
          e.fileSize != 0 || !e.fileSha256.empty()) {
        return Fail("Chybné metadáta súboru");
      }
      if (e.kind == kKindFile && !ValidDigest(e.sha256)) return Fail("Chybný SHA-256 súboru");
      return Ok();
    }
    if (e.kind == kKindChunk) {
      // Every bound is checked before the subtraction, so no value can
      // overflow it.
      const bool ok = LowerHex16(e.fileId) && e.parts >= 2 && e.parts <= kMaxChunkParts && e.part >= 1 &&
                      e.part <= e.parts && e.sizeBytes >= 1 && e.sizeBytes < e.fileSize && e.offset >= 0 &&
                      e.offset <= e.fileSize - e.sizeBytes && e.storedPath == ChunkStoredPath(e.fileId, e.part) &&
                      ValidDigest(e.sha256) && ValidDigest(e.fileSha256);
      if (!ok) return Fail("Chybné metadáta časti veľkého súboru");
      return Ok();
    }
    return Fail("Neznámy druh položky");
  }

  // Proves what landed on the storage: the extracted file is read again.
  Status ReadBack(const ContentEntry& entry) {
    std::unique_ptr<HandleFile> in = VL_TRY(destination_->ExistingFile(entry.storedPath));
    OperationReader reader(ctx_, *in);
    Result<FileHash> read = HashReader(reader, ByteSpan(buffer_.data(), buffer_.size()));
    VL_TRY(JoinStatus({ErrorOf(read), ErrorOf(in->Close())}));
    if (read->size != entry.sizeBytes || read->digest != entry.sha256) {
      return Fail(Errorf("Overenie zapísaného súboru zlyhalo: %q", entry.path));
    }
    return Ok();
  }

  const Context& ctx_;
  OperationReader stream_;
  TarReader tar_;
  const FolderHandle* destination_;
  const ProgressFunc& progress_;
  const bool keepEntries_;
  // Set when the entries were checked as the manifest was read: their number.
  std::optional<size_t> checkedEntries_;
  const std::string reservedKey_ = PathKey(kReservedFolder);
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kCopyBufferSize);
  std::optional<PackageManifest> manifest_;
  PathRegistry members_;
  std::unordered_map<std::string, ObservedEntry> observed_;
};

Error InvalidPackageFile() { return Error("Neplatný typ alebo veľkosť balíka"); }

constexpr size_t kFileReadBytes = 1 << 20;
constexpr size_t kDirectReadBytes = 64 * 1024;

// The package file read in large steps through the cancellable reader:
// every byte read goes into the whole-file digest before the parser sees
// it. Lets a verify-only read prove the file and walk it in one pass.
class DigestingReader final : public Reader {
 public:
  DigestingReader(const Context& ctx, Reader& file) : file_(ctx, file) {}

  Result<size_t> Read(ByteSpan buf) override {
    if (buf.empty()) return size_t{0};
    if (at_ == filled_ && buf.size() >= kDirectReadBytes) {
      // A large read (member data) goes straight into the caller's buffer.
      at_ = filled_ = 0;
      return Take(buf);
    }
    if (at_ == filled_) {
      VL_TRY(Refill());
      if (filled_ == 0) return size_t{0};
    }
    const size_t n = std::min(buf.size(), filled_ - at_);
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(at_), n, buf.begin());
    at_ += n;
    return n;
  }

  // Hashes the rest of the file, which the parser left unread (it stopped
  // at a defect), but no further than one byte past `expected`: more than
  // that cannot match and need not be read.
  Status Drain(int64_t expected) {
    at_ = filled_;
    while (count_ <= expected) {
      VL_TRY(Refill());
      if (filled_ == 0) break;
      at_ = filled_;
    }
    return Ok();
  }

  // The first failed read of the file (a cancellation included); what the
  // parser made of it is no verdict on the package.
  const std::optional<Error>& failure() const { return failure_; }
  int64_t count() const { return count_; }
  std::string Digest() { return digest_.Finish(); }

 private:
  Status Refill() {
    at_ = filled_ = 0;
    filled_ = VL_TRY(Take(ByteSpan(buffer_.data(), buffer_.size())));
    return Ok();
  }

  // Reads from the file into `buf` and hashes what came.
  Result<size_t> Take(ByteSpan buf) {
    if (failure_) return Fail(*failure_);
    auto n = file_.Read(buf);
    if (!n) {
      failure_ = n.error();
      return Fail(n.error());
    }
    count_ += static_cast<int64_t>(*n);
    digest_.Update(ConstByteSpan(buf.data(), *n));
    return *n;
  }

  OperationReader file_;
  AsyncSha256 digest_;  // on another core, beside the members' digests
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kFileReadBytes);
  size_t at_ = 0;
  size_t filled_ = 0;
  int64_t count_ = 0;
  std::optional<Error> failure_;
};

// Decrypts a PRIVATE package (`raw` itself for a STANDARD one) and walks
// its TAR stream.
Result<PackageManifest> DecryptAndRead(const Context& ctx, Reader& raw, std::string_view password, bool encrypted,
                                       const FolderHandle* destination, const ProgressFunc& progress,
                                       const OwnPackage& own) {
  if (!encrypted) return ReadPackage(ctx, raw, destination, progress, own.keepEntries);
  if (own.key == nullptr && password.empty()) return Fail("passphrase can't be empty");
  auto opened = own.key != nullptr ? AgeDecryptReader::Open(raw, DerivedScryptIdentity(*own.key))
                                   : AgeDecryptReader::OpenWithPassphrase(raw, password, kMaxScryptWorkFactor);
  if (!opened) {
    // A cancellation or a read failure of the file is no password problem.
    if (IsError(opened.error(), OperationCanceled()) || AsError<PathError>(opened.error()) != nullptr) {
      return Fail(opened.error());
    }
    return Fail(Errorf("%w: %v", WrongPasswordError(), opened.error()));
  }
  return ReadPackage(ctx, **opened, destination, progress, own.keepEntries);
}

// With a destination: nothing may be extracted from a package that is not
// proven, so the whole file is hashed first and read again to extract.
Result<PackageManifest> ProveThenRead(const Context& ctx, HandleFile& file, int64_t size, std::string_view password,
                                      bool encrypted, const PackageInfo& row, const FolderHandle* destination,
                                      const ProgressFunc& progress) {
  {
    int64_t done = 0;
    Report(progress, ProgressEvent{std::string(kProgressVerifyingPackage), "", 0, size});
    OperationReader hashed(ctx, file, ProgressCounter(progress, kProgressVerifyingPackage, "", size, done));
    FileHash hash = VL_TRY(HashReader(hashed));
    if (hash.digest != row.sha256) {
      return Fail(PackageDigestMismatchError());
    }
    VL_TRY(file.Seek(0));
  }
  OperationReader raw(ctx, file);
  return DecryptAndRead(ctx, raw, password, encrypted, destination, progress, OwnPackage{});
}

// Verify only: one pass proves the file and walks it. The whole-file digest
// decides first: a file that differs from its row fails with the digest
// mismatch whatever the walk found (the rest of the file is hashed after a
// walk that stopped early), and only a proven file is judged by its walk.
Result<PackageManifest> ProveWhileReading(const Context& ctx, HandleFile& file, int64_t size,
                                          std::string_view password, bool encrypted, const PackageInfo& row,
                                          const ProgressFunc& progress, const OwnPackage& own = {}) {
  Report(progress, ProgressEvent{std::string(kProgressVerifyingPackage), "", 0, size});
  DigestingReader raw(ctx, file);
  Result<PackageManifest> walked = DecryptAndRead(ctx, raw, password, encrypted, nullptr, progress, own);
  if (!walked && IsError(walked.error(), OperationCanceled())) return Fail(walked.error());
  if (raw.failure()) return Fail(*raw.failure());
  VL_TRY(raw.Drain(size));
  Report(progress, ProgressEvent{std::string(kProgressVerifyingPackage), "", raw.count(), size});
  if (raw.Digest() != row.sha256 || raw.count() != size) return Fail(PackageDigestMismatchError());
  return walked;
}

}  // namespace

const Error& WrongPasswordError() {
  static const Error e(
      "Zadané heslo nie je správne alebo archív nie je možné dešifrovať. Ani spoločnosť KAVERO, s.r.o., ani "
      "program VELLORAN neuchovávajú vaše heslo a nedokážu ho obnoviť. Bez správneho hesla nie je možné "
      "dešifrovať údaje");
  return e;
}

const Error& PackageDigestMismatchError() {
  static const Error e("SHA-256 nesúhlasí: balík je poškodený alebo nepatrí k tomuto manifestu");
  return e;
}

Result<PackageManifest> ReadPackage(const Context& ctx, Reader& stream, const FolderHandle* destination,
                                    const ProgressFunc& progress, bool keepEntries) {
  PackageStreamReader reader(ctx, stream, destination, progress, keepEntries);
  return reader.Run();
}

namespace {

Result<PackageManifest> ReadFile(const Context& ctx, const std::string& path, std::string_view password,
                                 const JobManifest& job, const PackageInfo& row, const FolderHandle* destination,
                                 const ProgressFunc& progress, const OwnPackage& own) {
  OpenedFile opened = VL_TRY(OpenForReading(path));
  HandleFile& file = *opened.file;
  const int64_t size = opened.size;
  if (!opened.regular || size > kMaxPackageBytes) return Fail(InvalidPackageFile());
  if (size != row.sizeBytes) return Fail("Veľkosť balíka nesúhlasí s manifestom");

  const bool encrypted = job.encryption == kEncryptionAgeScrypt;
  PackageManifest manifest =
      VL_TRY(destination ? ProveThenRead(ctx, file, size, password, encrypted, row, destination, progress)
                         : ProveWhileReading(ctx, file, size, password, encrypted, row, progress, own));

  if (manifest.encryption != (encrypted ? kEncryptionAgeScrypt : kEncryptionNone)) {
    return Fail("Vnútorný manifest nesúhlasí so šifrovaním");
  }
  if (manifest.archiveId != job.archiveId || manifest.packageCount != job.packageCount) {
    return Fail("Balík patrí k inému archívu");
  }
  if (manifest.packageIndex != row.index) return Fail("Poradie balíka nesúhlasí s manifestom");
  return manifest;
}

}  // namespace

Result<PackageManifest> ReadPackageFile(const Context& ctx, const std::string& path, std::string_view password,
                                        const JobManifest& job, const PackageInfo& row,
                                        const FolderHandle* destination, const ProgressFunc& progress, bool keepEntries) {
  OwnPackage own;
  own.keepEntries = keepEntries;
  return ReadFile(ctx, path, password, job, row, destination, progress, own);
}

Result<PackageManifest> VerifyOwnPackageFile(const Context& ctx, const std::string& path, std::string_view password,
                                             const JobManifest& job, const PackageInfo& row, const OwnPackage& own,
                                             const ProgressFunc& progress) {
  return ReadFile(ctx, path, password, job, row, nullptr, progress, own);
}

}  // namespace velloran
