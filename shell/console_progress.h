// The progress of a command-line task on standard error: one line per
// activity, redrawn in place with the share done while the activity runs,
// and a new line when the next activity begins. Nothing is written when
// standard error is not a terminal, so that a script's log holds only the
// task's messages.
#pragma once

#include <chrono>
#include <string>

#include "base/progress.h"

namespace velloran {

class ConsoleProgress {
 public:
  // Shown when standard error is a terminal, or always with `force`.
  explicit ConsoleProgress(bool force = false);
  ConsoleProgress(const ConsoleProgress&) = delete;
  ConsoleProgress& operator=(const ConsoleProgress&) = delete;
  ~ConsoleProgress() { EndLine(); }

  // The callback for the engines; valid while this object lives.
  ProgressFunc Callback();

  // Ends the line being redrawn, so that a message or a question starts on
  // a line of its own.
  void EndLine();

 private:
  void Show(const ProgressEvent& event);

  bool shown_;
  bool lineOpen_ = false;
  std::string activity_;
  std::chrono::steady_clock::time_point lastDraw_{};
};

// The line for one event: the activity, and " %d %%" when the total is
// known.
std::string ConsoleProgressLine(const ProgressEvent& event);

}  // namespace velloran
