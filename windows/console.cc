// Console input and output of the Windows program.
#include "windows/console.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/password.h"
#include "format/age_crypto.h"
#include "base/windows/wide.h"

namespace velloran::win {
namespace {

// The operation Ctrl+C cancels, if any.
std::mutex gCancelMutex;
// Guarded by gCancelMutex, because Windows runs the control handler on a thread of its own.
std::optional<Context> gCancelTarget;

// Returning FALSE passes the event on to the next handler, by default the one that ends the
// process; TRUE stops it here. The lock is held across Cancel, so a CancelScope cannot finish its
// destructor while its context is being cancelled.
BOOL WINAPI OnControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard<std::mutex> lock(gCancelMutex);
  if (!gCancelTarget) return FALSE;  // no operation runs: the program ends
  gCancelTarget->Cancel();
  return TRUE;
}

void Wipe(std::wstring& text) {
  // Must come before clear(), which only resets the length and leaves the characters in memory.
  // The span counts bytes, so 10 characters are 20 bytes.
  if (!text.empty()) SecureWipe(ByteSpan(reinterpret_cast<uint8_t*>(text.data()), text.size() * sizeof(wchar_t)));
  text.clear();
}

// Columns of the console window, so that a progress line never wraps.
size_t ConsoleWidth(HANDLE out) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(out, &info)) return 80;
  // Both edges are inclusive: Left 0 and Right 119 make 120 columns.
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  // Widths of 10 or less fall back to 80, so the caller can subtract one and FitLine still gets at
  // least 10 columns.
  return width > 10 ? static_cast<size_t>(width) : 80;
}

// `text` cut to at most `columns` characters (UTF-16 units), keeping its end
// where the item's path is longest.
std::wstring FitLine(std::wstring text, size_t columns) {
  if (text.size() <= columns) return text;
  // One column goes to the ellipsis: with 79 columns, a line of 100 units becomes its first 78 and
  // "…". `columns` must not be 0, or the subtraction wraps round.
  return text.substr(0, columns - 1) + L"…";
}

}  // namespace

Console::CancelScope::CancelScope(const Context& ctx) {
  std::lock_guard<std::mutex> lock(gCancelMutex);
  // There is a single target, which the destructor clears instead of restoring an earlier one, so
  // scopes must not overlap or nest.
  gCancelTarget = ctx;
}

Console::CancelScope::~CancelScope() {
  std::lock_guard<std::mutex> lock(gCancelMutex);
  gCancelTarget.reset();
}

Console::Console() : out_(GetStdHandle(STD_OUTPUT_HANDLE)), in_(GetStdHandle(STD_INPUT_HANDLE)) {
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, which makes it the test for redirection; the
  // mode itself is not used here.
  outputIsConsole_ = out_ != nullptr && out_ != INVALID_HANDLE_VALUE && GetConsoleMode(out_, &mode);
  inputIsConsole_ = in_ != nullptr && in_ != INVALID_HANDLE_VALUE && GetConsoleMode(in_, &mode);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

Console::~Console() {
  EndProgress();
  SetConsoleCtrlHandler(OnControl, FALSE);
}

// Leaves the progress state alone, unlike Write, so that Progress and EndProgress can print
// through it.
void Console::WriteRaw(std::string_view text) {
  if (text.empty() || out_ == nullptr || out_ == INVALID_HANDLE_VALUE) return;
  if (outputIsConsole_) {
    std::wstring wide = Widen(text).value_or(L"?");
    const wchar_t* p = wide.data();
    size_t left = wide.size();
    while (left > 0) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 8192));
      // A call may write less than asked, hence the loop; stopping at zero written keeps it from
      // spinning forever.
      if (!WriteConsoleW(out_, p, chunk, &written, nullptr) || written == 0) return;
      p += written;
      left -= written;
    }
    return;
  }
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(out_, p, static_cast<DWORD>(std::min<size_t>(left, 1 << 20)), &written, nullptr) || written == 0) {
      return;
    }
    p += written;
    left -= written;
  }
}

void Console::Write(std::string_view text) {
  EndProgress();
  WriteRaw(text);
}

std::optional<std::wstring> Console::ReadConsoleLine() {
  std::wstring line;
  wchar_t buffer[512];
  for (;;) {
    DWORD got = 0;
    // Takes up to 512 units at a time until a line feed arrives: 600 characters plus CR LF come as
    // 512 and then 90.
    if (!ReadConsoleW(in_, buffer, 512, &got, nullptr)) {
      Wipe(line);
      return std::nullopt;
    }
    if (got == 0) {
      // Ctrl+C while reading returns nothing; so does an ended input.
      if (line.empty()) return std::nullopt;
      break;
    }
    line.append(buffer, got);
    // ReadSecret reads through here too, so the stack buffer may hold part of a password.
    SecureWipe(ByteSpan(reinterpret_cast<uint8_t*>(buffer), sizeof buffer));
    if (!line.empty() && line.back() == L'\n') break;
  }
  while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
  return line;
}

