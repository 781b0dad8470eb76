// The output streams of the command-line tasks.
#include "shell/command_output.h"

#include <cstring>
#include <string>

#include "base/format.h"
#include "base/interruption.h"
#include "base/operator_text.h"
#include "base/posix/process.h"

namespace velloran {
namespace {

// Whether an error of an interrupted task tells more than that the work
// was canceled: a failure of another kind, or a cancellation joined with
// another failure (a folder that could not be removed). Wrappers of a
// single cancellation add nothing the signal's line does not say.
bool SaysMoreThanCancellation(const Error& err) {
  if (err.SameAs(OperationCanceled()) || err.SameAs(ProgramEnding())) return false;
  if (!IsError(err, OperationCanceled())) return true;
  if (err.causes().size() != 1) return true;
  return SaysMoreThanCancellation(err.causes().front());
}

}  // namespace

bool WriteAll(FILE* stream, std::string_view text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size()) return false;
  return std::fflush(stream) == 0 && std::ferror(stream) == 0;
}

void PrintError(const Error& err) {
  std::string line = OperatorText(err) + "\n";
  WriteAll(stderr, line);
}

int PrintResult(std::string_view text) {
  if (WriteAll(stdout, text)) return 0;
  PrintError(PathErrorFromErrno("write", "/dev/stdout"));
  return 1;
}

int ReportInterruption(int signal, const Error* err) {
  const char* abbrev = sigabbrev_np(signal);
  std::string text = Sprintf("Prerušené signálom SIG%s.\n", abbrev ? abbrev : std::to_string(signal).c_str());
  if (err != nullptr && SaysMoreThanCancellation(*err)) text += OperatorText(*err) + "\n";
  WriteAll(stderr, text);
  return InterruptedExitStatus(signal);
}

}  // namespace velloran
