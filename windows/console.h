// The console of the Windows program: Slovak text out, lines and the
// password in, progress on one line, and Ctrl+C as the cancellation of the
// running operation.
//
// Output to a console window goes through WriteConsoleW (UTF-8 written with
// WriteFile would be shown in the console's code page, garbling Slovak
// letters); output to a pipe or file is UTF-8. Input from a console is read
// with ReadConsoleW, the password with echo switched off (SetConsoleMode);
// input from a pipe or file is read as UTF-8 lines with ReadFile, so that
// the program can be driven by scripts.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/progress.h"

namespace velloran::win {

class Console {
 public:
  Console();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Writes `text` (UTF-8, "\n" for a new line) to the standard output.
  void Write(std::string_view text);
  // A line typed by the operator, without its line end; nullopt when the
  // input has ended (or cannot be read).
  std::optional<std::string> ReadLine();
  // A line typed without echo; the caller wipes it after use.
  std::optional<std::string> ReadSecret();
  // Whether the input is a console (a person at a keyboard).
  bool InteractiveInput() const { return inputIsConsole_; }

  // Shows one progress report: on a console as one line rewritten at most
  // a few times a second, elsewhere as one line per new activity.
  void Progress(const ProgressEvent& event);
  // Ends the progress line, so that the next text starts on a line of its own.
  void EndProgress();

  // While the returned guard lives, Ctrl+C cancels `ctx` instead of ending
  // the program.
  class CancelScope {
   public:
    explicit CancelScope(const Context& ctx);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;
  };

 private:
  void WriteRaw(std::string_view text);
  std::optional<std::wstring> ReadConsoleLine();
  std::optional<std::string> ReadPipeLine();

  HANDLE out_;
  HANDLE in_;
  bool outputIsConsole_ = false;
  bool inputIsConsole_ = false;
  std::string pending_;  // bytes read from a pipe beyond the last line
  bool inputEnded_ = false;
  // The progress line.
  bool progressShown_ = false;
  std::string lastActivity_;
  std::chrono::steady_clock::time_point lastDraw_{};
};

// The progress text of one report: the activity, the share done and the
// item ("Čítam a overujem údaje 45 % Dokumenty/zmluva.pdf").
std::string ProgressLine(const ProgressEvent& event);

}  // namespace velloran::win
