// Entry of VELLORAN-Windows.exe: the arguments as UTF-8, then the recovery
// program.
#include <windows.h>

#include <string>
#include <vector>

#include "windows/console.h"
#include "windows/recovery_program.h"
#include "base/windows/wide.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(velloran::win::NarrowLossy(argv[i]));
  velloran::win::Console console;
  return velloran::win::RunRecoveryProgram(console, args);
}
