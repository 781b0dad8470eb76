// An error as the operator reads it where a failure is finally shown (the
// home loop's error box, a dialog of a flow, standard error of a
// command-line task, the Windows program's console).
//
// Errors keep the file system's own English text ("open /a/b: permission
// denied") through every wrap, because callers and protocols rely on it.
// Only at the point of showing, a failure whose cause is a file-path error
// gets a Slovak first line that says what happened to which item and what
// the operator can do; the error's full text follows unchanged on the next
// line. The cause is found by its type, never by its text.
#pragma once

#include <string>

#include "base/error.h"

namespace velloran {

// The Slovak sentence for one failed file-system operation: what happened
// to `pe.path` and what the operator can do, chosen by the errno value.
std::string PathErrorAdvice(const PathError& pe);

// The text to show for `err`: PathErrorAdvice of the first file-path error
// found in `err` or anything it wraps or joins, a line feed and `err`'s own
// text; `err`'s text alone when no file-path error lies beneath it.
std::string OperatorText(const Error& err);

}  // namespace velloran
