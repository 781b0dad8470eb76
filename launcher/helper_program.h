// The runtime's helper programs (the image loader query, the Python/GTK
// probe, zenity --version): run to their end with their output captured,
// while a signal received by the launcher is passed on to them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/posix/process.h"

namespace velloran {

class SignalForwarder;

struct HelperRun {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Fails only when the program cannot be started or waited for.
Result<HelperRun> RunHelper(SignalForwarder& signals, std::vector<std::string> argv,
                            const std::vector<std::string>& env);

// `text` without white space at either end.
std::string TrimmedText(std::string_view text);

}  // namespace velloran
