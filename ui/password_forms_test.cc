// The password form of a new PRIVATE archive against the stand-in
// interpreter of FlowStandIns, which records each screen request and
// answers from a numbered script. The unlock form is tested with the
// restore screens.
#include "ui/password_forms.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "ui/stand_in_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

class PasswordFormsTest : public ::testing::Test, protected testing_support::FlowStandIns {};

TEST_F(PasswordFormsTest, PrivatePassword) {
  Screen(1, "continue", {{"ack", "true"}, {"password", "tajné"}, {"repeat", "tajné"}});
  Result<Password> pw = AskPrivatePassword("/tmp/ikona/mark.png");
  ASSERT_THAT(pw, IsOk());
  EXPECT_EQ(pw->view(), "tajné");
  EXPECT_EQ(
      testing_support::ReadFile(bin_ / "s1.request"),
      R"({"kind":"form","version":"0.9.0","company":"KAVERO, s.r.o.","icon":"/tmp/ikona/mark.png","sources":null,)"
      R"("changes":null,"title":"PRIVATE – ochrana heslom","text":"Heslo zadáva vlastník údajov. Obe hodnoty )"
      R"(musia byť rovnaké.","warning":"DÔLEŽITÉ UPOZORNENIE – STRATA HESLA\n\nPri zabudnutí alebo strate hesla )"
      R"(ho ani spoločnosť KAVERO, s.r.o., ani program VELLORAN nedokážu zistiť, obnoviť ani resetovať. Bez )"
      R"(správneho hesla nie je možné dešifrovať ani obnoviť údaje z vášho šifrovaného archívu.\n\nSTRATA HESLA = )"
      R"(TRVALÁ STRATA PRÍSTUPU K ÚDAJOM V ARCHÍVE.\n\nHeslo si bezpečne uschovajte, ideálne oddelene od )"
      R"(archivačného disku.","fields":[{"key":"ack","label":"Rozumiem, že pri strate hesla nebude možné obnoviť )"
      R"(prístup k údajom v tomto šifrovanom archíve.","kind":"check","value":"false","required":true},)"
      R"({"key":"password","label":"Heslo","kind":"password","value":"","required":true},{"key":"repeat",)"
      R"("label":"Heslo ešte raz","kind":"password","value":"","required":true}],"actions":[{"label":)"
      R"("Potvrdiť heslo →","value":"continue","primary":true}]})");

  // The form's own rule normally keeps these answers from coming back.
  struct Case {
    const char* ack;
    const char* password;
    const char* repeat;
    const char* error;
  } cases[] = {
      {"false", "tajné", "tajné", "Najprv potvrďte upozornenie na stratu hesla"},
      {"", "tajné", "tajné", "Najprv potvrďte upozornenie na stratu hesla"},
      {"true", "", "", "Heslá musia byť rovnaké a nesmú byť prázdne"},
      {"true", "tajné", "tajne", "Heslá musia byť rovnaké a nesmú byť prázdne"},
      // The same letter composed and decomposed: equal to the eye, not in
      // its bytes.
      {"true", "caf\u00e9", "cafe\u0301", "Heslá musia byť rovnaké a nesmú byť prázdne"},
  };
  int n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Screen(++n, "continue", {{"ack", c.ack}, {"password", c.password}, {"repeat", c.repeat}});
    pw = AskPrivatePassword("/tmp/ikona/mark.png");
    ASSERT_FALSE(pw);
    EXPECT_EQ(pw.error().text(), c.error);
  }
  // Screen n + 1 has no answer: closed.
  pw = AskPrivatePassword("/tmp/ikona/mark.png");
  ASSERT_FALSE(pw);
  EXPECT_TRUE(IsError(pw.error(), DialogCanceled()));
}

}  // namespace
}  // namespace velloran
