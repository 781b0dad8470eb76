// The progress runner, its window callback and the throttle.
#include "ui/progress.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/format.h"
#include "base/interruption.h"
#include "ui/identity.h"
#include "ui/progress_window.h"

namespace velloran {

namespace {

// Turns progress events into window text and a bar value, thins them out, and runs an operation
// with a window beside it. The work stays on the calling thread; a watcher thread waits for the
// end of the work or of the window and cancels the work's context in the second case.
constexpr std::chrono::milliseconds kThrottleInterval{120};
constexpr double kMebibyte = 1048576.0;

// The two signals the watcher waits for, whichever comes first.
struct WatchState {
  // Guards both flags; the condition variable is notified after either changes.
  std::mutex mu;
  std::condition_variable cv;
  bool workDone = false;
  bool windowEnded = false;
};

}  // namespace

std::string ProgressText(const ProgressEvent& ev) {
  std::string text = ev.activity;
  if (ev.total >= 1) {
    text += Sprintf(" — %.1f / %.1f MiB", static_cast<double>(ev.done) / kMebibyte,
                    static_cast<double>(ev.total) / kMebibyte);
  }
  if (!ev.path.empty()) text += "\n" + ev.path;
  return text;
}

int ProgressBar(const ProgressEvent& ev) {
  if (ev.total < 1) return 0;
  // Computed in floating point and then truncated: half a MiB of three gives 16.5 and shows as 16.
  double share = 99.0 * static_cast<double>(ev.done) / static_cast<double>(ev.total);
  // A negative count (nonsense, but it must not move the bar back past zero).
  return static_cast<int>(std::clamp(share, 0.0, 99.0));
}

ProgressFunc ThrottleProgress(ProgressFunc forward, ProgressClock now) {
  if (!now) now = [] { return std::chrono::steady_clock::now(); };
  struct State {
    std::string lastActivity;
    std::optional<std::chrono::steady_clock::time_point> lastTime;  // empty: long ago
  };
  // Shared, because copies of a std::function copy its closure; all copies must measure from the
  // same last event.
  auto state = std::make_shared<State>();
  return [forward = std::move(forward), now = std::move(now), state](const ProgressEvent& ev) {
    bool changed = ev.activity != state->lastActivity;
    bool due = !state->lastTime || now() - *state->lastTime >= kThrottleInterval;
    bool stepEnd = ev.total > 0 && ev.done == ev.total;
    if (!changed && !due && !stepEnd) return;
    if (forward) forward(ev);
    // Read again after forwarding, so the time spent in the callback does not count towards the
    // interval. Dropped events leave the state untouched.
    state->lastTime = now();
    state->lastActivity = ev.activity;
  };
}

Status WithProgress(std::string_view iconPath, const ProgressWork& work) {
  ProgressWindowOptions options;
  options.title = std::string(kProgramTitle);
  options.iconPath = std::string(iconPath);
  options.width = 560;
  options.maximum = 100;
  options.cancelLabel = "Zrušiť";
  std::unique_ptr<ProgressWindow> window = VL_TRY(ProgressWindow::Open(options));

  Context ctx = Context::New();
  // A signal to the program cancels the operation as closing the window does.
  Context::Registration onInterrupt = InterruptionContext().OnCancel([ctx] { ctx.Cancel(); });
  // Shared by this function, the window callback and the watcher.
  auto watch = std::make_shared<WatchState>();
  Context::Registration onEnded = window->OnEnded([watch] {
    {
      std::lock_guard lock(watch->mu);
      watch->windowEnded = true;
    }
    watch->cv.notify_all();
  });
  std::thread watcher([watch, ctx] {
    std::unique_lock lock(watch->mu);
    watch->cv.wait(lock, [&] { return watch->workDone || watch->windowEnded; });
    // Finished work wins when both flags are set.
    if (!watch->workDone) ctx.Cancel();
  });

  ProgressWindow* shown = window.get();
  ProgressFunc progress = ThrottleProgress(
      [shown](const ProgressEvent& ev) { shown->Set(ProgressText(ev), ProgressBar(ev)); });

  // Empty work counts as a success.
  Status result = work ? work(ctx, progress) : Ok();

  {
    std::lock_guard lock(watch->mu);
    watch->workDone = true;
  }
  watch->cv.notify_all();
  // Joined before the window is closed below, so that this closing is not taken for the operator's
  // cancel.
  watcher.join();

  if (result) window->Complete();
  // The result is already fixed, so this cancel cannot change it.
  ctx.Cancel();
  window->Close();
  return result;
}

}  // namespace velloran
