// The password forms.
#include "ui/password_forms.h"

#include <utility>

#include "ui/screen.h"

namespace velloran {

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
    WipeString(value);
  }
  if (password.empty()) return Fail(std::string("Zadajte heslo"));
  return password;
}

}  // namespace velloran
