// The Zenity progress window: a live dialog that shows one text and a bar
// while an operation runs, fed line by line through a pipe by a task of its
// own.
//
// Setting the text or the bar waits until the feeding task has accepted the
// line, or returns at once when the window has ended; updates after the end
// have no effect. The window ends when the operator presses the cancel
// button or closes it, when the dialog program fails, or by Close().
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "base/posix/process.h"

namespace velloran {

struct ProgressWindowOptions {
  std::string title;     // the program title when empty
  std::string iconPath;  // window icon; none when empty
  int width = 560;
  int maximum = 100;  // the value of a full bar
  std::string cancelLabel;
};

class ProgressWindow {
 public:
  // Starts the dialog; fails when Zenity cannot be started.
  static Result<std::unique_ptr<ProgressWindow>> Open(const ProgressWindowOptions& options);
  ~ProgressWindow();  // Close()
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Shows `text` (it may hold line breaks) and the bar at `value` of the
  // maximum (clamped to 0..maximum).
  void Set(std::string_view text, int value);
  // A full bar.
  void Complete();
  // Ends the window (if it has not ended) and waits for its process.
  // Idempotent.
  void Close();

  bool Ended() const;
  // Waits until the window has ended or `timeout` passes.
  bool WaitEnded(std::chrono::milliseconds timeout) const;
  // Runs `fn` once when the window ends (at once when it has), on the
  // thread that saw the end, which is the feeding task: `fn` must not call
  // Close(). The guard unregisters it.
  [[nodiscard]] Context::Registration OnEnded(std::function<void()> fn) const;
  // How the dialog program ended; empty while it runs. Close() ending it
  // shows as a termination by signal.
  std::optional<ExitStatus> EndStatus() const;

 private:
  struct Shared;
  ProgressWindow() = default;
  void Submit(std::string lines);

  std::shared_ptr<Shared> shared_;
  std::thread feeder_;
  int maximum_ = 100;
};

// The line that sets the window's text: "#" and the text with backslashes
// and line breaks escaped, as Zenity unescapes such lines (and shows them
// without markup).
std::string ProgressTextLine(std::string_view text);

}  // namespace velloran
