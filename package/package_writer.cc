// The package writer and the digests of split files.
//
// Output chain, from the TAR writer outwards: [age encryptor (PRIVATE)] ->
// capped writer (package limit) -> sink that feeds the file's SHA-256 and
// the file itself. The sink gathers small writes (the TAR writer emits
// header blocks of 512 bytes) into large ones before they reach the file.
// The file's SHA-256 runs on a worker thread while the caller's thread
// reads the sources, hashes the members and encrypts.
#include "package/package_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/io.h"
#include "base/paths.h"
#include "format/age_crypto.h"
#include "format/age_stream.h"
#include "format/async_sha256.h"
#include "package/capped_writer.h"
#include "format/sha256_stream.h"
#include "format/tar_writer.h"

namespace velloran {

namespace {

constexpr size_t kCopyBufferBytes = 1 << 20;
constexpr size_t kSinkBufferBytes = 1 << 20;

// The file and its digest receive the same bytes.
class HashingFileSink final : public Writer {
 public:
  explicit HashingFileSink(Writer& file) : file_(file) { buffer_.reserve(kSinkBufferBytes); }

  Status Write(ConstByteSpan data) override {
    digest_.Update(data);
    if (buffer_.size() + data.size() > kSinkBufferBytes) VL_TRY(Flush());
    if (data.size() >= kSinkBufferBytes) return file_.Write(data);
    buffer_.insert(buffer_.end(), data.begin(), data.end());
    return Ok();
  }

  Status Flush() {
    if (buffer_.empty()) return Ok();
    VL_TRY(file_.Write(buffer_));
    buffer_.clear();
    return Ok();
  }

  std::string Digest() { return digest_.Finish(); }

 private:
  Writer& file_;
  AsyncSha256 digest_;
  std::vector<uint8_t> buffer_;
};

// Reads up to `size` bytes through `reader`, handing each read to `take`;
// returns the count read, which is short only when the data ended.
template <class Take>
Result<int64_t> CopyExactly(Reader& reader, int64_t size, std::vector<uint8_t>& buffer, Take&& take) {
  int64_t done = 0;
  while (done < size) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(size - done, static_cast<int64_t>(buffer.size())));
    const size_t n = VL_TRY(reader.Read(ByteSpan(buffer.data(), want)));
    if (n == 0) break;
    VL_TRY(take(ConstByteSpan(buffer.data(), n)));
    done += static_cast<int64_t>(n);
  }
  return done;
}

bool SameSizeAndTime(const struct stat& st, const SourceInfo& info) {
  return st.st_size == info.size && st.st_mtim.tv_sec == info.mtimeSec && st.st_mtim.tv_nsec == info.mtimeNsec;
}

Result<const SourceItem*> ItemOf(const SourcePlan& sources, const PlannedEntry& entry) {
  if (!entry.In(sources)) {
    const std::string named = entry.part ? entry.part->path : Sprintf("#%d", entry.source);
    return Fail(Errorf("Položka %q nepatrí do zoznamu zdrojov", named));
  }
  return &sources.items[static_cast<size_t>(entry.source)];
}

Status SeekTo(File& file, int64_t offset) {
  if (offset == 0) return Ok();
  if (::lseek(file.fd(), offset, SEEK_SET) < 0) return Fail(PathErrorFromErrno("seek", file.path()));
  return Ok();
}

// Copies one file or chunk member from its source into the TAR stream and
// returns the digest of the member's data.
Result<std::string> CopyMember(const Context& ctx, Storage& storage, const SourceItem& item,
                               const ContentEntry& entry, TarWriter& tar, std::vector<uint8_t>& buffer) {
  File file = VL_TRY(CheckedSource(item));
  Sha256Stream digest;
  int64_t copied = 0;
  std::optional<Error> copyErr;
  if (auto seek = SeekTo(file, entry.offset); !seek) {
    copyErr = seek.error();
  } else {
    SourceReader source(storage, file, item.Local());
    OperationReader reader(ctx, source);
    auto n = CopyExactly(reader, entry.sizeBytes, buffer, [&](ConstByteSpan data) -> Status {
      VL_TRY(tar.Write(data));
      digest.Update(data);
      return Ok();
    });
    if (n) {
      copied = *n;
    } else {
      copyErr = n.error();
    }
  }
  auto st = file.Stat();
  auto closed = file.Close();
  VL_TRY(JoinStatus({copyErr, st ? std::nullopt : std::optional<Error>(st.error()), ErrorOf(closed)}));
  if (copied != entry.sizeBytes || !SameSizeAndTime(*st, item.info)) {
    return Fail(Errorf("Zdroj sa zmenil: %q", entry.path));
  }
  return digest.Finish();
}

