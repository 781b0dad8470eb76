// The password forms.
#include "ui/password_forms.h"

#include <utility>

#include "ui/screen.h"

namespace velloran {

// Shows a form, turns the password answers into Password objects and wipes the plain strings they
// came in. Both functions follow the same path: a form that fails passes its error on unchanged,
// otherwise all values are taken over and wiped first and judged only afterwards, so that a
// rejected answer leaves no readable copy in the list either.
Result<Password> AskPrivatePassword(std::string_view iconPath) {
  const std::vector<UiField> fields = {
      {"ack",
       "Rozumiem, že pri strate hesla nebude možné obnoviť prístup k údajom v tomto šifrovanom archíve.",
       "check",
       "false",
       {},
       true},
      {"password", "Heslo", "password", "", {}, true},
      {"repeat", "Heslo ešte raz", "password", "", {}, true},
  };
  const std::vector<UiAction> actions = {{"Potvrdiť heslo →", "continue", true}};
  Result<FormAnswer> answer = ShowForm(
      iconPath, "PRIVATE – ochrana heslom", "Heslo zadáva vlastník údajov. Obe hodnoty musia byť rovnaké.",
      "DÔLEŽITÉ UPOZORNENIE – STRATA HESLA\n\nPri zabudnutí alebo strate hesla ho ani spoločnosť KAVERO, s.r.o., "
      "ani program VELLORAN nedokážu zistiť, obnoviť ani resetovať. Bez správneho hesla nie je možné dešifrovať ani "
      "obnoviť údaje z vášho šifrovaného archívu.\n\nSTRATA HESLA = TRVALÁ STRATA PRÍSTUPU K ÚDAJOM V "
      "ARCHÍVE.\n\nHeslo si bezpečne uschovajte, ideálne oddelene od archivačného disku.",
      fields, actions);
  if (!answer) return Fail(answer.error());
  Password password, repeat;
  bool acknowledged = false;
  // Bound by non-const reference, so that WipeString() clears the strings of the answer itself and
  // not copies.
  for (auto& [key, value] : answer->values) {
    // Anything but exactly "true" counts as not acknowledged, and so does an answer without the
    // key.
    if (key == "ack") acknowledged = value == "true";
    if (key == "password") password = Password(value);
    if (key == "repeat") repeat = Password(value);
    WipeString(value);
  }
  if (!acknowledged) return Fail(std::string("Najprv potvrďte upozornenie na stratu hesla"));
  // Only the first field is tested for being empty: if it is not and the two are equal, the second
  // is not empty either.
  if (password.empty() || password.view() != repeat.view()) {
    return Fail(std::string("Heslá musia byť rovnaké a nesmú byť prázdne"));
  }
  return password;
}

Result<Password> AskRestorePassword(std::string_view iconPath) {
  const std::vector<UiField> fields = {{"password", "Heslo k archívu", "password", "", {}, true}};
  const std::vector<UiAction> actions = {{"Pokračovať →", "continue", true}};
  Result<FormAnswer> answer =
      ShowForm(iconPath, "Odomknúť archív",
               "Ani spoločnosť KAVERO, s.r.o., ani program VELLORAN neuchovávajú vaše heslo a nedokážu ho "
               "obnoviť. Bez správneho hesla nie je možné dešifrovať údaje.",
               "", fields, actions);
  if (!answer) return Fail(answer.error());
  Password password;
  for (auto& [key, value] : answer->values) {
    if (key == "password") password = Password(value);
    // Comes after the copy into the Password; the other way round the password would be lost.
    WipeString(value);
  }
  // Also catches an answer without the password key, since the Password then keeps its empty
  // initial state.
  if (password.empty()) return Fail(std::string("Zadajte heslo"));
  return password;
}

}  // namespace velloran
