// The check protocol of a session: the result derived from its present
// state and the refusals that guard a saved protocol (the administration's
// limits, a success claimed after a rejected attempt, a file on a checked
// medium, an existing file). Nothing is ever cut short to fit.
#include <limits.h>

#include <cstdlib>
#include <memory>

#include "base/format.h"
#include "base/paths.h"
#include "base/version.h"
#include "package/metadata_io.h"
#include "format/package_format.h"
#include "format/path_clean.h"
#include "verify/verification_session.h"
#include "package/directories.h"

namespace velloran {

// Builds the whole result anew from the session's state on each call and changes nothing in it.
// Two calls can therefore differ in their time stamp even when no medium was checked between them.
VerificationResult VerificationSession::CurrentResult() const {
  VerificationResult r;
  r.schema = kVerificationResultSchema;
  r.version = kVersion;
  r.at = Now();
  r.archiveId = manifest_.archiveId;
  r.mode = !hasManifest_                                  ? kModeUnknown
           : manifest_.encryption == kEncryptionAgeScrypt ? kModePrivate
                                                          : kModeStandard;
  r.reference = info_;
  r.attempts = attempts_;

  VerificationSummary& s = r.summary;
  // Packages come from the manifest and are counted once, however many sets were made, so
  // archiveBytes is the size of one set.
  for (const PackageInfo& p : manifest_.packages) {
    r.packages.push_back(VerificationPackage{p.index, p.disc, p.sizeBytes, p.sha256});
    s.archiveBytes += p.sizeBytes;
    ++s.archiveFiles;
  }
  // A manifest that lists no discs still counts as one disc per set, so expectedMedia cannot drop
  // to zero while there is a set. With 2 sets, 3 listed discs expect 6 media and no listed discs
  // expect 2.
  const int64_t discs = std::max<int64_t>(1, static_cast<int64_t>(manifest_.discs.size()));
  s.expectedSets = sets_;
  s.expectedMedia = sets_ * discs;
  s.expectedSetsKnown = setsKnown_;

  const bool prewrite = info_.type == kReferencePrewrite;
  r.diagnostic = !prewrite;
  for (int64_t set = 1; set <= sets_; ++set) {
    bool whole = true;
    for (int64_t disc = 1; disc <= discs; ++disc) {
      const std::string key = MediumKey(set, disc);
      // Walking set by set and disc by disc keeps the media and the missing keys in that order. A
      // missing disc does not end the walk, so each gap is reported.
      auto it = latest_.find(key);
      if (it == latest_.end()) {
        s.missing.push_back(key);
        whole = false;
        continue;
      }
      r.media.push_back(it->second);
      ++s.checkedMedia;
      if (it->second.outcome == kMediumPassed) ++s.passedMedia;
      // A single medium not read from an optical drive makes the whole result diagnostic.
      if (it->second.sourceKind != kSourceOptical) r.diagnostic = true;
    }
    if (whole) ++s.checkedSets;
  }
  // Summed over attempts rather than over the latest results, so a medium read twice counts twice.
  for (const VerificationAttempt& a : attempts_) s.bytesRead += a.bytesRead;
  s.complete = s.checkedMedia == s.expectedMedia;

  // The reasons are independent of one another and several can stand together, while the outcome
  // below is a single choice.
  if (!s.complete) s.reasons.emplace_back(kReasonMissingMedia);
  if (s.passedMedia < s.checkedMedia) s.reasons.emplace_back(kReasonMediumFailed);
  if (!prewrite) s.reasons.emplace_back(kReasonNoPrewriteReference);

  // The order of the branches decides the outcome. With 4 media expected, 3 checked and 2 passed,
  // the result is failed, not incomplete, because a failure outranks a gap. The complete branch is
  // reached only when every medium passed but there was no prewrite reference.
  if (s.complete && s.passedMedia == s.expectedMedia && prewrite) {
    s.outcome = r.diagnostic ? kCheckDiagnosticPass : kCheckVerified;
  } else if (s.passedMedia < s.checkedMedia) {
    s.outcome = kCheckFailed;
  } else if (s.complete) {
    s.outcome = kCheckReferenceUnavailable;
  } else {
    s.outcome = kCheckIncomplete;
  }
  return r;
}

// All refusals come before the write, so a refused protocol leaves no file behind. On success the
// resolved path is returned, not the one given.
Result<std::string> VerificationSession::Save(const std::string& path) const {
  const VerificationResult r = CurrentResult();
  // The two limits apply separately: 21 sets of one disc are refused although 21 media would fit,
  // and 13 sets of 5 discs are refused because they make 65 media.
  if (r.summary.expectedMedia > kMaxProtocolMedia || r.summary.expectedSets > kMaxProtocolSets) {
    return Fail(
        "Príprava prekračuje limit 64 médií na zákazku vrátane všetkých sád. Zvoľte väčšiu kapacitu média alebo sa "
        "dohodnite s KAVERO, s.r.o.");
  }
  if (static_cast<int64_t>(r.packages.size()) > kMaxProtocolRows ||
      static_cast<int64_t>(r.attempts.size()) > kMaxProtocolRows ||
      static_cast<int64_t>(r.media.size()) > kMaxProtocolMedia) {
    return Fail("Protokol prekračuje počet položiek povolený webom. Nič sa neoreže");
  }
  for (const VerifiedMedium& m : r.media) {
    if (static_cast<int64_t>(m.issues.size()) > kMaxProtocolIssues) {
      return Fail("Príliš veľa chýb pre webový protokol");
    }
  }
  // The outcome is computed from the latest media results and takes no account of a rejected
  // attempt, so it can still read as a pass. Only the last attempt matters here, and a failed or
  // incomplete result may still be saved after a rejection.
  if (!r.attempts.empty() && r.attempts.back().outcome == kAttemptRejected &&
      (r.summary.outcome == kCheckVerified || r.summary.outcome == kCheckDiagnosticPass)) {
    return Fail(
        "Posledný pokus bol odmietnutý. Predchádzajúci úspech sa nesmie vydať za jeho výsledok. Zopakujte kontrolu "
        "konkrétneho správneho média; história pokusov zostane zachovaná");
  }

  // The folder is resolved so that a link into a checked medium cannot
  // hide where the protocol would land.
  const std::string clean = CleanPath(path);
  const std::string folder = ParentPath(clean);
  const std::string name(BaseName(clean));
  // realpath allocates the result itself when given a null buffer, hence the free deleter. Only
  // the folder is resolved, and it must exist; the file itself need not exist yet.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
  if (!resolved) return Fail(PathErrorFromErrno("lstat", folder));
  std::string target = resolved.get();
  // The root already ends in a slash, so adding another would give "//name".
  target = (target == "/" ? target : target + "/") + name;
  for (const std::string& source : sources_) {
    if (PathInside(source, target)) return Fail("Výsledok uložte mimo kontrolovaného média, napríklad na pracovný USB kľúč");
  }
  VL_TRY(SaveLimitedJSON(target, r, kMaxProtocolBytes));
  return target;
}

}  // namespace velloran
