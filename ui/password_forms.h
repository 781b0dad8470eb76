// The password forms. They return the password as a Password
// (base/password.h), which wipes itself when dropped.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/password.h"

namespace velloran {

// The unlock form "Odomknúť archív" of a restore (and of resuming a PRIVATE
// creation): one required password field. An empty password fails with
// "Zadajte heslo"; a closed form is DialogCanceled().
Result<Password> AskRestorePassword(std::string_view iconPath);

}  // namespace velloran
