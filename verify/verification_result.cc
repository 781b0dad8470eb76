// The Slovak texts of the check protocol and the outcome error.
#include "verify/verification_result.h"

#include <memory>

#include "base/format.h"
#include "base/text_format.h"

namespace velloran {
namespace {

struct Word {
  std::string_view code;
  std::string_view slovak;
};

constexpr Word kHeadlines[] = {
    {"verified", "Kontrola optických médií úspešná"},
    {"diagnostic_pass", "Diagnostická kontrola úspešná"},
    {"incomplete", "Sada nie je kompletná"},
    {"failed", "Kontrola zistila chybu"},
    {"reference_unavailable", "Čítanie dokončené, predzápisová referencia chýba"},
};

constexpr Word kStatusWords[] = {
    {"complete", "úplné"},        {"failed", "chyba"},  {"incomplete", "neúplné"},
    {"cancelled", "prerušené"},   {"matched", "zhoda"}, {"unavailable", "nedostupné"},
};

constexpr Word kIssueTexts[] = {
    {"read_error", "chyba čítania"},
    {"missing_file", "chýbajúci súbor"},
    {"checksum_mismatch", "nesprávny SHA-256 alebo veľkosť"},
    {"unexpected_file", "neočakávaný súbor"},
    {"unsupported_entry", "nepodporovaný odkaz alebo typ súboru"},
    {"cancelled", "kontrola prerušená"},
    {"invalid_checksum_list", "neplatný zoznam súčtov"},
};

constexpr Word kRejectionTexts[] = {
    {"source_unavailable", "zdroj nie je prístupný alebo médium nie je vložené"},
    {"medium_identity_unreadable", "identifikácia média sa nedá prečítať"},
    {"wrong_medium", "nesprávne médium alebo sada"},
    {"medium_identity_mismatch", "identifikácia média nesúhlasí"},
    {"wrong_archive", "disk patrí inému archívu"},
    {"manifest_unreadable", "manifest sa nedá prečítať"},
    {"medium_unidentified", "médium sa nepodarilo identifikovať"},
};

// The Slovak word of `code`, or `fallback` when the table has none.
template <size_t N>
std::string Lookup(const Word (&table)[N], std::string_view code, std::string_view fallback) {
  for (const Word& w : table) {
    if (w.code == code) return std::string(w.slovak);
  }
  return std::string(fallback);
}

bool LastAttemptRejected(const VerificationResult& result) {
  return !result.attempts.empty() && result.attempts.back().outcome == "rejected";
}

}  // namespace

Error MakeVerificationOutcomeError(std::string_view outcome) {
  return Error(Sprintf("Výsledok kontroly: %s. Protokol bol uložený; nejde o úspešnú fyzickú kontrolu.", outcome),
               std::make_shared<VerificationOutcomeError>(std::string(outcome)));
}

std::string VerificationFilename() { return "VELLORAN-diagnostika-overenie.json"; }

std::string FileIDSlovak(std::string_view id) {
  if (id.empty()) return "";
  if (id.front() != 'P') return "Súbor " + std::string(id);
  // The number after the P; anything that is not a plain decimal number
  // (or does not fit) reads as 0.
  int64_t n = 0;
  std::string_view digits = id.substr(1);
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
    out += Lookup(kRejectionTexts, codes[i], codes[i]);
  }
  return out;
}

std::string VerificationText(const VerificationResult& result) {
  const VerificationSummary& s = result.summary;
  const bool rejected = LastAttemptRejected(result);
  std::string text = rejected ? "Posledný pokus bol odmietnutý. Nižšie sú predchádzajúce výsledky médií; nejde o "
                                "úspech posledného pokusu."
                              : Lookup(kHeadlines, s.outcome, "");
  text += "\n";
  text += Sprintf("režim %s\n", result.mode);
  text += Sprintf("Médiá: %d/%d · sady: %d/%d\n", s.checkedMedia, s.expectedMedia, s.checkedSets, s.expectedSets);
  text += Sprintf("Archívne dáta (raz): %s · balíky: %d\n", FormatBytes(s.archiveBytes), s.archiveFiles);
  text += Sprintf("Prečítané pri všetkých pokusoch: %s\n", FormatBytes(s.bytesRead));
  for (const VerifiedMedium& m : result.media) {
    text += Sprintf("\n%s · %s\nČítanie: %s · SHA-256: %s", m.label,
                    m.sourceKind == "optical" ? "optické médium" : "priečinok – diagnostika",
                    Lookup(kStatusWords, m.readStatus, ""), Lookup(kStatusWords, m.checksumStatus, ""));
    for (const VerificationIssue& issue : m.issues) {
      text += Sprintf("\n  %s %s", FileIDSlovak(issue.fileId), Lookup(kIssueTexts, issue.code, issue.code));
    }
  }
  if (!s.missing.empty()) {
    std::string keys;
    for (size_t i = 0; i < s.missing.size(); ++i) keys += (i > 0 ? ", " : "") + s.missing[i];
    text += "\n\nChýbajúce médiá: " + keys;
  }
  if (rejected) text += "\n\nPosledné médium nebolo zaradené: " + RejectionSlovak(result.attempts.back().codes);
  return text;
}

}  // namespace velloran
