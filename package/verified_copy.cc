// Verified copies, disc checksum lists and the copy of a disc folder to a
// further set.
#include "package/verified_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/posix/confined_dir.h"
#include "base/format.h"
#include "base/io.h"
#include "base/paths.h"
#include "format/file_hash.h"
#include "format/ids.h"
#include "package/metadata_io.h"
#include "format/sha256_stream.h"

namespace velloran {
namespace {

// Copies files so that each copy is proven, and turns a disc folder into its checksum list.
// CopyVerified hashes the bytes on their way to the target, then hashes the target again; CopyDisc
// walks a folder and calls it for the files, and the digests and sizes it hands back form the
// KnownDigests that ChecksumDirectory can take. The list overloads share WriteChecksumList, which
// asks ConfirmKnownFile about each file when known digests are given and hashes the files itself
// otherwise. No state is kept between calls, so a copied folder must be complete before it is
// listed.
constexpr size_t kCopyBuffer = 1 << 20;

// The length is compared first: for a name shorter than the suffix the subtraction would wrap
// around and substr would throw.
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// The base name must match as a whole while ".run" is a plain suffix: "TOOLS/rage-linux" and
// "LICENSES/run" both get 0600.
mode_t DiscFileMode(std::string_view rel) {
  return EndsWith(rel, ".run") || BaseName(rel) == "age-linux" ? 0700 : 0600;
}

Status CopyVerified(const Context& ctx, Storage& storage, const std::string& source, const std::string& target,
                    mode_t mode, std::string* digestOut, int64_t* sizeOut) {
  // O_NONBLOCK keeps a named pipe from blocking the open before its kind is
  // known; it changes nothing for a regular file.
  int sfd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (sfd < 0) return Fail(PathErrorFromErrno("open", source));
  File src(sfd, source);  // closed on every way out
  // Asked of the open descriptor, so the kind and size belong to the very file that is read, even
  // if the path is replaced meanwhile.
  struct stat st = VL_TRY(src.Stat());
  if (!S_ISREG(st.st_mode)) return Fail("Zdroj distribúcie nie je bežný súbor");

  std::unique_ptr<StorageFile> dst = VL_TRY(storage.CreateExclusive(target, mode));
  Sha256Stream sha;
  // Not zero-filled: only what a read delivered is used.
  auto memory = std::make_unique_for_overwrite<uint8_t[]>(kCopyBuffer);
  // Not unwrapped here: Sync and Close still run after a failed copy, and their errors join the
  // first one below. The value may be taken only after JoinStatus has let it pass.
  const Result<int64_t> copiedOrError = CopyStream(ctx, src, *dst, ByteSpan(memory.get(), kCopyBuffer),
                                                   [&](ConstByteSpan chunk) { sha.Update(chunk); });
  std::optional<Error> copyErr = ErrorOf(copiedOrError);
  std::optional<Error> syncErr = ErrorOf(dst->Sync());
  std::optional<Error> closeErr = ErrorOf(dst->Close());
  VL_TRY(JoinStatus({copyErr, syncErr, closeErr}));
  const int64_t copied = *copiedOrError;

  // st_size dates from before the copying, so a source that grew or shrank is caught: a size of 0
  // with 900 bytes delivered fails here.
  if (copied != st.st_size) return Fail("Distribučný súbor sa počas kopírovania zmenil");
  const std::string digest = sha.Finish();
  FileHash back = VL_TRY(HashFileContext(ctx, target));
  if (back.size != copied || back.digest != digest) return Fail("Kontrola skopírovaného programu zlyhala");
  VL_TRY(storage.SyncDirectory(ParentPath(target)));
  // Set only after every check has passed; on failure the caller's values stay as they were.
  if (digestOut != nullptr) *digestOut = digest;
  if (sizeOut != nullptr) *sizeOut = copied;
  return Ok();
}

Status CopyVerified(const Context& ctx, const std::string& source, const std::string& target, mode_t mode) {
  return CopyVerified(ctx, SystemStorage(), source, target, mode);
}

namespace {

Error Mismatch(const std::string& rel, std::string text) {
  return Error(std::move(text), std::make_shared<DiscFileMismatch>(rel));
}

// The list of `folder`'s files; with `known`, every line is confirmed by it.
Result<int64_t> WriteChecksumList(const Context& ctx, Storage& storage, const std::string& folder,
                                  const KnownDigests* known, std::string* listDigest) {
  ConfinedDir dir = VL_TRY(ConfinedDir::Open(folder));
  std::vector<std::pair<std::string, struct stat>> files;
  VL_TRY(dir.Walk("", [&](const std::string& rel, const struct stat& st) -> Status {
    if (S_ISDIR(st.st_mode)) return Ok();
    if (!S_ISREG(st.st_mode)) return Fail("Neplatná položka v pripravenom disku");
    // Compared with the whole relative path, so just the list at the top is left out;
    // "a/SHA256SUMS.txt" gets a line like other files.
    if (rel != kChecksumFileName) files.emplace_back(rel, st);
    return Ok();
  }));
  // std::string compares its characters as unsigned bytes.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  // Gathered in memory and written in one go after the loop, so a file that fails leaves no list
  // behind. The line for README.txt takes 64 + 2 + 10 + 1 = 77 bytes.
  std::string list;
  int64_t total = 0;
  for (const auto& [rel, st] : files) {
    ConfirmedFile file;
    if (known != nullptr) {
      file = VL_TRY(ConfirmKnownFile(ctx, folder, rel, st, *known));
    } else {
      FileHash h = VL_TRY(HashFileContext(ctx, JoinPath(folder, rel)));
      file = ConfirmedFile{std::move(h.digest), h.size};
    }
    total += file.size;
    list += file.sha256;
    list += "  ";
    list += rel;
    list += '\n';
  }
  VL_TRY(WriteSynced(storage, JoinPath(folder, kChecksumFileName), list, 0600));
  if (listDigest != nullptr) *listDigest = ShaBytes(list);
  return total + static_cast<int64_t>(list.size());
}

}  // namespace

Result<ConfirmedFile> ConfirmKnownFile(const Context& ctx, const std::string& folder, const std::string& rel,
                                       const struct stat& st, const KnownDigests& known) {
  auto it = known.find(rel);
  if (it == known.end()) {
    return Fail(Mismatch(rel, Sprintf("Súbor %q pripraveného disku nemá overený SHA-256", rel)));
  }
  const KnownDigest& expected = it->second;
  if (expected.proven()) {
    // Proven by two reads already; the size shows that it is still the file
    // that was proven.
    VL_TRY(ctx.Err());
    // The kind is checked beside the size because st describes the entry itself, so a link is
    // refused too. A proven size of 0 counts as proven: an empty file passes without a read.
    if (!S_ISREG(st.st_mode) || st.st_size != expected.provenSize) {
      return Fail(Mismatch(rel, Sprintf("Súbor %q pripraveného disku má inú veľkosť ako overený súbor. "
                                        "Skontrolujte pracovný disk a pokračujte v rozpracovanej príprave",
                                        rel)));
    }
    return ConfirmedFile{expected.sha256, expected.provenSize};
  }
  FileHash h = VL_TRY(HashFileContext(ctx, JoinPath(folder, rel)));
  if (h.digest != expected.sha256) {
    return Fail(Mismatch(rel, Sprintf("Súbor %q pripraveného disku sa pri čítaní líši od overeného SHA-256. "
                                      "Skontrolujte pracovný disk a pokračujte v rozpracovanej príprave",
                                      rel)));
  }
  return ConfirmedFile{std::move(h.digest), h.size};
}

Result<int64_t> ChecksumDirectory(const Context& ctx, Storage& storage, const std::string& folder) {
  return WriteChecksumList(ctx, storage, folder, nullptr, nullptr);
}

Result<int64_t> ChecksumDirectory(const Context& ctx, Storage& storage, const std::string& folder,
                                  const KnownDigests& known, std::string* listDigest) {
  return WriteChecksumList(ctx, storage, folder, &known, listDigest);
}

Result<int64_t> ChecksumDirectory(const Context& ctx, const std::string& folder) {
  return ChecksumDirectory(ctx, SystemStorage(), folder);
}

Status CopyDisc(const Context& ctx, Storage& storage, const std::string& source, const std::string& target,
                KnownDigests* copied) {
  ConfinedDir src = VL_TRY(ConfinedDir::Open(source));
  VL_TRY(ctx.Err());
  VL_TRY(MakeFolders(storage, target));
  return src.Walk("", [&](const std::string& rel, const struct stat& st) -> Status {
    VL_TRY(ctx.Err());
    const bool left = rel == kMediumFileName || rel == kChecksumFileName;
    if (S_ISDIR(st.st_mode)) {
      if (left) return Fail(SkipDir());
      return rel.empty() ? Ok() : MakeFolder(storage, JoinPath(target, rel));
    }
    // Tested before the kind, so a top-level link named medium.json is left out rather than
    // refused.
    if (left) return Ok();
    if (!S_ISREG(st.st_mode)) return Fail("Neplatná položka pri príprave ďalšej sady");
    // CopyVerified fills both fields, which makes the digest a proven one. Entries of files copied
    // before a later failure stay in `copied`.
    KnownDigest proof;
    VL_TRY(CopyVerified(ctx, storage, JoinPath(source, rel), JoinPath(target, rel), DiscFileMode(rel),
                        &proof.sha256, &proof.provenSize));
    if (copied != nullptr) (*copied)[rel] = std::move(proof);
    return Ok();
  });
}

Status CopyDisc(const Context& ctx, const std::string& source, const std::string& target) {
  return CopyDisc(ctx, SystemStorage(), source, target);
}

}  // namespace velloran
