// Running a long operation under a progress window: the operation gets a
// cancellable context and a throttled progress callback, the window shows
// what is being done, and closing the window cancels the operation.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/progress.h"

namespace velloran {

// A long operation: it tests the context between steps (and reads through
// an OperationReader) and reports through the callback.
using ProgressWork = std::function<Status(const Context& ctx, const ProgressFunc& progress)>;

// Runs `work` on the calling thread under a Zenity progress window (program
// title, `iconPath` as window icon, width 560, cancel button "Zrušiť").
// When the window cannot be opened its error is returned and the work does
// not run. The operator's cancel cancels the context; the work's result is
// returned unchanged, and only a success fills the bar before the window
// closes.
Status WithProgress(std::string_view iconPath, const ProgressWork& work);

// The window's text for one event: the activity, " — %.1f / %.1f MiB" when
// the total is known, and the path on a second line when there is one.
std::string ProgressText(const ProgressEvent& ev);
// The window's bar for one event, 0..99: a full bar is shown only after
// success.
int ProgressBar(const ProgressEvent& ev);

using ProgressClock = std::function<std::chrono::steady_clock::time_point()>;

// Forwards an event to `forward` only when its activity differs from the
// last forwarded one, when 120 ms have passed since the last forwarded
// event, or when it ends its step (Done = Total > 0); others are dropped.
// Not thread-safe: the callback is called on the working thread only.
ProgressFunc ThrottleProgress(ProgressFunc forward, ProgressClock now = {});

}  // namespace velloran
