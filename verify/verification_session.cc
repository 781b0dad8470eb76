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

#include "base/format.h"
#include "base/io.h"
#include "base/rfc3339.h"
#include "format/ids.h"
#include "format/json_strict.h"
#include "format/path_clean.h"
#include "format/path_rules.h"
#include "format/file_hash.h"
#include "format/verified_copy.h"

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

std::string ParentOf(const std::string& clean) {
  size_t slash = clean.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return clean.substr(0, slash);
}

std::string JoinPath(const std::string& folder, std::string_view rel) {
  if (!folder.empty() && folder.back() == '/') return folder + std::string(rel);
  return folder + "/" + std::string(rel);
}

// Reads a whole file below `root`, refusing anything but a regular file
// and anything above `limit` bytes.
Result<std::string> ReadMediumFile(const ConfinedDir& root, const std::string& rel, int64_t limit) {
  File file = VL_TRY(VerificationOpenFile(root, rel));
  std::string data;
  std::string block(kVerifyBlockBytes, '\0');
  for (;;) {
    size_t n = VL_TRY(file.Read(ByteSpan(reinterpret_cast<uint8_t*>(block.data()), block.size())));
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

// An expected file and whether the walk met it.
struct Expected {
  ReferenceFile file;  // size -1: unknown
  bool met = false;
};

}  // namespace

Result<DirectManifestFile> DirectManifest(const std::string& folder) {
  ConfinedDir root = VL_TRY(ConfinedDir::Open(folder));
  DirectManifestFile out;
  out.bytes = VL_TRY(ReadMediumFile(root, std::string(kJobManifestFileName), kMaxJobManifestBytes));
  out.manifest = VL_TRY(JsonStrict<JobManifest>(out.bytes));
  VL_TRY(ValidateJob(out.manifest));
  return out;
}

Result<MediumIdentity> DirectIdentity(const std::string& folder) {
  ConfinedDir root = VL_TRY(ConfinedDir::Open(folder));
  std::string bytes = VL_TRY(ReadMediumFile(root, std::string(kMediumFileName), kMaxMediumIdentityBytes));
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
    folder = ParentOf(folder);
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

Result<std::vector<ReferenceFile>> DiagnosticFiles(const std::string& source, int64_t disc,
                                                   const JobManifest& manifest) {
  std::vector<ReferenceFile> list;
  for (const PackageInfo& p : manifest.packages) {
    if (p.disc == disc) list.push_back(ReferenceFile{"", std::string(kArchiveFolder) + p.name, p.sizeBytes, p.sha256});
  }

  ConfinedDir root = VL_TRY(ConfinedDir::Open(source));
  auto sums = ReadMediumFile(root, std::string(kChecksumFileName), kMaxChecksumListBytes);
  if (!sums) {
    const PathError* pe = AsError<PathError>(sums.error());
    if (pe == nullptr || pe->errnum != ENOENT) return Fail(sums.error());
  } else {
    const std::string& text = *sums;
    const Error invalid("Neplatný zoznam súčtov SHA256SUMS.txt");
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + pos, end - pos);
      pos = end + 1;
      if (line.size() > kMaxChecksumLineBytes) return Fail(invalid);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() < 67 || !ValidDigest(line.substr(0, 64)) || line.substr(64, 2) != "  ") return Fail(invalid);
      const std::string digest(line.substr(0, 64));
      const std::string path(line.substr(66));
      if (!ValidatePath(path, false)) return Fail(invalid);
      auto known = std::find_if(list.begin(), list.end(), [&](const ReferenceFile& f) { return f.path == path; });
      if (known == list.end()) {
        list.push_back(ReferenceFile{"", path, -1, digest});
      } else if (known->sha256 != digest) {
        return Fail(Errorf("Zoznam súčtov uvádza pre %q iný SHA-256", path));
      }
    }
  }
  std::sort(list.begin(), list.end(), [](const ReferenceFile& a, const ReferenceFile& b) { return a.path < b.path; });
  for (size_t i = 0; i < list.size(); ++i) list[i].id = Sprintf("F%06d", i + 1);
  return list;
}

