// The verification session: identifying a medium, its expected files and
// the one sequential pass over every file on it.
#include "verify/verification_session.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "base/format.h"
#include "base/io.h"
#include "base/paths.h"
#include "base/rfc3339.h"
#include "format/ids.h"
#include "format/json_strict.h"
#include "format/path_clean.h"
#include "format/path_rules.h"
#include "format/file_hash.h"
#include "format/sha256_stream.h"
#include "package/verified_copy.h"
#include "package/directories.h"

namespace velloran {
namespace {

constexpr std::string_view kArchiveFolder = "ARCHIV/";

Error Rejection(std::string_view code) {
  return Error(std::string(code), std::make_shared<MediumRejection>(std::string(code)));
}

// The absolute path of `path` with every symbolic link resolved.
Result<std::string> ResolveLinks(const std::string& path) {
  std::string absolute = AbsoluteCleanPath(path);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(absolute.c_str(), nullptr), &std::free);
  if (!resolved) return Fail(PathErrorFromErrno("lstat", absolute));
  return std::string(resolved.get());
}

// Reads a whole file below `root`, refusing anything but a regular file
// and anything above `limit` bytes; `ctx` is tested before every block.
Result<std::string> ReadMediumFile(const Context& ctx, const ConfinedDir& root, const std::string& rel,
                                   int64_t limit) {
  File file = VL_TRY(VerificationOpenFile(root, rel));
  OperationReader reader(ctx, file);
  std::string data;
  // Room for the whole file as it stands, so that a large list is not
  // copied again and again while it grows.
  if (auto st = file.Stat(); st && st->st_size > 0) data.reserve(static_cast<size_t>(std::min(st->st_size, limit)));
  std::string block(kVerifyBlockBytes, '\0');
  for (;;) {
    size_t n = VL_TRY(reader.Read(ByteSpan(reinterpret_cast<uint8_t*>(block.data()), block.size())));
    if (n == 0) break;
    data.append(block.data(), n);
    if (static_cast<int64_t>(data.size()) > limit) return Fail("Metadáta prekračujú limit");
  }
  VL_TRY(file.Close());
  return data;
}

std::string LocalRfc3339(std::time_t t) {
  struct tm local {};
  if (::localtime_r(&t, &local) == nullptr) return FormatRfc3339Utc(static_cast<int64_t>(t));
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  long offset = local.tm_gmtoff;
  if (offset == 0) return std::string(buf) + "Z";
  const char* sign = offset < 0 ? "-" : "+";
  if (offset < 0) offset = -offset;
  return std::string(buf) + Sprintf("%s%02d:%02d", sign, offset / 3600, offset / 60 % 60);
}

void AddIssue(VerifiedMedium& m, std::string_view code, std::string fileId = {}) {
  m.issues.push_back(VerificationIssue{std::string(code), std::move(fileId)});
}

// An expected file of the medium being read and whether the walk met it.
struct ExpectedFile {
  ReferenceFile file;  // size -1: unknown
  bool met = false;
};

// The record of a medium about to be read, from its identity.
VerifiedMedium StartMediumRecord(const MediumIdentity& identity, const std::string& kind, const std::string& at) {
  VerifiedMedium m;
  m.set = identity.set;
  m.disc = identity.disc;
  m.parts = identity.parts;
  m.label = identity.label;
  m.medium = identity.medium;
  m.productLabel = identity.productLabel;
  m.productCode = identity.productCode;
  m.productOrigin = identity.productLabel.empty() && identity.productCode.empty() ? kProductUnknown
                                                                                   : kProductPreparation;
  m.sourceKind = kind;
  m.closure = kClosureUnknown;
  m.readStatus = kReadComplete;
  m.checksumStatus = kChecksumMatched;
  m.checkedAt = at;
  return m;
}

// The one sequential pass over a medium: the tree below its root in lexical
// order, every regular file read whole in blocks, hashed on the way and
// compared with the expected list. Fills in the counters, the statuses and
// the issues of the medium's record; a folder that cannot be listed is
// reported as one entry and the walk goes on with its siblings.
class MediumReading {
 public:
  MediumReading(const Context& ctx, const VerificationSession& session, const ConfinedDir& root,
                const std::string& resolved, const std::string& kind, std::string activity,
                const ProgressFunc& progress, std::vector<ExpectedFile>& expected, VerifiedMedium& m)
      : ctx_(ctx),
        session_(session),
        root_(root),
        resolved_(resolved),
        optical_(kind == kSourceOptical),
        activity_(std::move(activity)),
        progress_(progress),
        expected_(expected),
        m_(m) {
    for (const ExpectedFile& e : expected_) {
      if (e.file.size > 0) total_ += e.file.size;
    }
    // A list in path order (always so without a reference) is searched as
    // it is; any other gets an index.
    sorted_ = std::is_sorted(expected_.begin(), expected_.end(), ByPath);
    if (!sorted_) {
      byPath_.reserve(expected_.size());
      for (size_t i = 0; i < expected_.size(); ++i) byPath_.emplace(expected_[i].file.path, i);
    }
  }

