/*
 * Checks what the operator reads for a file-system failure: an advice line chosen by errno, then
 * the error's unchanged text. The first test sends a table of errno values through MakePathError
 * and OperatorText with one path for all rows. The second takes the error of a real failed open,
 * hides it under a wrap and a join, and expects the same advice each time. The table holds the
 * sentences in full, so a change of wording in PathErrorAdvice has to be made here as well.
 */
#include "base/operator_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "base/format.h"

namespace velloran {
namespace {

// The first line the operator reads for each kind of file-system failure:
// it names the item and says what to do.
TEST(OperatorText, FirstLineByErrno) {
  // The quotes must come out with backslashes while the letter á stays as it is, so this one path
  // tests the escaping in every row.
  const std::string path = "/media/usb/VELLORAN \"zálohy\"";
  const std::string quoted = Quote(path);
  // Values that share a sentence, such as EMFILE and ENFILE, have a row each, so a label moved to
  // another group is noticed.
  struct Case {
    int errnum;
    std::string first;
  } cases[] = {
      {EACCES, "Prístup k " + quoted + " bol odmietnutý. Skontrolujte oprávnenia priečinka alebo zvoľte iný."},
      {EPERM, "Prístup k " + quoted + " bol odmietnutý. Skontrolujte oprávnenia priečinka alebo zvoľte iný."},
      {ENOSPC, "Na disku s " + quoted + " nie je dosť miesta. Uvoľnite miesto alebo zvoľte iný priečinok a pokračujte."},
      {EDQUOT, "Na disku s " + quoted + " nie je dosť miesta. Uvoľnite miesto alebo zvoľte iný priečinok a pokračujte."},
      {EROFS, "Disk s " + quoted + " je len na čítanie. Zvoľte priečinok na zapisovateľnom disku alebo USB kľúči."},
      {ENOENT, "Položka " + quoted +
                   " neexistuje alebo už nie je dostupná. Skontrolujte, či je disk alebo USB kľúč pripojený, a "
                   "zvoľte ju znova."},
      {EMFILE, "Príliš veľa otvorených súborov pri práci s " + quoted + ". Zatvorte iné programy a skúste to znova."},
      {ENFILE, "Príliš veľa otvorených súborov pri práci s " + quoted + ". Zatvorte iné programy a skúste to znova."},
      {EIO, "Chyba čítania alebo zápisu pri " + quoted +
                ". Disk alebo médium môže byť poškodené alebo odpojené; skúste inú mechaniku, iný disk alebo iný "
                "priečinok."},
      {ENOTDIR, "Časť cesty " + quoted + " nie je priečinok. Skontrolujte cestu a zvoľte existujúci priečinok."},
      {EISDIR, "Položka " + quoted + " je priečinok, očakával sa súbor. Zvoľte súbor."},
      {EEXIST, "Položka " + quoted +
                   " už existuje a program ju neprepíše. Presuňte existujúcu položku inam alebo zvoľte iný cieľ a "
                   "pokračujte."},
      {ENOTEMPTY, "Položka " + quoted +
                      " už existuje a program ju neprepíše. Presuňte existujúcu položku inam alebo zvoľte iný cieľ a "
                      "pokračujte."},
      {ELOOP, "Položka " + quoted +
                  " je symbolický odkaz alebo vedie cez príliš veľa odkazov; program odkazy nenasleduje. Zvoľte priamo "
                  "súbor alebo priečinok, na ktorý odkaz ukazuje."},
      {ENAMETOOLONG, "Cesta " + quoted + " je príliš dlhá. Zvoľte priečinok s kratšou cestou."},
      {EFBIG, "Súbor " + quoted +
                  " je pre súborový systém cieľa príliš veľký (napríklad FAT32 nedovoľuje súbory nad 4 GB). Zvoľte "
                  "priečinok na disku so súborovým systémom NTFS, exFAT alebo ext4."},
      {ENOMEM, "Nedostatok pamäte pri práci s " + quoted + ". Zatvorte iné programy a skúste to znova."},
      {EBUSY, "Položku " + quoted + " práve používa iný program. Zatvorte ho a skúste to znova."},
      {ENOMEDIUM, "Zariadenie s " + quoted +
                      " nie je pripojené alebo v ňom nie je médium. Vložte a pripojte ho a skúste to znova."},
      // Anything else, and a Windows code without an errno of its own.
      {EXDEV, "Operácia so súborom alebo priečinkom " + quoted +
                  " sa nepodarila. Skontrolujte ho a skúste to znova; podrobnosti systému sú uvedené nižšie."},
      {0, "Operácia so súborom alebo priečinkom " + quoted +
              " sa nepodarila. Skontrolujte ho a skúste to znova; podrobnosti systému sú uvedené nižšie."},
  };
  for (const Case& c : cases) {
    // Names the errno of a failing row, which the long sentences alone would not show.
    SCOPED_TRACE(c.errnum);
    const Error err = MakePathError("open", path, c.errnum);
    // The second line comes from the error itself, so the table needs only the advice.
    EXPECT_EQ(OperatorText(err), c.first + "\n" + err.text());
  }
}

// The file-path error is found beneath wraps and joins by its type; the
// whole original text stays below the first line, and an error without a
// file-system cause is shown as it is.
TEST(OperatorText, FindsTheCauseThroughWrapsAndKeepsTheText) {
  // The folder in this path is not created either, so the open fails with ENOENT.
  const std::string missing = ::testing::TempDir() + "/chýba/súbor";
  ASSERT_EQ(::open(missing.c_str(), O_RDONLY), -1);
  // Takes the reason from errno as the failed open left it; a system call placed between the two
  // could replace it.
  const Error cause = PathErrorFromErrno("open", missing);
  ASSERT_EQ(cause.text(), "open " + missing + ": no such file or directory");

  const Error wrapped = Errorf("Čítanie veľkého súboru: %w", cause);
  // The first entry has no file-path error, the second has one beneath a wrap and the third is one
  // itself. The search goes in list order, so the ENOENT advice must win over the one for EIO.
  const Error joined =
      JoinErrors(std::vector<Error>{Error("Zápis sa nepodaril"), wrapped, MakePathError("close", "/iný", EIO)});
  // Built by hand from the same operation, path and errno as the real failure, so the expected
  // advice does not depend on the search being tested.
  const std::string first = PathErrorAdvice(PathError("open", missing, ENOENT));
  EXPECT_EQ(OperatorText(cause), first + "\nopen " + missing + ": no such file or directory");
  EXPECT_EQ(OperatorText(wrapped), first + "\nČítanie veľkého súboru: open " + missing + ": no such file or directory");
  // The joined text has three lines of its own, so the operator sees four, and the EIO entry
  // appears only in its original words.
  EXPECT_EQ(OperatorText(joined), first + "\n" + joined.text());

  EXPECT_EQ(OperatorText(Error("Zadajte heslo")), "Zadajte heslo");
  // A wrap alone brings no advice: the cause here is not a file-path error, so neither a first
  // line nor a line feed is added.
  EXPECT_EQ(OperatorText(Errorf("Obnova zlyhala: %w", DialogCanceled())), "Obnova zlyhala: dialog canceled");
}

}  // namespace
}  // namespace velloran