Result<File> VerificationOpenFile(const ConfinedDir& root, const std::string& path) {
  struct stat st = VL_TRY(root.Lstat(path));
  if (!S_ISREG(st.st_mode)) return Fail("not a regular file");
  const size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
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
  s.info_ = VerificationReferenceInfo{"none", "unavailable", "", "", "none"};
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
    s.info_ = VerificationReferenceInfo{"prewrite", std::string(origin), loaded.reference.id, loaded.sha256,
                                        "reference_file_bytes"};
    s.referencePath_ = std::move(resolvedRef);
    s.reference_ = std::move(loaded.reference);
    return s;
  }
  if (direct) {
    s.manifest_ = direct->manifest;
    s.hasManifest_ = true;
    s.manifestSha256_ = ShaBytes(direct->bytes);
    s.info_ = VerificationReferenceInfo{"on_media", "media_manifest", s.manifest_.archiveId, s.manifestSha256_,
                                        "manifest_file_bytes"};
    if (auto id = DirectIdentity(firstSource)) {
      if (id->sets >= 1 && id->sets <= kMaxReferenceSets && ValidID(id->referenceId) &&
          ValidateMedium(id->sets, id->referenceId, *id, s.manifest_)) {
        s.sets_ = id->sets;
        s.setsKnown_ = true;
      }
    }
  }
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
    const std::string name = clean.substr(clean.rfind('/') + 1);
    for (const DiscInfo& d : manifest_.discs) {
      if (d.label == name) {
        row = &d;
        break;
      }
    }
  }
  if (row == nullptr && manifest_.discs.size() == 1) row = &manifest_.discs.front();
  if (row == nullptr) return Fail(Rejection("medium_unidentified"));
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
    if (!id) return Fail(Rejection("medium_identity_unreadable"));
    if (!ValidateMedium(sets_, reference_->id, *id, manifest_)) return Fail(Rejection("wrong_medium"));
    const ReferenceMedium* m = ReferenceMediumOf(id->set, id->disc);
    if (m == nullptr) return Fail(Rejection("wrong_medium"));
    if (!(m->identity == *id)) return Fail(Rejection("medium_identity_mismatch"));
    return *id;
  }
  if (!hasManifest_) {
    MediumIdentity id;
    id.set = 1;
    id.sets = 1;
    id.disc = 1;
    id.parts = 1;
    id.label = "DIAGNOSTIC-001";
    id.medium = "unknown";
    return id;
  }
  auto direct = DirectManifest(source);
  if (!direct) return Fail(Rejection("manifest_unreadable"));
  if (direct->manifest.archiveId != manifest_.archiveId || ShaBytes(direct->bytes) != manifestSha256_) {
    return Fail(Rejection("wrong_archive"));
  }
  if (auto id = DirectIdentity(source)) {
    if (!ValidID(id->referenceId) || !ValidateMedium(sets_, id->referenceId, *id, manifest_)) {
      return Fail(Rejection("medium_identity_mismatch"));
    }
    return *id;
  }
  return GuessIdentity(source);
}

