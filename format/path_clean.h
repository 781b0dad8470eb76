// The lexical clean of a slash-separated path. The absolute clean form and
// the lexical containment built on it ask the system for the current folder
// and live with the Linux folders (package/directories.h).
//
// Written here rather than taken from std::filesystem because
// path::lexically_normal keeps a trailing separator and an empty result
// differently from the POSIX rules the archive relies on: a path is
// acceptable in an archive only when it equals its clean form, so the
// clean must follow these rules exactly.
#pragma once

#include <string>
#include <string_view>

namespace velloran {

// Runs of slashes become one, "." components are dropped, a ".." component
// removes the preceding component other than "..", ".." directly after a
// leading "/" is dropped, a trailing "/" is dropped, and an empty result
// becomes ".". Works on bytes; the text need not be valid UTF-8.
std::string CleanPath(std::string_view path);

}  // namespace velloran
