// The Slovak texts of the check protocol and the outcome error.
#include "verify/verification_result.h"

#include <memory>

#include "base/format.h"
#include "base/text_format.h"
#include "verify/optical_drives.h"

namespace velloran {
namespace {

// One row of a code table. Both views point at string constants, so the tables own no memory.
struct Word {
  std::string_view code;
  std::string_view slovak;
};

// Covers each outcome that CurrentResult can set. A new outcome needs a row here, or its headline
// is left empty.
constexpr Word kHeadlines[] = {
    {kCheckVerified, "Kontrola optických médií úspešná"},
    {kCheckDiagnosticPass, "Diagnostická kontrola úspešná"},
    {kCheckIncomplete, "Sada nie je kompletná"},
    {kCheckFailed, "Kontrola zistila chybu"},
    {kCheckReferenceUnavailable, "Čítanie dokončené, predzápisová referencia chýba"},
};

// Serves both the read status and the checksum status. "failed" and "incomplete" are spelled the
// same in both groups, so one row answers for both and a change to its word shows in both places.
constexpr Word kStatusWords[] = {
    {kReadComplete, "úplné"},          {kReadFailed, "chyba"},        {kReadIncomplete, "neúplné"},
    {kReadCancelled, "prerušené"},     {kChecksumMatched, "zhoda"},   {kChecksumUnavailable, "nedostupné"},
};

// An issue code without a row here is shown as the bare code, so a forgotten row does not hide the
// issue.
constexpr Word kIssueTexts[] = {
    {kIssueReadError, "chyba čítania"},
    {kIssueMissingFile, "chýbajúci súbor"},
    {kIssueChecksumMismatch, "nesprávny SHA-256 alebo veľkosť"},
    {kIssueUnexpectedFile, "neočakávaný súbor"},
    {kIssueUnsupportedEntry, "nepodporovaný odkaz alebo typ súboru"},
    {kIssueCancelled, "kontrola prerušená"},
    {kIssueInvalidChecksumList, "neplatný zoznam súčtov"},
    {kIssueNothingToCompare,
     "nie je s čím porovnať: chýba zoznam očakávaných súborov (predzápisová referencia, manifest.json alebo "
     "SHA256SUMS.txt)"},
};

constexpr Word kRepairTexts[] = {
    {kRepairRepairable, "poškodený, údaje na opravu na disku ho dokážu opraviť"},
    {kRepairNotRepairable, "poškodený viac, než údaje na opravu na disku dokážu opraviť"},
    {kRepairDataUnusable, "poškodený; údaje na opravu na disku sú nepoužiteľné"},
    {kRepairRepaired, "poškodený, opravený do nového priečinka mimo disku a overený podľa manifestu"},
};

constexpr Word kRejectionTexts[] = {
    {kRejectSourceUnavailable, "zdroj nie je prístupný alebo médium nie je vložené"},
    {kRejectIdentityUnreadable, "identifikácia média sa nedá prečítať"},
    {kRejectWrongMedium, "nesprávne médium alebo sada"},
    {kRejectIdentityMismatch, "identifikácia média nesúhlasí"},
    {kRejectWrongArchive, "disk patrí inému archívu"},
    {kRejectManifestUnreadable, "manifest sa nedá prečítať"},
    {kRejectUnidentified, "médium sa nepodarilo identifikovať"},
};

// The Slovak word of `code`, or `fallback` when the table has none.
template <size_t N>
std::string Lookup(const Word (&table)[N], std::string_view code, std::string_view fallback) {
  // The first matching row wins, so a second row with the same code would never be used.
  for (const Word& w : table) {
    if (w.code == code) return std::string(w.slovak);
  }
  return std::string(fallback);
}

// Only the last attempt counts: a rejection followed by an accepted attempt no longer affects the
// text.
bool LastAttemptRejected(const VerificationResult& result) {
  return !result.attempts.empty() && result.attempts.back().outcome == kAttemptRejected;
}

}  // namespace

// The text states that the protocol was saved, so call this only after a successful Save. The
// outcome travels as a detail that callers get back with AsError, without parsing the text.
Error MakeVerificationOutcomeError(std::string_view outcome) {
  return Error(Sprintf("Výsledok kontroly: %s. Protokol bol uložený; nejde o úspešnú fyzickú kontrolu.", outcome),
               std::make_shared<VerificationOutcomeError>(std::string(outcome)));
}

std::string VerificationFilename() { return "VELLORAN-diagnostika-overenie.json"; }

std::string FileIDSlovak(std::string_view id) {
  if (id.empty()) return "";
  // Only the first letter is tested. "P000000012" becomes "Balík 12", "F000003" becomes "Súbor
  // F000003", and "P12x" becomes "Balík 0".
  if (id.front() != 'P') return "Súbor " + std::string(id);
  // The number after the P; anything that is not a plain decimal number
  // (or does not fit) reads as 0.
  int64_t n = 0;
  std::string_view digits = id.substr(1);
  // Eighteen digits are at most 999,999,999,999,999,999, which fits in int64_t, so the sum below
  // cannot overflow. The leading zeros count towards the 18.
  bool ok = !digits.empty() && digits.size() <= 18;
  for (char c : digits) ok = ok && c >= '0' && c <= '9';
  if (ok) {
    for (char c : digits) n = n * 10 + (c - '0');
  }
  return Sprintf("Balík %d", n);
}

std::string RejectionSlovak(const std::vector<std::string>& codes) {
  std::string out;
  for (size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) out += ", ";
    // The code is passed as its own fallback, so an unknown one appears unchanged.
    out += Lookup(kRejectionTexts, codes[i], codes[i]);
  }
  return out;
}