std::string VerificationSession::FileID(const ReferenceFile& file) const {
  if (file.path.starts_with(kArchiveFolder)) {
    const std::string_view name = std::string_view(file.path).substr(kArchiveFolder.size());
    for (const PackageInfo& p : manifest_.packages) {
      if (p.name == name) return Sprintf("P%09d", p.index);
    }
  }
  return file.id;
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
  if (!(code == "read_error" && exists)) {
    attempts_.push_back(VerificationAttempt{NextAttempt(), 0, 0, std::string(kind), "rejected", 0, at,
                                            {std::string(code)}});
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
    record.productOrigin = "preparation";
    record.closure = "unknown";
    const ReferenceMedium* m = ReferenceMediumOf(identity->set, identity->disc);
    record.filesExpected = m ? static_cast<int64_t>(m->files.size()) : 0;
  }
  record.checkedAt = at;
  record.sourceKind = std::string(kind);
  record.readStatus = "failed";
  record.checksumStatus = "incomplete";
  record.outcome = "failed";
  record.bytesRead = 0;
  record.filesRead = 0;
  record.filesCompared = 0;
  record.issues = {VerificationIssue{"read_error", ""}};
  latest_[key] = record;
  attempts_.push_back(
      VerificationAttempt{NextAttempt(), record.set, record.disc, std::string(kind), "failed", 0, at, {"read_error"}});
}

