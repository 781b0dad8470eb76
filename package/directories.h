// Folders the program resolves, contains, publishes and cleans up: the
// canonical form of a chosen folder, the lexical containment test, the one
// rename that makes a finished staging folder visible under its final name,
// and the removal of a half-built folder.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace velloran {

// The name prefix of every staging folder.
inline constexpr char kStagingPrefix[] = ".Velloran-rozpracovane-";

// The absolute, symbolic-link-free form of an existing folder.
Result<std::string> CanonicalDirectory(const std::string& path);

// Whether `target` is `base` or lies below it, decided lexically on two
// absolute, clean paths; an error when no relative path exists between them.
Result<bool> IsWithinDirectory(const std::string& base, const std::string& target);

// The absolute, clean form of `path`, a relative path being taken from the
// current folder; links are not resolved.
std::string AbsoluteCleanPath(const std::string& path);

// True when `path` is `folder` or lies below it, judged lexically on the
// absolute, clean forms (links are not resolved).
bool PathInside(const std::string& folder, const std::string& path);

// Renames the staging folder ".Velloran-rozpracovane-N" to "<prefix>N" next
// to it and returns that path. Never replaces or merges into anything that
// exists under the final name; the staging folder stays on every failure.
Result<std::string> PublishDirectory(const std::string& staging, const std::string& prefix);

// Removes `dir` with everything in it, never following a symbolic link, and
// returns `cause`, joined with "Rozpracovaný priečinok … zostal na disku"
// when the removal failed.
std::optional<Error> RemovePartial(const std::string& dir, std::optional<Error> cause);
Error RemovePartial(const std::string& dir, const Error& cause);

}  // namespace velloran
