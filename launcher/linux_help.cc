// The advice under a launcher failure, chosen by the failure's detail.
#include "launcher/linux_help.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <initializer_list>
#include <memory>

namespace velloran {
namespace {

// Turns a launcher failure into the advice printed below it, in two stages. HelperFailure runs
// where a helper program has failed: it searches the helper's output and wraps the error with a
// typed detail, or returns it as it came. LinuxHelp later looks through the error and its causes
// for such a detail or for a PathError's errno. The order of its tests is the ranking of the
// advice, with the general text last.
constexpr std::string_view kRuntimeFirst =
    "Prenosné vydanie obsahuje vlastné knižnice. Ak chýba súbor v rozbalenom runtime, stiahnite program znova a "
    "overte jeho SHA-256; pri --runtime-dir použite nové rozbalenie cez --extract-runtime.";

// `text` must be in lower case, because it is looked for in output that LowerAscii has already
// folded; a capital letter here would never match.
struct PackageRule {
  std::string_view text;
  std::string_view packages;
};

// What a helper's diagnostic names, tried in this order; the first match
// names the packages to install.
constexpr PackageRule kPackageRules[] = {
    {"no module named 'gi'", "python3-gi python3-gi-cairo gir1.2-gtk-3.0"},
    {"no module named 'cairo'", "python3-cairo python3-gi-cairo"},
    {"namespace gtk", "gir1.2-gtk-3.0"},
    {"libgtk-3.so", "libgtk-3-0t64 gir1.2-gtk-3.0"},
    {"libx11.so", "libx11-6"},
    {"libegl.so", "libegl1"},
    {"libgl.so", "libgl1"},
    {"libwayland-client.so", "libwayland-client0"},
};

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// ASCII only: every rule is ASCII, and other bytes must stay as they are.
std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  // The unsigned char parameter makes bytes from 0x80 up compare as 128 to 255 instead of negative
  // numbers, so the test keeps them out of tolower. "libGL.so.1" becomes "libgl.so.1", while the
  // bytes of a UTF-8 "č" pass through.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c < 0x80 ? std::tolower(c) : c); });
  return lower;
}

// True when `err`, or anything it wraps or joins, is a file-system failure
// with one of `errnums`.
bool HasPathErrno(const Error& err, std::initializer_list<int> errnums) {
  if (auto* p = dynamic_cast<const PathError*>(err.detail())) {
    // A PathError with another errno does not end the search; its causes are still tried below.
    if (std::find(errnums.begin(), errnums.end(), p->errnum) != errnums.end()) return true;
  }
  for (const Error& cause : err.causes()) {
    if (HasPathErrno(cause, errnums)) return true;
  }
  return false;
}

}  // namespace

Error WithLauncherDetail(Error err, std::shared_ptr<const ErrorDetail> detail) {
  // Copied before `err` is moved into the causes: the order in which call arguments are evaluated
  // is unspecified. As a cause, the old error keeps its own PathError within reach of
  // HasPathErrno.
  std::string text = err.text();
  return Error(std::move(text), std::move(detail), {std::move(err)});
}

Error HelperFailure(Error err, std::string_view output, std::string_view fallbackPackages) {
  const std::string lower = LowerAscii(output);
  // Tested before the packages: "cannot open display; libGL.so.1: cannot open" names a library
  // too, but gets the session advice.
  if (Contains(lower, "display")) return WithLauncherDetail(std::move(err), std::make_shared<GraphicalSessionError>());
  for (const PackageRule& rule : kPackageRules) {
    if (Contains(lower, rule.text)) {
      return WithLauncherDetail(std::move(err), std::make_shared<MissingComponentError>(std::string(rule.packages)));
    }
  }
  // Without a fallback no detail is added, and LinuxHelp goes by what the error already carries.
  if (fallbackPackages.empty()) return err;
  return WithLauncherDetail(std::move(err), std::make_shared<MissingComponentError>(std::string(fallbackPackages)));
}

std::string LinuxHelp(const Error& err) {
  if (AsError<GraphicalSessionError>(err) != nullptr) {
    return "Prihláste sa do grafického prostredia Linuxu (X11 alebo Wayland) a spustite program v ňom ako bežný "
           "používateľ, bez sudo. Samotná SSH/textová konzola nestačí.";
  }
  if (HasPathErrno(err, {ENOSPC, EDQUOT})) {
    return "Na dočasnom úložisku nie je dosť miesta. Uvoľnite miesto alebo nastavte TMPDIR na zapisovateľný disk "
           "s aspoň 500 MB voľného miesta.";
  }
  // The errno tests come before the packages, so a zenity that could not be started for EACCES
  // gets this advice although HelperFailure attached the fallback "zenity".
  if (HasPathErrno(err, {EACCES, EPERM, EROFS})) {
    return "Skontrolujte právo zápisu a spúšťania v dočasnom priečinku (nesmie byť noexec). V termináli môžete "
           "použiť:\nmkdir -p \"$HOME/.cache/velloran-tmp\"\nTMPDIR=\"$HOME/.cache/velloran-tmp\" "
           "./VELLORAN-Linux-0.9.0.run";
  }
  if (const auto* missing = AsError<MissingComponentError>(err)) {
    return std::string(kRuntimeFirst) +
           "\nPre chýbajúce systémové súčasti v Linux Mint 22 / Ubuntu 24.04 použite:\nsudo apt update\nsudo apt "
           "install " +
           missing->packages + "\nInštalácia môže potrebovať internet. V inej distribúcii použite jej správcu balíkov.";
  }
  return std::string(kRuntimeFirst) +
         "\nNázov problému je uvedený vyššie. Spustite --diagnose z terminálu a tento výpis odovzdajte podpore "
         "KAVERO; neznámej knižnici sa nehádže náhodný názov balíka.";
}

}  // namespace velloran
