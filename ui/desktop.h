// The desktop around the program: where pickers start, and handing a
// folder or the vendor's website to the desktop's opener.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velloran {

// The user's home folder ($HOME), or the current working folder when HOME
// is unset or empty (the root when even that is unknown), cleaned and
// ending in "/" so that a file picker given it as start file name opens
// inside that folder. The account database is not consulted: the statically
// linked program cannot use NSS.
std::string DirectoryStart();

// Starts xdg-open with `path` and does not wait; a background task reaps
// the child. Only a failure to start is an error.
Status OpenLocalFolder(std::string_view path);

// Opens the vendor's website (a build setting) the same way.
Status OpenWebsite();

}  // namespace velloran
