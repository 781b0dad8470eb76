// Entry of the main program: one command-line task, or the desktop program.
#include <string_view>
#include <vector>

#include "base/interruption.h"
#include "shell/command_line.h"
#include "shell/test_settings.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask.
  velloran::HandleInterruptions();
  velloran::ApplyTestSettings();
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return velloran::RunCommand(velloran::ParseCommandLine(args));
}