// Serves lines out of pending_ and reads more only when it holds no line feed. Input "ab\ncd"
// yields "ab", then "cd" once the input has ended, then nullopt.
std::optional<std::string> Console::ReadPipeLine() {
  for (;;) {
    size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      // The rest moves to a new buffer and the old one is wiped, so that no
      // stale copy of a password stays in memory.
      std::string rest = pending_.substr(newline + 1);
      WipeString(pending_);
      pending_ = std::move(rest);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (inputEnded_) {
      if (pending_.empty()) return std::nullopt;
      std::string line = std::move(pending_);
      pending_.clear();
      return line;
    }
    char buffer[4096];
    DWORD got = 0;
    // A failed read and an empty one both count as the end; the next turn of the loop hands over
    // what is left in pending_.
    if (!ReadFile(in_, buffer, sizeof buffer, &got, nullptr) || got == 0) {
      inputEnded_ = true;
    } else {
      pending_.append(buffer, got);
    }
    SecureWipe(ByteSpan(reinterpret_cast<uint8_t*>(buffer), sizeof buffer));
  }
}

std::optional<std::string> Console::ReadLine() {
  EndProgress();
  if (in_ == nullptr || in_ == INVALID_HANDLE_VALUE) return std::nullopt;
  if (!inputIsConsole_) return ReadPipeLine();
  std::optional<std::wstring> line = ReadConsoleLine();
  if (!line) return std::nullopt;
  std::string text = NarrowLossy(*line);
  Wipe(*line);
  return text;
}

std::optional<std::string> Console::ReadSecret() {
  EndProgress();
  if (in_ == nullptr || in_ == INVALID_HANDLE_VALUE) return std::nullopt;
  if (!inputIsConsole_) return ReadPipeLine();
  DWORD mode = 0;
  GetConsoleMode(in_, &mode);
  // Line input makes the read wait for Enter, and processed input keeps Ctrl+C a control event
  // instead of a character in the password.
  SetConsoleMode(in_, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  std::optional<std::wstring> line = ReadConsoleLine();
  // Restored before the result is looked at, so echo comes back after a failed read as well.
  SetConsoleMode(in_, mode);
  // The operator's Enter was not echoed, so the cursor is still on the prompt's line.
  WriteRaw("\n");
  if (!line) return std::nullopt;
  auto text = Narrow(*line);
  Wipe(*line);
  // Text that cannot be converted exactly gives an empty secret, not a silently altered one as
  // NarrowLossy would; nullopt stays reserved for no input.
  if (!text) return std::string();
  return std::move(*text);
}

void Console::Progress(const ProgressEvent& event) {
  const auto now = std::chrono::steady_clock::now();
  const bool newActivity = event.activity != lastActivity_;
  if (!outputIsConsole_) {
    // A log: one line per activity, without the item and the share.
    if (newActivity) {
      lastActivity_ = event.activity;
      WriteRaw(event.activity + "\n");
    }
    return;
  }
  const bool finished = event.total > 0 && event.done >= event.total;
  // A new activity or a finished total is drawn at once; other reports wait 250 ms since the last
  // drawing. Of reports at 0, 100 and 260 ms within one activity, the second is dropped.
  if (!newActivity && !finished && now - lastDraw_ < std::chrono::milliseconds(250)) return;
  lastActivity_ = event.activity;
  lastDraw_ = now;
  // The last column stays free, so that the cursor does not move on to the next row, where "\r"
  // could no longer return to this line.
  const size_t columns = ConsoleWidth(out_) - 1;
  std::wstring line = FitLine(Widen(ProgressLine(event)).value_or(L""), columns);
  // The padding overwrites the tail of a longer line drawn before.
  line.resize(columns, L' ');
  WriteRaw("\r");
  DWORD written = 0;
  WriteConsoleW(out_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  progressShown_ = true;
}

void Console::EndProgress() {
  if (progressShown_) {
    progressShown_ = false;
    WriteRaw("\n");
  }
  // Forgetting the activity makes the next report count as new, so it is drawn without delay, or
  // logged again when output is redirected.
  lastActivity_.clear();
}

std::string ProgressLine(const ProgressEvent& event) {
  std::string line = event.activity;
  if (event.total > 0) {
    // Rounded down and capped: 45 of 200 gives 22, and 210 of 200 gives 100 instead of 105. A
    // total of 0 means the size is unknown and no share is shown.
    const int64_t percent = std::min<int64_t>(100, event.done * 100 / event.total);
    line += Sprintf(" %d %%", percent);
  }
  if (!event.path.empty()) line += " " + event.path;
  return line;
}

}  // namespace velloran::win