std::string VerificationText(const VerificationResult& result) {
  const VerificationSummary& s = result.summary;
  const bool rejected = LastAttemptRejected(result);
  // After a rejection the summary still describes earlier media, so its headline is replaced
  // rather than shown as the answer to the last attempt.
  std::string text = rejected ? "Posledný pokus bol odmietnutý. Nižšie sú predchádzajúce výsledky médií; nejde o "
                                "úspech posledného pokusu."
                              : Lookup(kHeadlines, s.outcome, "");
  text += "\n";
  text += Sprintf("režim %s\n", result.mode);
  text += Sprintf("Médiá: %d/%d · sady: %d/%d\n", s.checkedMedia, s.expectedMedia, s.checkedSets, s.expectedSets);
  text += Sprintf("Archívne dáta (raz): %s · balíky: %d\n", FormatBytes(s.archiveBytes), s.archiveFiles);
  // This total can exceed the archive size above, because repeated reads and further sets are
  // added to it.
  text += Sprintf("Prečítané pri všetkých pokusoch: %s\n", FormatBytes(s.bytesRead));
  for (const VerifiedMedium& m : result.media) {
    // Each block starts with a line break instead of ending with one. The first therefore stands
    // after an empty line, later ones follow directly, and the text ends without a trailing break.
    // A status without a row in the table leaves its place empty.
    text += Sprintf("\n%s · %s\nČítanie: %s · SHA-256: %s", m.label,
                    m.sourceKind == kSourceOptical ? "optické médium" : "priečinok – diagnostika",
                    Lookup(kStatusWords, m.readStatus, ""), Lookup(kStatusWords, m.checksumStatus, ""));
    for (const VerificationIssue& issue : m.issues) {
      // An issue that concerns no single file has an empty id, which gives an empty string, so
      // only the issue text is shown.
      text += Sprintf("\n  %s %s", FileIDSlovak(issue.fileId), Lookup(kIssueTexts, issue.code, issue.code));
    }
    for (const VerificationRepair& repair : m.repairs) {
      text += Sprintf("\n  %s %s", FileIDSlovak(repair.fileId), Lookup(kRepairTexts, repair.state, repair.state));
    }
  }
  // The two breaks end the open line and leave an empty one before the list of keys, which keeps
  // the set and disc order of CurrentResult.
  if (!s.missing.empty()) {
    std::string keys;
    for (size_t i = 0; i < s.missing.size(); ++i) keys += (i > 0 ? ", " : "") + s.missing[i];
    text += "\n\nChýbajúce médiá: " + keys;
  }
  // rejected is true only when there is at least one attempt, so back() has an element to return
  // here.
  if (rejected) text += "\n\nPosledné médium nebolo zaradené: " + RejectionSlovak(result.attempts.back().codes);
  return text;
}

}  // namespace velloran
