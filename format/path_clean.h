// The lexical clean of a slash-separated path, and what rests on it: the
// absolute clean form and lexical containment of one path in another.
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

// The absolute, clean form of `path`, a relative path being taken from the
// current folder; links are not resolved.
std::string AbsoluteCleanPath(const std::string& path);

// True when `path` is `folder` or lies below it, judged lexically on the
// absolute, clean forms (links are not resolved).
bool PathInside(const std::string& folder, const std::string& path);

}  // namespace velloran
