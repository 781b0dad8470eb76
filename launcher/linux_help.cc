// The advice under a launcher failure: the first rule whose text occurs in
// the lower-cased failure text decides it.
#include "launcher/linux_help.h"

#include <algorithm>
#include <cctype>

namespace velloran {
namespace {

constexpr std::string_view kRuntimeFirst =
    "Prenosné vydanie obsahuje vlastné knižnice. Ak chýba súbor v rozbalenom runtime, stiahnite program znova a "
    "overte jeho SHA-256; pri --runtime-dir použite nové rozbalenie cez --extract-runtime.";

struct PackageRule {
  std::string_view text;
  std::string_view packages;
};

// Tried in this order; the first match names the packages to install.
constexpr PackageRule kPackageRules[] = {
    {"no module named 'gi'", "python3-gi python3-gi-cairo gir1.2-gtk-3.0"},
    {"no module named 'cairo'", "python3-cairo python3-gi-cairo"},
    {"namespace gtk", "gir1.2-gtk-3.0"},
    {"libgtk-3.so", "libgtk-3-0t64 gir1.2-gtk-3.0"},
    {"libx11.so", "libx11-6"},
    {"libegl.so", "libegl1"},
    {"libgl.so", "libgl1"},
    {"libwayland-client.so", "libwayland-client0"},
    {"python", "python3 python3-gi python3-gi-cairo gir1.2-gtk-3.0"},
    {"zenity", "zenity"},
};

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string LinuxHelp(std::string_view errorText) {
  std::string lower(errorText);
  // ASCII only: every rule is ASCII, and other bytes must stay as they are.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c < 0x80 ? std::tolower(c) : c);
  });
  if (Contains(lower, "display") || Contains(lower, "grafick")) {
    return "Prihláste sa do grafického prostredia Linuxu (X11 alebo Wayland) a spustite program v ňom ako bežný "
           "používateľ, bez sudo. Samotná SSH/textová konzola nestačí.";
  }
  if (Contains(lower, "no space left")) {
    return "Na dočasnom úložisku nie je dosť miesta. Uvoľnite miesto alebo nastavte TMPDIR na zapisovateľný disk "
           "s aspoň 500 MB voľného miesta.";
  }
  if (Contains(lower, "permission denied") || Contains(lower, "read-only")) {
    return "Skontrolujte právo zápisu a spúšťania v dočasnom priečinku (nesmie byť noexec). V termináli môžete "
           "použiť:\nmkdir -p \"$HOME/.cache/velloran-tmp\"\nTMPDIR=\"$HOME/.cache/velloran-tmp\" "
           "./VELLORAN-Linux-0.9.0.run";
  }
  for (const PackageRule& rule : kPackageRules) {
    if (Contains(lower, rule.text)) {
      return std::string(kRuntimeFirst) +
             "\nPre chýbajúce systémové súčasti v Linux Mint 22 / Ubuntu 24.04 použite:\nsudo apt update\nsudo apt "
             "install " +
             std::string(rule.packages) +
             "\nInštalácia môže potrebovať internet. V inej distribúcii použite jej správcu balíkov.";
    }
  }
  return std::string(kRuntimeFirst) +
         "\nNázov problému je uvedený vyššie. Spustite --diagnose z terminálu a tento výpis odovzdajte podpore "
         "KAVERO; neznámej knižnici sa nehádže náhodný názov balíka.";
}

}  // namespace velloran