// The scrypt work factor of new PRIVATE packages; only tests lower it.
std::atomic<int> packageWorkFactor{kAgeDefaultWorkFactor};

// The digest text that the source digest read for item `source`.
Result<std::string> KnownDigest(const FileDigests& digests, int64_t source, std::string_view path) {
  if (source < 0 || !digests.Has(static_cast<size_t>(source))) {
    return Fail(Errorf("Chýba overený SHA-256 zdroja %q", path));
  }
  return digests.Hex(static_cast<size_t>(source));
}

// Writes the members, the inner manifest and the end marker. A whole file
// must have been packed with the bytes that the source digest read.
Status WriteTarStream(const Context& ctx, Storage& storage, const SourcePlan& sources, const FileDigests* digests,
                      const PlannedPackage& package, PackageManifest& manifest, TarWriter& tar) {
  std::vector<uint8_t> buffer(kCopyBufferBytes);
  manifest.entries.clear();
  // The inner manifest's text grows entry by entry to the length the plan
  // computed for it (the digests it did not know have the same length).
  PackageManifestJson json =
      VL_TRY(PackageManifestJson::Start(manifest, static_cast<size_t>(std::max<int64_t>(0, package.metadataBytes)) +
                                                      kManifestFieldsReserve));
  for (const PlannedEntry& entry : package.entries) {
    VL_TRY(ctx.Err());
    const SourceItem* item = VL_TRY(ItemOf(sources, entry));
    VL_TRY(tar.WriteHeader(entry.Header(sources)));
    ContentEntry content = entry.Content(sources);
    if (content.kind != kKindDirectory) {
      std::string digest = VL_TRY(CopyMember(ctx, storage, *item, content, tar, buffer));
      if (content.kind == kKindChunk && digest != content.sha256) {
        return Fail(Errorf("Veľký súbor sa počas archivácie zmenil: %q", content.path));
      }
      if (content.kind != kKindChunk && digests != nullptr &&
          digest != VL_TRY(KnownDigest(*digests, entry.source, content.path))) {
        return Fail(SourceContentMismatchError(content.path));
      }
      content.sha256 = std::move(digest);
    }
    VL_TRY(json.Add(content));
  }
  const std::string text = std::move(json).Finish();
  if (static_cast<int64_t>(text.size()) > kMaxPackageManifestBytes) {
    return Fail(Error("Príliš veľký vnútorný manifest"));
  }
  VL_TRY(tar.WriteHeader(PackageManifestHeader(static_cast<int64_t>(text.size()))));
  VL_TRY(tar.Write(AsBytes(text)));
  return tar.Close();
}

}  // namespace

void SetPackageWorkFactorForTesting(int workFactor) {
  packageWorkFactor = workFactor > 0 ? workFactor : kAgeDefaultWorkFactor;
}

int PackageWorkFactor() { return packageWorkFactor.load(); }

Result<PackageInfo> WritePackage(const Context& ctx, const SourcePlan& sources, const PlannedPackage& package,
                                 int64_t limit, PackageManifest manifest, const std::string& path,
                                 const CreationOptions& options) {
  return WritePackage(ctx, SystemStorage(), sources, nullptr, package, limit, std::move(manifest), path, options);
}

