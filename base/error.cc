// Error nodes, identity search, joining and the shared sentinels.
#include "base/error.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace velloran {

Error::Error(std::string text)
    : node_(std::make_shared<const Node>(Node{std::move(text), nullptr, {}})) {}

Error::Error(std::string text, std::shared_ptr<const ErrorDetail> detail, std::vector<Error> causes)
    : node_(std::make_shared<const Node>(Node{std::move(text), std::move(detail), std::move(causes)})) {}

Error Error::Wrapping(std::string text, std::vector<Error> causes) {
  return Error(std::move(text), nullptr, std::move(causes));
}

// Searches depth first, comparing nodes and not texts: two errors built separately from "context
// canceled" do not match, while a copy of one does, because copies share the node.
bool IsError(const Error& err, const Error& target) {
  if (err.SameAs(target)) return true;
  for (const Error& cause : err.causes()) {
    if (IsError(cause, target)) return true;
  }
  return false;
}

Error JoinErrors(std::vector<Error> errs) {
  // The text is put together before errs is moved into the new node. Errors "a" and "b" give
  // "a\nb". A single error also gets a new node around it, so SameAs() no longer matches the
  // original, but IsError() still finds it.
  std::string text;
  for (size_t i = 0; i < errs.size(); ++i) {
    if (i) text += '\n';
    text += errs[i].text();
  }
  return Error::Wrapping(std::move(text), std::move(errs));
}

std::optional<Error> JoinErrors(std::vector<std::optional<Error>> errs) {
  std::vector<Error> present;
  for (auto& e : errs) {
    if (e) present.push_back(std::move(*e));
  }
  if (present.empty()) return std::nullopt;
  return JoinErrors(std::move(present));
}

const Error& DialogCanceled() {
  // The static is built once, on the first call, even when threads race for it. Returning the same
  // node each time is what lets IsError() recognise the condition.
  static const Error e("dialog canceled");
  return e;
}

const Error& ExtraButtonPressed() {
  static const Error e("extra button pressed");
  return e;
}

const Error& OperationCanceled() {
  static const Error e("context canceled");
  return e;
}

#ifdef __GLIBC__
std::string ErrnoText(int errnum) {
  char buf[256];
  // The description is null for an unknown number; the fallback then uses the pointer strerror_r
  // returns, since the GNU variant need not write into buf.
  std::string text = strerrordesc_np(errnum) ? strerrordesc_np(errnum) : "";
  if (text.empty()) {
    text = std::string(strerror_r(errnum, buf, sizeof buf));
  }
  // The cast matters because tolower is undefined for negative char values.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}
#else
// Without the GNU C library (the Windows build), the errno values the
// program's file access reports get the texts the Linux program shows, so
// that a message reads the same on both systems.
std::string ErrnoText(int errnum) {
  switch (errnum) {
    case ENOENT: return "no such file or directory";
    case EEXIST: return "file exists";
    case EACCES: return "permission denied";
    case ENOSPC: return "no space left on device";
    case EIO: return "input/output error";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case EINVAL: return "invalid argument";
    case EXDEV: return "invalid cross-device link";
    case ENAMETOOLONG: return "file name too long";
    case ENOTEMPTY: return "directory not empty";
    case EBUSY: return "device or resource busy";
    case ELOOP: return "too many levels of symbolic links";
    case EBADF: return "bad file descriptor";
    case EROFS: return "read-only file system";
    case ENOMEM: return "cannot allocate memory";
    default: {
      std::string text = std::strerror(errnum);
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
      return text;
    }
  }
}
#endif

Error MakePathError(std::string op, std::string path, int errnum) {
  // Built first, because the next statement moves op and path away.
  std::string text = op + " " + path + ": " + ErrnoText(errnum);
  return Error(std::move(text), std::make_shared<PathError>(std::move(op), std::move(path), errnum));
}

Error PathErrorFromErrno(std::string op, std::string path) {
  // errno is read only here, so call this straight after the failed system call, before anything
  // else can overwrite it.
  return MakePathError(std::move(op), std::move(path), errno);
}

}  // namespace velloran
