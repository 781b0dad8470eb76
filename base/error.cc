// Error nodes, identity search, joining and the shared sentinels.
#include "base/error.h"

#include <cctype>
#include <cstring>

namespace velloran {

Error::Error(std::string text)
    : node_(std::make_shared<const Node>(Node{std::move(text), nullptr, {}})) {}

Error::Error(std::string text, std::shared_ptr<const ErrorDetail> detail, std::vector<Error> causes)
    : node_(std::make_shared<const Node>(Node{std::move(text), std::move(detail), std::move(causes)})) {}

Error Error::Wrapping(std::string text, std::vector<Error> causes) {
  return Error(std::move(text), nullptr, std::move(causes));
}

bool IsError(const Error& err, const Error& target) {
  if (err.SameAs(target)) return true;
  for (const Error& cause : err.causes()) {
    if (IsError(cause, target)) return true;
  }
  return false;
}

Error JoinErrors(std::vector<Error> errs) {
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

std::string ErrnoText(int errnum) {
  char buf[256];
  std::string text = strerrordesc_np(errnum) ? strerrordesc_np(errnum) : "";
  if (text.empty()) {
    text = std::string(strerror_r(errnum, buf, sizeof buf));
  }
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error MakePathError(std::string op, std::string path, int errnum) {
  std::string text = op + " " + path + ": " + ErrnoText(errnum);
  return Error(std::move(text), std::make_shared<PathError>(std::move(op), std::move(path), errnum));
}

Error PathErrorFromErrno(std::string op, std::string path) {
  return MakePathError(std::move(op), std::move(path), errno);
}

}  // namespace velloran
