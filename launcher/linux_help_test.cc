// The advice chosen for a launcher failure.
#include "launcher/linux_help.h"

#include <gtest/gtest.h>

namespace velloran {
namespace {

constexpr char kFirst[] =
    "Prenosné vydanie obsahuje vlastné knižnice. Ak chýba súbor v rozbalenom runtime, stiahnite program znova a "
    "overte jeho SHA-256; pri --runtime-dir použite nové rozbalenie cez --extract-runtime.";

std::string Packages(const std::string& packages) {
  return std::string(kFirst) +
         "\nPre chýbajúce systémové súčasti v Linux Mint 22 / Ubuntu 24.04 použite:\nsudo apt update\nsudo apt "
         "install " +
         packages + "\nInštalácia môže potrebovať internet. V inej distribúcii použite jej správcu balíkov.";
}

TEST(LinuxHelp, FirstMatchingRuleDecides) {
  const std::string session =
      "Prihláste sa do grafického prostredia Linuxu (X11 alebo Wayland) a spustite program v ňom ako bežný "
      "používateľ, bez sudo. Samotná SSH/textová konzola nestačí.";
  const std::string space =
      "Na dočasnom úložisku nie je dosť miesta. Uvoľnite miesto alebo nastavte TMPDIR na zapisovateľný disk s aspoň "
      "500 MB voľného miesta.";
  const std::string permission =
      "Skontrolujte právo zápisu a spúšťania v dočasnom priečinku (nesmie byť noexec). V termináli môžete použiť:\n"
      "mkdir -p \"$HOME/.cache/velloran-tmp\"\nTMPDIR=\"$HOME/.cache/velloran-tmp\" ./VELLORAN-Linux-0.9.0.run";
  const std::string unknown =
      std::string(kFirst) +
      "\nNázov problému je uvedený vyššie. Spustite --diagnose z terminálu a tento výpis odovzdajte podpore KAVERO; "
      "neznámej knižnici sa nehádže náhodný názov balíka.";
  struct Case {
    std::string error;
    std::string help;
  };
  const Case cases[] = {
      {"Chýba grafické prostredie: DISPLAY aj WAYLAND_DISPLAY sú prázdne", session},
      {"Grafické prostredie sa nedá otvoriť (display)", session},
      // Upper-case letters of the rules' texts are matched too.
      {"GRAFICKÉ", session},
      // The session comes before any other rule.
      {"python: cannot open display, no space left on device", session},
      {"write /tmp/x: no space left on device", space},
      {"openat /tmp/x: Permission denied", permission},
      {"mkdirat /media/x: read-only file system", permission},
      {"Python/GTK: ModuleNotFoundError: No module named 'gi': exit status 1",
       Packages("python3-gi python3-gi-cairo gir1.2-gtk-3.0")},
      {"Python/GTK: No module named 'cairo': exit status 1", Packages("python3-cairo python3-gi-cairo")},
      {"ValueError: Namespace Gtk not available", Packages("gir1.2-gtk-3.0")},
      {"libgtk-3.so.0: cannot open shared object file", Packages("libgtk-3-0t64 gir1.2-gtk-3.0")},
      {"libX11.so.6: cannot open", Packages("libx11-6")},
      {"libEGL.so.1: cannot open", Packages("libegl1")},
      {"libGL.so.1: cannot open", Packages("libgl1")},
      {"libwayland-client.so.0: cannot open", Packages("libwayland-client0")},
      // "python" is tried after the bindings' own texts.
      {"Python/GTK: exit status 1", Packages("python3 python3-gi python3-gi-cairo gir1.2-gtk-3.0")},
      {"Zenity: exit status 127", Packages("zenity")},
      {"gzip: invalid checksum", unknown},
      {"", unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(LinuxHelp(c.error), c.help);
  }
}

}  // namespace
}  // namespace velloran
