// The Slovak first line of a file-system failure.
#include "base/operator_text.h"

#include <cerrno>

#include "base/format.h"

namespace velloran {

// The path goes in through %q, so a quote or a line break in a name is escaped and the advice
// stays on one line. The labels must have distinct values on every platform this is built for, or
// the switch does not compile.
std::string PathErrorAdvice(const PathError& pe) {
  const std::string& item = pe.path;
  switch (pe.errnum) {
    case EACCES:
    case EPERM:
      return Sprintf("Prístup k %q bol odmietnutý. Skontrolujte oprávnenia priečinka alebo zvoľte iný.", item);
    case ENOSPC:
#ifdef EDQUOT
    // Not every platform defines this value, and a label with an unknown name would not compile;
    // the same holds for ENOMEDIUM below.
    case EDQUOT:
#endif
      return Sprintf("Na disku s %q nie je dosť miesta. Uvoľnite miesto alebo zvoľte iný priečinok a pokračujte.",
                     item);
    case EFBIG:
      return Sprintf(
          "Súbor %q je pre súborový systém cieľa príliš veľký (napríklad FAT32 nedovoľuje súbory nad 4 GB). Zvoľte "
          "priečinok na disku so súborovým systémom NTFS, exFAT alebo ext4.",
          item);
    case EROFS:
      return Sprintf("Disk s %q je len na čítanie. Zvoľte priečinok na zapisovateľnom disku alebo USB kľúči.", item);
    case ENOENT:
      return Sprintf(
          "Položka %q neexistuje alebo už nie je dostupná. Skontrolujte, či je disk alebo USB kľúč pripojený, a "
          "zvoľte ju znova.",
          item);
    case ENOTDIR:
      return Sprintf("Časť cesty %q nie je priečinok. Skontrolujte cestu a zvoľte existujúci priečinok.", item);
    case EISDIR:
      return Sprintf("Položka %q je priečinok, očakával sa súbor. Zvoľte súbor.", item);
    case EEXIST:
    // Systems may report a folder that is not empty with either value, so both get the same
    // sentence.
    case ENOTEMPTY:
      return Sprintf(
          "Položka %q už existuje a program ju neprepíše. Presuňte existujúcu položku inam alebo zvoľte iný cieľ a "
          "pokračujte.",
          item);
    // Opening with O_NOFOLLOW gives this value for a plain symbolic link too, not only for a long
    // or circular chain, which is why the sentence names both cases.
    case ELOOP:
      return Sprintf(
          "Položka %q je symbolický odkaz alebo vedie cez príliš veľa odkazov; program odkazy nenasleduje. Zvoľte "
          "priamo súbor alebo priečinok, na ktorý odkaz ukazuje.",
          item);
    case ENAMETOOLONG:
      return Sprintf("Cesta %q je príliš dlhá. Zvoľte priečinok s kratšou cestou.", item);
    case EMFILE:
    // EMFILE is the limit of one process and ENFILE that of the whole system; the advice covers
    // both.
    case ENFILE:
      return Sprintf("Príliš veľa otvorených súborov pri práci s %q. Zatvorte iné programy a skúste to znova.", item);
    case ENOMEM:
      return Sprintf("Nedostatok pamäte pri práci s %q. Zatvorte iné programy a skúste to znova.", item);
    case EIO:
      return Sprintf(
          "Chyba čítania alebo zápisu pri %q. Disk alebo médium môže byť poškodené alebo odpojené; skúste inú "
          "mechaniku, iný disk alebo iný priečinok.",
          item);
    case EBUSY:
    // ETXTBSY concerns a program file that is being executed, which to the operator is also an
    // item in use.
    case ETXTBSY:
      return Sprintf("Položku %q práve používa iný program. Zatvorte ho a skúste to znova.", item);
    case ENODEV:
    case ENXIO:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
      return Sprintf("Zariadenie s %q nie je pripojené alebo v ňom nie je médium. Vložte a pripojte ho a skúste to znova.",
                     item);
    // Also takes 0. The sentence refers to details below it, which OperatorText supplies as the
    // next line; shown alone it would point at nothing.
    default:
      return Sprintf(
          "Operácia so súborom alebo priečinkom %q sa nepodarila. Skontrolujte ho a skúste to znova; podrobnosti "
          "systému sú uvedené nižšie.",
          item);
  }
}

std::string OperatorText(const Error& err) {
  const PathError* pe = AsError<PathError>(err);
  if (pe == nullptr) return err.text();
  // For an open of /a that fails with ENOENT, the first line begins with Položka "/a" neexistuje
  // and the second is "open /a: no such file or directory".
  return PathErrorAdvice(*pe) + "\n" + err.text();
}

}  // namespace velloran
