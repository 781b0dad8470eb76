// Progress lines on standard error.
#include "shell/console_progress.h"

#include <unistd.h>

#include <algorithm>

#include "base/format.h"
#include "shell/command_output.h"

namespace velloran {
namespace {

// A line is redrawn at most this often within one activity.
constexpr auto kRedraw = std::chrono::milliseconds(200);

}  // namespace

ConsoleProgress::ConsoleProgress(bool force) : shown_(force || ::isatty(STDERR_FILENO) == 1) {}

ProgressFunc ConsoleProgress::Callback() {
  if (!shown_) return {};
  return [this](const ProgressEvent& event) { Show(event); };
}

void ConsoleProgress::Show(const ProgressEvent& event) {
  const auto now = std::chrono::steady_clock::now();
  const bool newActivity = !lineOpen_ || event.activity != activity_;
  const bool finished = event.total > 0 && event.done >= event.total;
  if (!newActivity && !finished && now - lastDraw_ < kRedraw) return;
  std::string text;
  if (newActivity && lineOpen_) text += "\n";
  // Back to the start of the line, the line, and the rest of an earlier,
  // longer line erased.
  text += "\r" + ConsoleProgressLine(event) + "\033[K";
  WriteAll(stderr, text);
  activity_ = event.activity;
  lastDraw_ = now;
  lineOpen_ = true;
}

void ConsoleProgress::EndLine() {
  if (!lineOpen_) return;
  WriteAll(stderr, "\n");
  lineOpen_ = false;
  activity_.clear();
}

std::string ConsoleProgressLine(const ProgressEvent& event) {
  std::string line = event.activity;
  if (event.total > 0) {
    const int64_t percent = std::clamp<int64_t>(event.done * 100 / event.total, 0, 100);
    line += Sprintf(" %d %%", percent);
  }
  return line;
}

}  // namespace velloran
