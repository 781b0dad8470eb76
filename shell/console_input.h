// What a command-line task reads from standard input: a line (a disc
// folder, an Enter) or a password. Passwords never come from the command
// line or the environment, where other processes could read them.
//
// Standard input is read one byte at a time, so that nothing after the line
// is consumed by a buffer (a script may give the password and then the
// folders of further discs), and the wait for a line is ended by the
// operation context (a signal to the program) instead of blocking until the
// operator types something.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/password.h"

namespace velloran {

// Whether standard input is a terminal (prompts are shown then only).
bool InputIsTerminal();

// One line of standard input without its line end ("\n" or "\r\n");
// nullopt at the end of input before any byte of a line. A line longer
// than 64 KiB is refused; a canceled `ctx` ends the wait with
// OperationCanceled().
Result<std::optional<std::string>> ReadInputLine(const Context& ctx);

// A password on one line of standard input. When standard input is a
// terminal, `prompt` is shown on standard error and the terminal does not
// echo what is typed (its settings are restored on every way out).
// "Chýba heslo na štandardnom vstupe" at the end of input; an empty line
// is refused with "Heslo nesmie byť prázdne".
Result<Password> ReadPassword(const Context& ctx, std::string_view prompt);

// The password of a new PRIVATE archive, typed twice; both must be equal
// byte for byte: "Heslá musia byť rovnaké a nesmú byť prázdne".
Result<Password> ReadNewPassword(const Context& ctx);

}  // namespace velloran
