// Running one Zenity process: the program name, the title every dialog
// carries, and a run that a canceled operation context cuts short.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/posix/process.h"

namespace velloran {

inline constexpr std::string_view kZenityProgram = "zenity";

// Zenity's exit codes (its -1 reaches us as 255).
inline constexpr int kZenityOk = 0;
inline constexpr int kZenityCancel = 1;
inline constexpr int kZenityTimeout = 5;

// "--title=" with `title`, or with the program title when it is empty.
std::string ZenityTitleArgument(std::string_view title);

// This program's environment without the variables through which Zenity
// lets its caller renumber its exit codes (ZENITY_OK, ZENITY_CANCEL,
// ZENITY_ESC, ZENITY_ERROR, ZENITY_EXTRA, ZENITY_TIMEOUT): the answers are
// read by the codes above, whatever the operator's session exports.
std::vector<std::string> ZenityEnvironment();

// What one dialog answered.
struct ZenityAnswer {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs zenity with `args` and collects its answer. With a context, the
// dialog is terminated when the context is canceled and the result is
// OperationCanceled() (also when the context was canceled before).
// Only a failure to start or to wait is an error here.
Result<ZenityAnswer> RunZenity(const std::vector<std::string>& args, const Context* ctx);

// The error of a dialog program that failed instead of answering: its
// status and the last line it wrote on its error output.
Error ZenityFailure(const ExitStatus& status, std::string_view err);

}  // namespace velloran
