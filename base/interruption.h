// The main program's handling of SIGINT, SIGTERM and SIGHUP.
//
// Started first thing in main, before any other thread exists, it blocks
// the three signals in the whole program (every later thread inherits the
// mask; children start with an empty one) and lets one task receive them.
// The first such signal ends the program's current work the way the
// operator's cancel does: it cancels InterruptionContext(), to which every
// progress window links its operation context, so that the engines unwind
// through their own cancel paths (a restore removes its staging folder, an
// export what it made, a creation stops at a resumable checkpoint); it
// ends the presentation process and the dialogs of the moment; and from
// then on no new child process is started, so no further screen or dialog
// appears while the flows unwind. The program then ends with
// 128 + the signal number (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP),
// which the launcher passes on unchanged.
//
// A further signal, one second or more after the first, ends the program at
// once with the same status. Signals within that second are absorbed: a
// terminal's interrupt reaches the launcher and this program together, and
// the launcher passes its own on as well.
#pragma once

#include "base/context.h"

namespace velloran {

// Installs the handling described above. Call once, first thing in main.
void HandleInterruptions();

// The signal that asked the program to end; 0 while none came.
int InterruptingSignal();

// Canceled by the first signal. Never canceled when HandleInterruptions()
// was not called.
const Context& InterruptionContext();

// The exit status of a program ended by `signal`: 128 + its number.
int InterruptedExitStatus(int signal);

// Acts as if `signal` had been received; for tests of the reaction.
void InterruptForTesting(int signal);

}  // namespace velloran
