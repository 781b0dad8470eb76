// The error value every operation returns instead of throwing.
//
// An Error is an immutable, cheaply copied node that carries the operator's
// sentence (already complete, including the texts of any wrapped causes), an
// optional typed detail, and the errors it wraps: one cause for a wrap with
// %w, several siblings for a join. Identity is the node itself: a sentinel
// such as dialogCanceled() is one node created once, and IsError() finds it
// however deeply it is wrapped or joined. Typed details (a file-path error,
// an unfinished job, a check outcome) are found the same way with AsError<T>.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velloran {

// Base of the typed payloads that callers look for through wraps.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  // A plain error with the given text.
  explicit Error(std::string text);

  // An error with a typed detail; `text` is its full operator text.
  Error(std::string text, std::shared_ptr<const ErrorDetail> detail,
        std::vector<Error> causes = {});

  // An error whose text is `text` and that wraps `causes` (the text must
  // already contain whatever of the causes the operator should read).
  static Error Wrapping(std::string text, std::vector<Error> causes);

  const std::string& text() const { return node_->text; }
  const std::vector<Error>& causes() const { return node_->causes; }
  const ErrorDetail* detail() const { return node_->detail.get(); }

  // True when both refer to the very same error node (identity, not text).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const ErrorDetail> detail;
    std::vector<Error> causes;
  };
  std::shared_ptr<const Node> node_;
};

// The value of an operation or its error. A std::expected that may not be
// dropped: every caller handles the result or says why it may be ignored.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& other) : std::expected<T, Error>(other) {}
  Result(std::expected<T, Error>&& other) : std::expected<T, Error>(std::move(other)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text) { return Fail(Error(std::move(text))); }
inline Status Ok() { return {}; }

// True when `err` is `target` or wraps or joins it at any depth.
bool IsError(const Error& err, const Error& target);

// The first detail of type T found in `err` or anything it wraps.
template <class T>
const T* AsError(const Error& err) {
  if (auto* d = dynamic_cast<const T*>(err.detail())) return d;
  for (const Error& cause : err.causes()) {
    if (auto* d = AsError<T>(cause)) return d;
  }
  return nullptr;
}

// Several simultaneous failures as one error whose text lists theirs, one
// per line, in the given order. Empty optionals are skipped; when nothing is
// left the result is empty.
std::optional<Error> JoinErrors(std::vector<std::optional<Error>> errs);
Error JoinErrors(std::vector<Error> errs);

// The status of the first failure among `errs`, joined.
inline Status JoinStatus(std::vector<std::optional<Error>> errs) {
  auto joined = JoinErrors(std::move(errs));
  if (joined) return Fail(*joined);
  return Ok();
}

inline std::optional<Error> ErrorOf(const Status& s) {
  if (s) return std::nullopt;
  return s.error();
}
template <class T>
std::optional<Error> ErrorOf(const Result<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

// Shared conditions recognised by identity.
const Error& DialogCanceled();      // "dialog canceled"
const Error& ExtraButtonPressed();  // "extra button pressed"
const Error& OperationCanceled();   // "context canceled"

// A failure of a file-system operation on one path, with Go-like text
// "open /a/b: no such file or directory".
class PathError : public ErrorDetail {
 public:
  PathError(std::string op, std::string path, int errnum)
      : op(std::move(op)), path(std::move(path)), errnum(errnum) {}
  std::string op;
  std::string path;
  int errnum;
};

// The system's text for an errno value, starting with a lower-case letter
// ("no such file or directory").
std::string ErrnoText(int errnum);
Error MakePathError(std::string op, std::string path, int errnum);
// A PathError for the current value of errno.
Error PathErrorFromErrno(std::string op, std::string path);

}  // namespace velloran

// Evaluates a Result expression; on failure returns its error from the
// enclosing function, otherwise yields the value.
#define VL_TRY(expr)                                               \
  ({                                                               \
    auto&& vl_try_result_ = (expr);                                \
    if (!vl_try_result_) return ::velloran::Fail(std::move(vl_try_result_).error()); \
    std::move(vl_try_result_).value();                             \
  })
