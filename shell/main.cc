// Entry of the main program: command-line tasks or the desktop program.
#include <cstdio>
#include <string_view>
#include <vector>

#include "assets/assets.h"
#include "shell/identity.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("%.*s\n", static_cast<int>(velloran::kProgramTitle.size()), velloran::kProgramTitle.data());
    return 0;
  }
  if (args.size() == 1 && args[0] == "--font-license") {
    std::fwrite(velloran::embedded::font_license.data(), 1, velloran::embedded::font_license.size(), stdout);
    return 0;
  }
  std::fputs(
      "Spustite VELLORAN bez argumentov, s --version, --font-license alebo --export-recovery-programs "
      "NOVÝ_PRIEČINOK.\n",
      stderr);
  return 2;
}