  // Fails when the walk was stopped: by cancellation, or by a root that
  // cannot be listed.
  Status Run() {
    VL_TRY(ctx_.Err());
    return WalkFolder("");
  }

 private:
  Status WalkFolder(const std::string& rel) {
    auto entries = root_.ReadDir(rel);
    if (!entries) {
      if (rel.empty()) return Fail(entries.error());
      return VisitEntry(rel, nullptr);
    }
    for (const DirEntry& e : *entries) {
      VL_TRY(ctx_.Err());
      const std::string child = rel.empty() ? e.name : rel + "/" + e.name;
      if (e.IsDir()) {
        VL_TRY(WalkFolder(child));
      } else {
        VL_TRY(VisitEntry(child, &e.st));
      }
    }
    return Ok();
  }

  // One file or special entry met by the walk; `st` is null when the entry
  // could not be read as a folder.
  Status VisitEntry(const std::string& rel, const struct stat* st) {
    ++counter_;
    ExpectedFile* want = Find(rel);
    const std::string id = want ? session_.FileID(want->file) : Sprintf("U%06d", counter_);
    if (want) want->met = true;
    if (st == nullptr) {
      MarkFailed(kIssueReadError, id);
      return Ok();
    }
    if (!S_ISREG(st->st_mode) ||
        (optical_ && PlatformSourceKind(JoinPath(resolved_, rel), session_.kernel) != kSourceOptical)) {
      MarkFailed(kIssueUnsupportedEntry, id);
      return Ok();
    }
    return ReadFile(rel, id, want);
  }

  Status ReadFile(const std::string& rel, const std::string& id, const ExpectedFile* want) {
    auto file = session_.openFile(root_, rel);
    if (!file) {
      MarkFailed(kIssueReadError, id);
      return Ok();
    }
    OperationReader reader(ctx_, *file, [&](size_t n) {
      m_.bytesRead += static_cast<int64_t>(n);
      Report(progress_, ProgressEvent{activity_, rel, m_.bytesRead, total_});
    });
    Result<FileHash> read = HashReader(reader, ByteSpan(block_.data(), block_.size()));
    Status closed = file->Close();
    if (!read || !closed) {
      MarkFailed(kIssueReadError, id);
      if (ctx_.Canceled()) return Fail(OperationCanceled());
      return Ok();
    }
    ++m_.filesRead;
    if (want) {
      ++m_.filesCompared;
      if ((want->file.size >= 0 && want->file.size != read->size) || read->digest != want->file.sha256) {
        m_.checksumStatus = kChecksumFailed;
        AddIssue(m_, kIssueChecksumMismatch, id);
      }
    } else if (session_.reference()) {
      m_.checksumStatus = kChecksumFailed;
      AddIssue(m_, kIssueUnexpectedFile, id);
    }
    return Ok();
  }

  static bool ByPath(const ExpectedFile& a, const ExpectedFile& b) { return a.file.path < b.file.path; }

  ExpectedFile* Find(const std::string& rel) {
    if (sorted_) {
      auto it = std::lower_bound(expected_.begin(), expected_.end(), rel,
                                 [](const ExpectedFile& e, const std::string& path) { return e.file.path < path; });
      return it != expected_.end() && it->file.path == rel ? &*it : nullptr;
    }
    auto it = byPath_.find(rel);
    return it == byPath_.end() ? nullptr : &expected_[it->second];
  }

