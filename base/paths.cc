// Lexical path pieces; see paths.h.
#include "base/paths.h"

namespace velloran {
namespace {

// `path` without the "/" that end it; the root stays "/".
std::string_view TrimTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string JoinPath(std::string_view folder, std::string_view name) {
  if (name.empty()) return std::string(folder);
  std::string out(folder);
  // An empty `folder` also gets the "/", so "" and "y" give the absolute "/y", not "y".
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string ParentPath(std::string_view path) {
  path = TrimTrailingSlashes(path);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Cutting at 0 would leave an empty string; "//" also lands here, trimmed to "/" first.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string_view BaseName(std::string_view path) {
  path = TrimTrailingSlashes(path);
  const size_t slash = path.rfind('/');
  // For "/" this is substr(1) of a one-character view, which is valid and empty. The result points
  // into the caller's text, which must outlive it.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view RelativeParent(std::string_view rel) {
  // Nothing is trimmed here, so "a/b/" gives "a/b" where ParentPath gives "a".
  const size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

}  // namespace velloran
