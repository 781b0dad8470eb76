// Child processes: the presentation process, Zenity and xdg-open.
//
// A Process is started with any of its three standard streams piped to us;
// the rest are inherited. Waiting collects what was captured. Failures to
// start are errors; a child that ran and failed is an ExitStatus, so callers
// decide themselves what a non-zero status means. Children end with the
// program (a parent death signal, and EndChildrenForShutdown when the
// program is asked to end), unless started to outlive it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velloran {

struct ExitStatus {
  int code = 0;    // exit code when the child exited
  int signal = 0;  // signal number when the child was killed by one
  bool Success() const { return signal == 0 && code == 0; }
  // "exit status 3" or "signal: killed" (the error text of a failed child).
  std::string Text() const;
};

struct ProcessSpec {
  // argv[0] without a '/' is looked up on PATH.
  std::vector<std::string> argv;
  // The complete environment ("NAME=value"); the parent's when absent.
  std::optional<std::vector<std::string>> env;
  bool pipeStdin = false;
  bool captureStdout = false;
  bool captureStderr = false;
  // The child ends with this program: it receives this signal when the
  // thread that started it ends (every child of ours is started by a thread
  // that lives as long as the program), also when the program is killed,
  // and it is terminated by EndChildrenForShutdown. 0: the child may
  // outlive the program (a desktop opener).
  int parentDeathSignal = SIGKILL;
};

class Process {
 public:
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();  // kills and reaps a child that was never waited for

  // Starts the child. Fails with e.g. `exec: "zenity": executable file not
  // found in $PATH` when it cannot be started.
  static Result<Process> Start(ProcessSpec spec);

  pid_t pid() const { return pid_; }
  // Writes to the child's standard input (pipeStdin); EPIPE is an error.
  Status WriteStdin(std::string_view data);
  void CloseStdin();
  // Sends a signal; no effect once the child has been reaped.
  void Signal(int sig);
  // Waits for the end of the child, reading captured output meanwhile. A
  // still open standard input is closed first, so that a child reading to
  // its end can finish.
  Result<ExitStatus> Wait();
  const std::string& capturedStdout() const { return out_; }
  const std::string& capturedStderr() const { return err_; }

 private:
  friend struct ProcessAccess;
  Process() = default;
  pid_t pid_ = -1;
  int stdinFd_ = -1, stdoutFd_ = -1, stderrFd_ = -1;
  bool reaped_ = false;
  std::string out_, err_;
};

struct RunOutput {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs argv with `input` on its standard input (then end of input),
// collecting both output streams completely. Only a failure to start (or to
// wait) is an error.
Result<RunOutput> RunCapture(const std::vector<std::string>& argv, std::string_view input,
                             std::optional<std::vector<std::string>> env = std::nullopt);

// Starts argv without waiting; a background thread reaps the child so that
// it leaves no defunct process. Only a failure to start is an error.
Status StartDetached(const std::vector<std::string>& argv);

// The program is ending: every running child started with a parent death
// signal is sent SIGTERM, and from now on Process::Start refuses to start
// a child with ProgramEnding(). Safe from any thread.
void EndChildrenForShutdown();

// Wrapped by the failure of Process::Start once the program is ending; it
// wraps OperationCanceled(), so the flows unwind as after a cancel.
const Error& ProgramEnding();

// The path of the running executable (links resolved).
Result<std::string> ExecutablePath();

// The path of an executable found on PATH, or an error.
Result<std::string> LookPath(std::string_view name);

// Wrapped by the error of LookPath (and so of Start) when no executable of
// that name is on PATH: "executable file not found in $PATH".
const Error& ExecutableNotFound();

}  // namespace velloran