  void MarkFailed(std::string_view issue, const std::string& id) {
    m_.readStatus = kReadFailed;
    AddIssue(m_, issue, id);
  }

  const Context& ctx_;
  const VerificationSession& session_;
  const ConfinedDir& root_;
  const std::string& resolved_;
  const bool optical_;
  const std::string activity_;
  const ProgressFunc& progress_;
  std::vector<ExpectedFile>& expected_;
  VerifiedMedium& m_;
  bool sorted_ = false;
  // Views of the expected paths, which stay in place while the medium is
  // read; only for a list out of path order.
  std::unordered_map<std::string_view, size_t> byPath_;
  int64_t total_ = 0;    // the sum of the known expected sizes
  int64_t counter_ = 0;  // entries met, for the ids of unexpected ones
  std::vector<uint8_t> block_ = std::vector<uint8_t>(kVerifyBlockBytes);
};

// The statuses and outcome of a medium once the walk is over: how the walk
// ended, then every expected file it never met.
void JudgeMedium(const VerificationSession& session, const Status& walked, const Context& ctx,
                 const std::vector<ExpectedFile>& expected, VerifiedMedium& m) {
  if (!walked) {
    if (ctx.Canceled()) {
      m.readStatus = kReadCancelled;
      AddIssue(m, kIssueCancelled);
    } else {
      m.readStatus = kReadFailed;
      AddIssue(m, kIssueReadError);
    }
  }
  for (const ExpectedFile& e : expected) {
    if (e.met) continue;
    m.checksumStatus = kChecksumFailed;
    if (m.readStatus == kReadComplete) m.readStatus = kReadIncomplete;
    AddIssue(m, kIssueMissingFile, session.FileID(e.file));
  }
  if (m.checksumStatus == kChecksumMatched && m.filesCompared < m.filesExpected) m.checksumStatus = kChecksumIncomplete;
  if (expected.empty() && m.checksumStatus != kChecksumFailed) {
    m.checksumStatus = kChecksumUnavailable;
    // A medium read against an empty list cannot pass; the record says
    // why, unless the reading was stopped before the list was known.
    if (!ctx.Canceled()) AddIssue(m, kIssueNothingToCompare);
  }
  const bool passed = m.readStatus == kReadComplete && m.checksumStatus == kChecksumMatched && m.issues.empty();
  m.outcome = passed ? kMediumPassed : kMediumFailed;
}

// Adds every line of the checksum list `text` to `list` (which holds the
// disc's packages) with an unknown size; a path already in the list must
// carry the same digest and keeps its known size. `ctx` is tested between
// lines. The list's own lines never repeat one another (the reader refuses
// that), so they are looked up among the packages only.
Status AddChecksumLines(const Context& ctx, std::string_view text, std::vector<ReferenceFile>& list) {
  std::vector<ChecksumLine> lines = VL_TRY(ParseChecksumList(ctx, text));
  // Views of the packages' paths, which stay in place because `list` gets
  // room for every line first.
  list.reserve(list.size() + lines.size());
  std::unordered_map<std::string_view, size_t> byPath;
  for (size_t i = 0; i < list.size(); ++i) byPath.emplace(list[i].path, i);
  for (ChecksumLine& line : lines) {
    auto known = byPath.find(line.path);
    if (known == byPath.end()) {
      list.push_back(ReferenceFile{"", std::move(line.path), -1, std::move(line.sha256)});
    } else if (list[known->second].sha256 != line.sha256) {
      return Fail(Errorf("Zoznam súčtov uvádza pre %q iný SHA-256", line.path));
    }
  }
  return Ok();
}

}  // namespace

Result<DirectManifestFile> DirectManifest(const std::string& folder) {
  ConfinedDir root = VL_TRY(ConfinedDir::Open(folder));
  DirectManifestFile out;
  out.bytes =
      VL_TRY(ReadMediumFile(Context::Background(), root, std::string(kJobManifestFileName), kMaxJobManifestBytes));
  out.manifest = VL_TRY(JsonStrict<JobManifest>(out.bytes));
  VL_TRY(ValidateJob(out.manifest));
  return out;
}

