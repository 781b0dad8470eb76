// Lexical path pieces: a name joined to a folder, the folder that holds a
// path and a path's last component. Nothing here touches the file system or
// cleans a path; a caller that needs a clean path cleans it first. A "/"
// that ends a path is ignored by ParentPath and BaseName alike, so that the
// two always split the path at the same component.
#pragma once

#include <string>
#include <string_view>

namespace velloran {

// `folder` + "/" + `name`, without doubling a "/" that ends `folder`; an
// empty `name` gives `folder` itself.
std::string JoinPath(std::string_view folder, std::string_view name);

// The folder that holds `path`: the text before its last "/", "." for a bare
// name and "/" for a name directly below the root (and for "/" itself);
// "a/b" for "a/b/c" and "a/b/c/".
std::string ParentPath(std::string_view path);

// The last component of `path`, trailing "/" ignored: "c" for "a/b/c" and
// "a/b/c/", the whole text when it has no "/", "" for "/".
std::string_view BaseName(std::string_view path);

// The folder part of a relative path, "" for a name at the top: the form
// in which archive members and confined paths name their parent.
std::string_view RelativeParent(std::string_view rel);

}  // namespace velloran
