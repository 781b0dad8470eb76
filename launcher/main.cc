// Entry of the portable launcher VELLORAN-Linux.
#include <string_view>
#include <vector>

#include "launcher/launcher.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return velloran::RunLauncher(args);
}