Result<MediumIdentity> DirectIdentity(const std::string& folder) {
  ConfinedDir root = VL_TRY(ConfinedDir::Open(folder));
  std::string bytes = VL_TRY(ReadMediumFile(Context::Background(), root, std::string(kMediumFileName), kMaxMediumIdentityBytes));
  return JsonStrict<MediumIdentity>(bytes);
}

std::string AutomaticReference(const std::string& source) {
  auto manifest = DirectManifest(source);
  if (!manifest) return "";
  MediumIdentity identity;
  if (auto read = DirectIdentity(source)) identity = *read;

  std::string folder = AbsoluteCleanPath(source);
  std::string nearest, nearestDigest;
  for (int level = 0; level < 3 && folder != "/"; ++level) {
    folder = ParentPath(folder);
    const std::string candidate = JoinPath(folder, kPrewriteReferenceFileName);
    auto loaded = LoadReference(candidate);
    if (!loaded) continue;
    if (loaded->reference.manifest.archiveId != manifest->manifest.archiveId) continue;
    if (!identity.referenceId.empty() && identity.referenceId != loaded->reference.id) continue;
    if (nearest.empty()) {
      nearest = candidate;
      nearestDigest = loaded->sha256;
    } else if (loaded->sha256 != nearestDigest) {
      return "";
    }
  }
  return nearest;
}

Result<std::vector<ReferenceFile>> DiagnosticFiles(const Context& ctx, const std::string& source, int64_t disc,
                                                   const JobManifest& manifest) {
  std::vector<ReferenceFile> list;
  for (const PackageInfo& p : manifest.packages) {
    if (p.disc == disc) list.push_back(ReferenceFile{"", std::string(kArchiveFolder) + p.name, p.sizeBytes, p.sha256});
  }

  const size_t packages = list.size();

  ConfinedDir root = VL_TRY(ConfinedDir::Open(source));
  auto sums = ReadMediumFile(ctx, root, std::string(kChecksumFileName), kMaxChecksumListBytes);
  if (!sums) {
    const PathError* pe = AsError<PathError>(sums.error());
    if (pe == nullptr || pe->errnum != ENOENT) return Fail(sums.error());
  } else {
    VL_TRY(AddChecksumLines(ctx, *sums, list));
  }
  // The lines of a list written by the creation are in order already: they
  // only need merging with the packages, which costs one comparison per row
  // where a sort costs many.
  auto byPath = [](const ReferenceFile& a, const ReferenceFile& b) { return a.path < b.path; };
  const auto lines = list.begin() + static_cast<std::ptrdiff_t>(packages);
  std::sort(list.begin(), lines, byPath);
  if (std::is_sorted(lines, list.end(), byPath)) {
    std::inplace_merge(list.begin(), lines, list.end(), byPath);
  } else {
    std::sort(list.begin(), list.end(), byPath);
  }
  for (size_t i = 0; i < list.size(); ++i) list[i].id = Sprintf("F%06d", i + 1);
  return list;
}

