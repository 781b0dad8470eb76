// The password forms: the one that sets the password of a new PRIVATE
// archive, with the warning that a lost password means lost data, and the
// one that unlocks an archive. They return the password as a Password
// (base/password.h), which wipes itself when dropped.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/password.h"

namespace velloran {

// The form "PRIVATE – ochrana heslom" of a new PRIVATE archive: the
// acknowledgement of the warning and the password entered twice. Without
// the acknowledgement it fails with "Najprv potvrďte upozornenie na stratu
// hesla"; with an empty password or two that differ in any byte with
// "Heslá musia byť rovnaké a nesmú byť prázdne"; a closed form is
// DialogCanceled().
Result<Password> AskPrivatePassword(std::string_view iconPath);

// The unlock form "Odomknúť archív" of a restore (and of resuming a PRIVATE
// creation): one required password field. An empty password fails with
// "Zadajte heslo"; a closed form is DialogCanceled().
Result<Password> AskRestorePassword(std::string_view iconPath);

}  // namespace velloran
