// Picker start folder and the desktop opener.
#include "ui/desktop.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "base/posix/process.h"
#include "format/path_clean.h"
#include "ui/identity.h"

namespace velloran {

namespace {

std::string WorkingFolder() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return buf.data();
    if (errno != ERANGE) return "/";
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::string DirectoryStart() {
  const char* home = std::getenv("HOME");
  std::string folder = CleanPath(home != nullptr && *home != '\0' ? std::string(home) : WorkingFolder());
  // The root already ends in its separator; a second one would not be clean.
  if (folder.back() != '/') folder += '/';
  return folder;
}

Status OpenLocalFolder(std::string_view path) {
  return StartDetached({"xdg-open", std::string(path)});
}

Status OpenWebsite() { return StartDetached({"xdg-open", std::string(kWebsite)}); }

}  // namespace velloran