Result<PackageInfo> WritePackage(const Context& ctx, Storage& storage, const SourcePlan& sources,
                                 const FileDigests* digests, const PlannedPackage& package, int64_t limit,
                                 PackageManifest manifest, const std::string& path, const CreationOptions& options,
                                 const AgeScryptDerivation* key) {
  std::unique_ptr<StorageFile> file = VL_TRY(storage.CreateExclusive(path, 0600));
  HashingFileSink sink(*file);
  CappedWriter capped(sink, limit);
  if (options.isPrivate) {
    std::unique_ptr<AgeEncryptWriter> age =
        VL_TRY(key != nullptr && !options.password.view().empty()
                   ? AgeEncryptWriter::Create(capped, *key)
                   : AgeEncryptWriter::Create(capped, options.password.view(), packageWorkFactor.load()));
    TarWriter tar(*age);
    VL_TRY(WriteTarStream(ctx, storage, sources, digests, package, manifest, tar));
    VL_TRY(age->Close());
  } else {
    TarWriter tar(capped);
    VL_TRY(WriteTarStream(ctx, storage, sources, digests, package, manifest, tar));
  }
  VL_TRY(sink.Flush());
  auto synced = file->Sync();
  auto closed = file->Close();
  VL_TRY(JoinStatus({ErrorOf(synced), ErrorOf(closed)}));
  return PackageInfo{manifest.packageIndex, std::string(BaseName(path)), capped.Count(), sink.Digest(), 0};
}

Status HashSplitSources(const Context& ctx, const SourcePlan& sources, std::vector<PlannedPackage>& packages,
                        const ProgressFunc& progress) {
  return HashSplitSources(ctx, SystemStorage(), sources, nullptr, packages, progress);
}

Status HashSplitSources(const Context& ctx, Storage& storage, const SourcePlan& sources, const FileDigests* digests,
                        std::vector<PlannedPackage>& packages, const ProgressFunc& progress) {
  // The parts of each split file in part order, the files in order of
  // their first part.
  std::vector<int64_t> order;
  std::map<int64_t, std::vector<ContentEntry*>> parts;
  int64_t total = 0;
  for (PlannedPackage& package : packages) {
    for (PlannedEntry& entry : package.entries) {
      if (!entry.part) continue;
      auto [it, added] = parts.try_emplace(entry.source);
      if (added) {
        const SourceItem* item = VL_TRY(ItemOf(sources, entry));
        order.push_back(entry.source);
        total += item->info.size;
      }
      it->second.push_back(entry.part.get());
    }
  }

  std::vector<uint8_t> buffer(kCopyBufferBytes);
  int64_t done = 0;
  for (int64_t source : order) {
    const SourceItem& item = sources.items[static_cast<size_t>(source)];
    File file = VL_TRY(CheckedSource(item));
    SourceReader contents(storage, file, item.Local());
    Sha256Stream whole;
    std::optional<Error> readErr;
    for (ContentEntry* part : parts[source]) {
      Sha256Stream digest;
      OperationReader reader(ctx, contents, [&](size_t n) {
        done += static_cast<int64_t>(n);
        Report(progress, ProgressEvent{kProgressCheckingLargeFiles, part->path, done, total});
      });
      auto n = CopyExactly(reader, part->sizeBytes, buffer, [&](ConstByteSpan data) -> Status {
        whole.Update(data);
        digest.Update(data);
        return Ok();
      });
      if (!n) {
        readErr = Errorf("Čítanie veľkého súboru: %w", n.error());
        break;
      }
      if (*n != part->sizeBytes) {
        readErr = Errorf("Čítanie veľkého súboru: %w", Error("unexpected EOF"));
        break;
      }
      part->sha256 = digest.Finish();
    }
    if (readErr) return Fail(*readErr);
    auto st = file.Stat();
    auto closed = file.Close();
    VL_TRY(JoinStatus({st ? std::nullopt : std::optional<Error>(st.error()), ErrorOf(closed)}));
    if (!SameSizeAndTime(*st, item.info)) return Fail(Error("Veľký zdrojový súbor sa počas kontroly zmenil"));
    const std::string digest = whole.Finish();
    if (digests != nullptr) {
      const std::string known = VL_TRY(KnownDigest(*digests, source, item.name));
      if (digest != known) return Fail(SourceContentMismatchError(item.name));
    }
    for (ContentEntry* part : parts[source]) part->fileSha256 = digest;
  }
  return Ok();
}

}  // namespace velloran
