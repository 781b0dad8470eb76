// Helper programs started with base's Process and waited for through the
// signal forwarder.
#include "launcher/helper_program.h"

#include "launcher/signal_forwarder.h"

namespace velloran {

Result<HelperRun> RunHelper(SignalForwarder& signals, std::vector<std::string> argv,
                            const std::vector<std::string>& env) {
  Process p = VL_TRY(Process::Start(ProcessSpec{std::move(argv), env, false, true, true}));
  ExitStatus status = VL_TRY(signals.Wait(p));
  return HelperRun{status, p.capturedStdout(), p.capturedStderr()};
}

std::string TrimmedText(std::string_view text) {
  const char* space = " \t\r\n\f\v";
  size_t begin = text.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  return std::string(text.substr(begin, text.find_last_not_of(space) - begin + 1));
}

}  // namespace velloran
