// Lines and passwords from standard input.
#include "shell/console_input.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "shell/command_output.h"

namespace velloran {
namespace {

constexpr size_t kMaxLine = 64 * 1024;
// How often a wait for input looks at the context.
constexpr int kPollMilliseconds = 100;

// The terminal's echo switched off while a password is typed; the line end
// is still echoed, so that the next output starts on a line of its own.
class EchoOff {
 public:
  EchoOff() {
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    if (active_) (void)::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }

 private:
  termios saved_{};
  bool active_ = false;
};

// Waits until standard input can be read or `ctx` is canceled.
Status WaitForInput(const Context& ctx) {
  for (;;) {
    VL_TRY(ctx.Err());
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, kPollMilliseconds);
    if (ready > 0) return Ok();
    if (ready < 0 && errno != EINTR) return Fail(PathErrorFromErrno("poll", "/dev/stdin"));
  }
}

}  // namespace

bool InputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

Result<std::optional<std::string>> ReadInputLine(const Context& ctx) {
  std::string line;
  // Room for any ordinary line at once, so that no growth leaves a copy of
  // a password behind in freed memory.
  line.reserve(1024);
  bool any = false;
  for (;;) {
    if (auto waited = WaitForInput(ctx); !waited) {
      WipeString(line);
      return Fail(waited.error());
    }
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      const Error err = PathErrorFromErrno("read", "/dev/stdin");
      WipeString(line);
      return Fail(err);
    }
    if (n == 0) {
      if (!any) return std::optional<std::string>();
      break;
    }
    any = true;
    if (c == '\n') break;
    if (line.size() >= kMaxLine) {
      WipeString(line);
      return Fail(std::string("Riadok na štandardnom vstupe je dlhší ako 64 KiB"));
    }
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return std::optional<std::string>(std::move(line));
}

Result<Password> ReadPassword(const Context& ctx, std::string_view prompt) {
  Result<std::optional<std::string>> line = [&]() -> Result<std::optional<std::string>> {
    if (!InputIsTerminal()) return ReadInputLine(ctx);
    // The echo goes off before the prompt appears, so that nothing typed
    // at the prompt is shown.
    EchoOff quiet;
    WriteAll(stderr, prompt);
    return ReadInputLine(ctx);
  }();
  if (!line) return Fail(line.error());
  if (!line->has_value()) return Fail(std::string("Chýba heslo na štandardnom vstupe"));
  Password password(**line);
  if (password.empty()) return Fail(std::string("Heslo nesmie byť prázdne"));
  return password;
}

Result<Password> ReadNewPassword(const Context& ctx) {
  if (InputIsTerminal()) {
    WriteAll(stderr,
             "PRIVATE – ochrana heslom. Heslo zadáva vlastník údajov. Pri strate hesla nebude možné údaje z "
             "archívu dešifrovať ani obnoviť; heslo si uschovajte oddelene od diskov.\n");
  }
  Password password = VL_TRY(ReadPassword(ctx, "Heslo: "));
  Password repeat = VL_TRY(ReadPassword(ctx, "Heslo ešte raz: "));
  if (password.view() != repeat.view()) return Fail(std::string("Heslá musia byť rovnaké a nesmú byť prázdne"));
  return password;
}

}  // namespace velloran