Status VerificationSession::Check(const Context& ctx, const std::string& source, const ProgressFunc& progress) {
  auto resolvedSource = ResolveLinks(source);
  if (!resolvedSource) {
    const std::string absolute = AbsoluteCleanPath(source);
    sources_.push_back(absolute);
    RecordEarlyFailure(absolute, PlatformSourceKind(absolute, kernel), "source_unavailable", nullptr);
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
    const MediumRejection* rejection = AsError<MediumRejection>(identified.error());
    const std::string code = rejection ? rejection->code : "medium_unidentified";
    if (code == "medium_identity_unreadable" || code == "manifest_unreadable") {
      RecordEarlyFailure(resolved, kind, code, nullptr);
    } else {
      attempts_.push_back(VerificationAttempt{NextAttempt(), 0, 0, kind, "rejected", 0, at, {code}});
    }
    return Ok();
  }
  const MediumIdentity& identity = *identified;
  const std::string key = MediumKey(identity.set, identity.disc);
  sourceMedia_[resolved] = key;
  sourceMedia_[AbsoluteCleanPath(source)] = key;

  VerifiedMedium m;
  m.set = identity.set;
  m.disc = identity.disc;
  m.parts = identity.parts;
  m.label = identity.label;
  m.medium = identity.medium;
  m.productLabel = identity.productLabel;
  m.productCode = identity.productCode;
  m.productOrigin = identity.productLabel.empty() && identity.productCode.empty() ? "unknown" : "preparation";
  m.sourceKind = kind;
  m.closure = "unknown";
  m.readStatus = "complete";
  m.checksumStatus = "matched";
  m.checkedAt = at;

  std::vector<Expected> expected;
  if (reference_) {
    if (const ReferenceMedium* rm = ReferenceMediumOf(identity.set, identity.disc)) {
      for (const ReferenceFile& f : rm->files) expected.push_back(Expected{f});
    }
  } else if (hasManifest_) {
    auto files = DiagnosticFiles(resolved, identity.disc, manifest_);
    if (files) {
      for (ReferenceFile& f : *files) expected.push_back(Expected{std::move(f)});
    } else {
      AddIssue(m, "invalid_checksum_list");
      m.checksumStatus = "failed";
    }
  }
  m.filesExpected = static_cast<int64_t>(expected.size());
  int64_t total = 0;
  std::map<std::string, size_t> byPath;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i].file.size > 0) total += expected[i].file.size;
    byPath.emplace(expected[i].file.path, i);
  }

  auto root = openRoot(resolved);
  if (!root) {
    RecordEarlyFailure(resolved, kind, "read_error", &identity);
    return Ok();
  }

  const std::string activity = Sprintf("sada %d/%d · %s", identity.set, sets_, identity.label);
  const bool optical = kind == kSourceOptical;
  int64_t counter = 0;
  std::vector<uint8_t> block(kVerifyBlockBytes);

  // One file or special entry met by the walk; `entryError` is set when
  // the entry could not be read as a folder.
  auto visitEntry = [&](const std::string& rel, const struct stat* st) -> Status {
    ++counter;
    Expected* want = nullptr;
    if (auto it = byPath.find(rel); it != byPath.end()) want = &expected[it->second];
    const std::string id = want ? FileID(want->file) : Sprintf("U%06d", counter);
    if (want) want->met = true;
    if (st == nullptr) {
      m.readStatus = "failed";
      AddIssue(m, "read_error", id);
      return Ok();
    }
    if (!S_ISREG(st->st_mode) || (optical && PlatformSourceKind(JoinPath(resolved, rel), kernel) != kSourceOptical)) {
      m.readStatus = "failed";
      AddIssue(m, "unsupported_entry", id);
      return Ok();
    }
    auto file = openFile(*root, rel);
    if (!file) {
      m.readStatus = "failed";
      AddIssue(m, "read_error", id);
      return Ok();
    }
    OperationReader reader(ctx, *file, [&](size_t n) {
      m.bytesRead += static_cast<int64_t>(n);
      Report(progress, ProgressEvent{activity, rel, m.bytesRead, total});
    });
    Result<FileHash> read = HashReader(reader, ByteSpan(block.data(), block.size()));
    Status closed = file->Close();
    if (!read || !closed) {
      m.readStatus = "failed";
      AddIssue(m, "read_error", id);
      if (ctx.Canceled()) return Fail(OperationCanceled());
      return Ok();
    }
    ++m.filesRead;
    if (want) {
      ++m.filesCompared;
      if ((want->file.size >= 0 && want->file.size != read->size) || read->digest != want->file.sha256) {
        m.checksumStatus = "failed";
        AddIssue(m, "checksum_mismatch", id);
      }
    } else if (reference_) {
      m.checksumStatus = "failed";
      AddIssue(m, "unexpected_file", id);
    }
    return Ok();
  };

  // The walk in lexical order; a folder that cannot be listed is reported
  // as one entry and the walk goes on with its siblings.
  std::function<Status(const std::string&)> walkDir = [&](const std::string& rel) -> Status {
    auto entries = root->ReadDir(rel);
    if (!entries) {
      if (rel.empty()) return Fail(entries.error());
      return visitEntry(rel, nullptr);
    }
    for (const DirEntry& e : *entries) {
      VL_TRY(ctx.Err());
      const std::string child = rel.empty() ? e.name : rel + "/" + e.name;
      if (e.IsDir()) {
        VL_TRY(walkDir(child));
      } else {
        VL_TRY(visitEntry(child, &e.st));
      }
    }
    return Ok();
  };
  Status walked = ctx.Err();
  if (walked) walked = walkDir("");
  if (!walked) {
    if (ctx.Canceled()) {
      m.readStatus = "cancelled";
      AddIssue(m, "cancelled");
    } else {
      m.readStatus = "failed";
      AddIssue(m, "read_error");
    }
  }

  for (const Expected& e : expected) {
    if (e.met) continue;
    m.checksumStatus = "failed";
    if (m.readStatus == "complete") m.readStatus = "incomplete";
    AddIssue(m, "missing_file", FileID(e.file));
  }
  if (m.checksumStatus == "matched" && m.filesCompared < m.filesExpected) m.checksumStatus = "incomplete";
  if (expected.empty() && m.checksumStatus != "failed") m.checksumStatus = "unavailable";
  m.outcome = m.readStatus == "complete" && m.checksumStatus == "matched" && m.issues.empty() ? "passed" : "failed";

  std::vector<std::string> codes;
  for (const VerificationIssue& issue : m.issues) {
    if (std::find(codes.begin(), codes.end(), issue.code) == codes.end()) codes.push_back(issue.code);
  }
  attempts_.push_back(
      VerificationAttempt{NextAttempt(), m.set, m.disc, kind, m.outcome, m.bytesRead, at, std::move(codes)});
  latest_[key] = std::move(m);

  (void)root->Close();
  return ctx.Err();
}

}  // namespace velloran