Result<File> VerificationOpenFile(const ConfinedDir& root, const std::string& path) {
  struct stat st = VL_TRY(root.Lstat(path));
  if (!S_ISREG(st.st_mode)) return Fail("not a regular file");
  const std::string parent(RelativeParent(path));
  const std::string name(BaseName(path));
  // The folder is reached through the confined handle; the file itself is
  // opened without following a link and without blocking, so that an entry
  // swapped for a pipe after the query cannot stall the check.
  ConfinedDir dir = VL_TRY(root.OpenDir(parent));
  int fd = ::openat(dir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(PathErrorFromErrno("open", root.FullPath(path)));
  File file(fd, root.FullPath(path));
  struct stat opened = VL_TRY(file.Stat());
  if (!S_ISREG(opened.st_mode)) return Fail("not a regular file");
  return file;
}

Result<VerificationSession> NewVerificationSession(const std::string& firstSource, const std::string& referencePath,
                                                   std::string_view origin, const KernelFiles& kernel) {
  VerificationSession s;
  s.kernel = kernel;
  s.info_ = VerificationReferenceInfo{std::string(kReferenceNone), std::string(kOriginUnavailable), "", "",
                                      std::string(kScopeNone)};
  auto direct = DirectManifest(firstSource);

  if (!referencePath.empty()) {
    LoadedReference loaded = VL_TRY(LoadReference(referencePath));
    std::string resolvedRef = VL_TRY(ResolveLinks(referencePath));
    std::string resolvedSource = AbsoluteCleanPath(firstSource);
    if (auto r = ResolveLinks(firstSource)) resolvedSource = *r;
    if (PathInside(resolvedSource, resolvedRef)) {
      return Fail("Predzápisová referencia musí byť mimo kontrolovaného média/priečinka");
    }
    if (PlatformSourceKind(resolvedRef, kernel) == kSourceOptical) {
      return Fail(
          "Použite pracovnú referenciu z USB alebo pevného disku. Referencia uložená na optickom médiu nie je "
          "nezávislá predzápisová referencia; bez pracovnej referencie zvoľte diagnostiku");
    }
    s.manifest_ = loaded.reference.manifest;
    s.hasManifest_ = true;
    s.sets_ = loaded.reference.sets;
    s.setsKnown_ = true;
    s.info_ = VerificationReferenceInfo{std::string(kReferencePrewrite), std::string(origin), loaded.reference.id,
                                        loaded.sha256, std::string(kScopeReferenceFile)};
    s.referencePath_ = std::move(resolvedRef);
    s.reference_ = std::move(loaded.reference);
    s.IndexPackages();
    return s;
  }
  if (direct) {
    s.manifest_ = direct->manifest;
    s.hasManifest_ = true;
    s.manifestSha256_ = ShaBytes(direct->bytes);
    s.info_ = VerificationReferenceInfo{std::string(kReferenceOnMedia), std::string(kOriginMediaManifest),
                                        s.manifest_.archiveId, s.manifestSha256_, std::string(kScopeManifestFile)};
    if (auto id = DirectIdentity(firstSource)) {
      if (id->sets >= 1 && id->sets <= kMaxReferenceSets && ValidID(id->referenceId) &&
          ValidateMedium(id->sets, id->referenceId, *id, s.manifest_)) {
        s.sets_ = id->sets;
        s.setsKnown_ = true;
      }
    }
  }
  s.IndexPackages();
  return s;
}

std::string VerificationSession::Now() const { return LocalRfc3339(clock()); }

const ReferenceMedium* VerificationSession::ReferenceMediumOf(int64_t set, int64_t disc) const {
  if (!reference_) return nullptr;
  for (const ReferenceMedium& m : reference_->media) {
    if (m.identity.set == set && m.identity.disc == disc) return &m;
  }
  return nullptr;
}

Result<MediumIdentity> VerificationSession::GuessIdentity(const std::string& source) const {
  const DiscInfo* row = nullptr;
  auto rowOf = [&](int64_t index) -> const DiscInfo* {
    for (const DiscInfo& d : manifest_.discs) {
      if (d.index == index) return &d;
    }
    return nullptr;
  };
  if (auto root = ConfinedDir::Open(source)) {
    for (const PackageInfo& p : manifest_.packages) {
      auto st = root->Lstat(std::string(kArchiveFolder) + p.name);
      if (st && S_ISREG(st->st_mode)) {
        row = rowOf(p.disc);
        break;
      }
    }
  }
  if (row == nullptr) {
    const std::string clean = AbsoluteCleanPath(source);
    const std::string name(BaseName(clean));
    for (const DiscInfo& d : manifest_.discs) {
      if (d.label == name) {
        row = &d;
        break;
      }
    }
  }
  if (row == nullptr && manifest_.discs.size() == 1) row = &manifest_.discs.front();
  if (row == nullptr) return Fail(Rejection(kRejectUnidentified));
  MediumIdentity id;
  id.set = 1;
  id.sets = 1;
  id.disc = row->index;
  id.parts = static_cast<int64_t>(manifest_.discs.size());
  id.label = row->label;
  id.medium = row->medium;
  return id;
}

Result<MediumIdentity> VerificationSession::Medium(const std::string& source) const {
  if (reference_) {
    auto id = DirectIdentity(source);
    if (!id) return Fail(Rejection(kRejectIdentityUnreadable));
    if (!ValidateMedium(sets_, reference_->id, *id, manifest_)) return Fail(Rejection(kRejectWrongMedium));
    const ReferenceMedium* m = ReferenceMediumOf(id->set, id->disc);
    if (m == nullptr) return Fail(Rejection(kRejectWrongMedium));
    if (!(m->identity == *id)) return Fail(Rejection(kRejectIdentityMismatch));
    return *id;
  }
  if (!hasManifest_) {
    MediumIdentity id;
    id.set = 1;
    id.sets = 1;
    id.disc = 1;
    id.parts = 1;
    id.label = "DIAGNOSTIC-001";
    id.medium = kMediumKindUnknown;
    return id;
  }
  auto direct = DirectManifest(source);
  if (!direct) return Fail(Rejection(kRejectManifestUnreadable));
  if (direct->manifest.archiveId != manifest_.archiveId || ShaBytes(direct->bytes) != manifestSha256_) {
    return Fail(Rejection(kRejectWrongArchive));
  }
  if (auto id = DirectIdentity(source)) {
    if (!ValidID(id->referenceId) || !ValidateMedium(sets_, id->referenceId, *id, manifest_)) {
      return Fail(Rejection(kRejectIdentityMismatch));
    }
    return *id;
  }
  return GuessIdentity(source);
}

std::string VerificationSession::FileID(const ReferenceFile& file) const {
  if (file.path.starts_with(kArchiveFolder)) {
    const std::string_view name = std::string_view(file.path).substr(kArchiveFolder.size());
    if (auto it = packageIndex_.find(name); it != packageIndex_.end()) return Sprintf("P%09d", it->second);
  }
  return file.id;
}

void VerificationSession::IndexPackages() {
  packageIndex_.clear();
  for (const PackageInfo& p : manifest_.packages) packageIndex_.emplace(p.name, p.index);
}

void VerificationSession::RecordEarlyFailure(const std::string& source, std::string_view kind,
                                             std::string_view code, const MediumIdentity* identity) {
  const std::string at = Now();
  std::string key;
  if (identity != nullptr) {
    key = MediumKey(identity->set, identity->disc);
  } else if (auto it = sourceMedia_.find(source); it != sourceMedia_.end()) {
    key = it->second;
  }
  auto existing = key.empty() ? latest_.end() : latest_.find(key);
  const bool exists = existing != latest_.end();
  if (!(code == kIssueReadError && exists)) {
    attempts_.push_back(VerificationAttempt{NextAttempt(), 0, 0, std::string(kind), std::string(kAttemptRejected), 0,
                                            at, {std::string(code)}});
  }
  if (!exists && identity == nullptr) return;

  VerifiedMedium record;
  if (exists) {
    record = existing->second;
  } else {
    record.set = identity->set;
    record.disc = identity->disc;
    record.parts = identity->parts;
    record.label = identity->label;
    record.medium = identity->medium;
    record.productLabel = identity->productLabel;
    record.productCode = identity->productCode;
    record.productOrigin = kProductPreparation;
    record.closure = kClosureUnknown;
    const ReferenceMedium* m = ReferenceMediumOf(identity->set, identity->disc);
    record.filesExpected = m ? static_cast<int64_t>(m->files.size()) : 0;
  }
  record.checkedAt = at;
  record.sourceKind = std::string(kind);
  record.readStatus = kReadFailed;
  record.checksumStatus = kChecksumIncomplete;
  record.outcome = kMediumFailed;
  record.bytesRead = 0;
  record.filesRead = 0;
  record.filesCompared = 0;
  record.issues = {VerificationIssue{std::string(kIssueReadError), ""}};
  latest_[key] = record;
  attempts_.push_back(VerificationAttempt{NextAttempt(), record.set, record.disc, std::string(kind),
                                          std::string(kMediumFailed), 0, at, {std::string(kIssueReadError)}});
}

// The steps of one check: locate the source, identify the medium, start
// its record, build the expected list, read the medium, judge it and record
// the attempt.
Status VerificationSession::Check(const Context& ctx, const std::string& source, const ProgressFunc& progress) {
  auto resolvedSource = ResolveLinks(source);
  if (!resolvedSource) {
    const std::string absolute = AbsoluteCleanPath(source);
    sources_.push_back(absolute);
    RecordEarlyFailure(absolute, PlatformSourceKind(absolute, kernel), kRejectSourceUnavailable, nullptr);
    return Ok();
  }
  const std::string resolved = *resolvedSource;
  if (reference_ && PathInside(resolved, referencePath_)) {
    return Fail(
        "Vyberte konkrétny priečinok disku; pracovná referencia sa nesmie považovať za predzápisovú referenciu z "
        "toho istého média");
  }
  sources_.push_back(resolved);
  const std::string kind = PlatformSourceKind(resolved, kernel);

  auto identified = Medium(resolved);
  const std::string at = Now();
  if (!identified) {
    RecordRejection(resolved, kind, at, identified.error());
    return Ok();
  }
  const MediumIdentity& identity = *identified;
  const std::string key = MediumKey(identity.set, identity.disc);
  sourceMedia_[resolved] = key;
  sourceMedia_[AbsoluteCleanPath(source)] = key;

  VerifiedMedium m = StartMediumRecord(identity, kind, at);
  std::vector<ExpectedFile> expected;
  for (ReferenceFile& f : ExpectedFiles(ctx, resolved, identity, m)) expected.push_back(ExpectedFile{std::move(f)});
  m.filesExpected = static_cast<int64_t>(expected.size());

  auto root = openRoot(resolved);
  if (!root) {
    RecordEarlyFailure(resolved, kind, kIssueReadError, &identity);
    return Ok();
  }
  const std::string activity = Sprintf("sada %d/%d · %s", identity.set, sets_, identity.label);
  MediumReading reading(ctx, *this, *root, resolved, kind, activity, progress, expected, m);
  const Status walked = reading.Run();
  JudgeMedium(*this, walked, ctx, expected, m);
  AssessRepairs(ctx, *root, m, progress);
  RecordChecked(key, kind, at, std::move(m));

  (void)root->Close();
  return ctx.Err();
}

void VerificationSession::RecordRejection(const std::string& resolved, const std::string& kind, const std::string& at,
                                          const Error& rejected) {
  const MediumRejection* rejection = AsError<MediumRejection>(rejected);
  const std::string code = rejection ? rejection->code : std::string(kRejectUnidentified);
  if (code == kRejectIdentityUnreadable || code == kRejectManifestUnreadable) {
    RecordEarlyFailure(resolved, kind, code, nullptr);
  } else {
    attempts_.push_back(VerificationAttempt{NextAttempt(), 0, 0, kind, std::string(kAttemptRejected), 0, at, {code}});
  }
}

std::vector<ReferenceFile> VerificationSession::ExpectedFiles(const Context& ctx, const std::string& resolved,
                                                              const MediumIdentity& identity, VerifiedMedium& m) const {
  if (reference_) {
    const ReferenceMedium* rm = ReferenceMediumOf(identity.set, identity.disc);
    return rm ? rm->files : std::vector<ReferenceFile>{};
  }
  if (!hasManifest_) return {};
  auto files = DiagnosticFiles(ctx, resolved, identity.disc, manifest_);
  if (files) return std::move(*files);
  // A canceled reading of the list is no fault of the list; the walk that
  // follows records the cancellation.
  if (ctx.Canceled()) return {};
  AddIssue(m, kIssueInvalidChecksumList);
  m.checksumStatus = kChecksumFailed;
  return {};
}

void VerificationSession::RecordChecked(const std::string& key, const std::string& kind, const std::string& at,
                                        VerifiedMedium m) {
  std::vector<std::string> codes;
  for (const VerificationIssue& issue : m.issues) {
    if (std::find(codes.begin(), codes.end(), issue.code) == codes.end()) codes.push_back(issue.code);
  }
  attempts_.push_back(
      VerificationAttempt{NextAttempt(), m.set, m.disc, kind, m.outcome, m.bytesRead, at, std::move(codes)});
  latest_[key] = std::move(m);
}

}  // namespace velloran
