// The advice chosen for a launcher failure by what the failure is.
#include "launcher/linux_help.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "base/format.h"

namespace velloran {
namespace {

// Compares the full text returned by LinuxHelp with the expected advice for a table of errors.
// Some errors are wrapped with %w or joined, so the rows also check that a detail or errno is
// found through the causes. Rows built through HelperFailure check in addition which detail it
// takes from a helper's output. The expected texts are spelled out here a second time, so a change
// of wording in the advice has to be made in both places.
constexpr char kFirst[] =
    "Prenosné vydanie obsahuje vlastné knižnice. Ak chýba súbor v rozbalenom runtime, stiahnite program znova a "
    "overte jeho SHA-256; pri --runtime-dir použite nové rozbalenie cez --extract-runtime.";

// `packages` goes into the apt line exactly as given, so a row checks the order of the package
// names as well as their choice.
std::string Packages(const std::string& packages) {
  return std::string(kFirst) +
         "\nPre chýbajúce systémové súčasti v Linux Mint 22 / Ubuntu 24.04 použite:\nsudo apt update\nsudo apt "
         "install " +
         packages + "\nInštalácia môže potrebovať internet. V inej distribúcii použite jej správcu balíkov.";
}

// The attached detail alone makes this a session failure; `text` is free, and LinuxHelp must not
// depend on it.
Error Session(std::string text) {
  return WithLauncherDetail(Error(std::move(text)), std::make_shared<GraphicalSessionError>());
}

// A helper's failure as the graphics check reports it, `output` being the
// helper's own diagnostic.
Error Helper(const std::string& output,
             std::string_view fallback = "python3 python3-gi python3-gi-cairo gir1.2-gtk-3.0") {
  // The output is used twice: in the error's text, which must not influence the advice, and as the
  // argument that HelperFailure searches. The wrapped "exit status 1" is a plain error, so the
  // advice rests on the detail added here.
  return HelperFailure(Errorf("Python/GTK: %s: %w", output, Error("exit status 1")), output, fallback);
}

TEST(LinuxHelp, TheFailuresKindDecidesNeverItsText) {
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
  // `error` is complete once the table is built, so HelperFailure has already done its search
  // before the loop calls LinuxHelp.
  struct Case {
    std::string name;
    Error error;
    std::string help;
  };
  // Rows that fit two kinds of advice fix which one wins. "noexec start" has EACCES in its cause
  // and the package "zenity" in its detail, and the errno is tested first. "pixbuf names nothing"
  // has neither output nor fallback, so no detail is attached and the general text remains. "text
  // only" holds words that suit several kinds of advice, yet has no detail and gets the general
  // text too.
  const Case cases[] = {
      {"no display named", Session("Chýba grafické prostredie: DISPLAY aj WAYLAND_DISPLAY sú prázdne"), session},
      {"session wrapped", Errorf("spustenie: %w", Session("Grafické prostredie sa nedá otvoriť (display)")), session},
      // The session comes before anything the helper's output names.
      {"helper cannot open the display", Helper("cannot open display; libGL.so.1: cannot open"), session},
      {"full temporary folder", MakePathError("write", "/tmp/x", ENOSPC), space},
      {"quota", Errorf("runtime: %w", MakePathError("write", "/tmp/x", EDQUOT)), space},
      {"no permission", MakePathError("openat", "/tmp/x", EACCES), permission},
      {"zenity fails", Helper("", "zenity"), Packages("zenity")},
      {"noexec start",
       HelperFailure(Errorf("Zenity: : %w", MakePathError("fork/exec", "/tmp/z", EACCES)), "", "zenity"), permission},
      {"read-only", JoinErrors(std::vector<Error>{Error("x"), MakePathError("mkdirat", "/media/x", EROFS)}),
       permission},
      {"gi", Helper("ModuleNotFoundError: No module named 'gi'"),
       Packages("python3-gi python3-gi-cairo gir1.2-gtk-3.0")},
      {"cairo", Helper("No module named 'cairo'"), Packages("python3-cairo python3-gi-cairo")},
      {"Gtk namespace", Helper("ValueError: Namespace Gtk not available"), Packages("gir1.2-gtk-3.0")},
      {"libgtk", Helper("libgtk-3.so.0: cannot open shared object file"), Packages("libgtk-3-0t64 gir1.2-gtk-3.0")},
      {"libX11", Helper("libX11.so.6: cannot open"), Packages("libx11-6")},
      {"libEGL", Helper("libEGL.so.1: cannot open"), Packages("libegl1")},
      {"libGL", Helper("libGL.so.1: cannot open"), Packages("libgl1")},
      {"libwayland", Helper("libwayland-client.so.0: cannot open"), Packages("libwayland-client0")},
      // The bindings' own names are tried before the helper's fallback.
      {"python otherwise", Helper("Traceback: something else"),
       Packages("python3 python3-gi python3-gi-cairo gir1.2-gtk-3.0")},
      {"pixbuf names nothing", Helper("", ""), unknown},
      // Texts alone decide nothing.
      {"text only", Error("Python/GTK: no space left on device, permission denied, display, zenity"), unknown},
      {"gzip", Error("gzip: invalid checksum"), unknown},
      {"other errno", MakePathError("mkdir", "/tmp/x", EEXIST), unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT_EQ lets the loop go on after a wrong row, so one run shows every row that fails, each
    // under its name.
    EXPECT_EQ(LinuxHelp(c.error), c.help);
  }
}

}  // namespace
}  // namespace velloran
