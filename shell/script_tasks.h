// The tasks for scripts: a creation job started from the command line
// (--create), the resumption of an interrupted one (--resume) and the
// restore of a job archive (--restore).
//
// A creation runs the job of the creation screens with the same engine
// calls in the same order, the answers of the screens taken from the
// arguments: the selection is scanned and its archive names planned, the
// recovery programs located, the discs of each medium estimated and the
// choice of medium and sets checked, the password of a PRIVATE job read,
// the selection planned against the work folder's location, changed names
// accepted only with --accept-renames (else refused, with the list, before
// anything is written), and the job created and run; the job itself checks
// the options, the sources again and the free space. Every wait and every
// step stops at a signal to the program (base/interruption.h): a job that
// has its work folder stays resumable.
//
// Exit statuses: 0 success (the result folder on standard output), 1 a
// failure (its text on standard error), 2 a usage error, changed names not
// accepted, or a partial restore; 128 + the number of a signal that ended
// the task.
#pragma once

#include <string>
#include <vector>

namespace velloran {

// Each gets the arguments after its switch and returns the exit status.
int RunCreateCommand(const std::vector<std::string>& args);
int RunResumeCommand(const std::vector<std::string>& args);
int RunRestoreCommand(const std::vector<std::string>& args);

}  // namespace velloran
