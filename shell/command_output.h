// What the command-line tasks of the main program write: results on
// standard output, failures and the report of a signal on standard error,
// every write complete or itself a failure.
#pragma once

#include <cstdio>
#include <string_view>

#include "base/error.h"

namespace velloran {

// Writes `text` to `stream` completely; a failed write (a full disk behind
// a redirection, a closed descriptor) must not pass for success.
bool WriteAll(FILE* stream, std::string_view text);

// The error in the operator's form and a newline on standard error.
void PrintError(const Error& err);

// Prints a result on standard output; a failed write is a failure of the
// task (status 1) with the system's reason on standard error. 0 otherwise.
int PrintResult(std::string_view text);

// A task ended by a signal: one line naming the signal, then the task's
// error when it says more than that the work was canceled (a folder that
// stayed behind). Returns the status that tells the signal (128 + its
// number).
int ReportInterruption(int signal, const Error* err);

}  // namespace velloran
