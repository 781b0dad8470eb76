// printf-style formatting of operator texts with the verbs the program's
// messages use: %s text, %d decimal integer, %q quoted value, %v plain
// value, %w wrapped error (its text, and it becomes the cause), %f, %x and
// %%, with the usual flags, width and precision ("%09d", "%.1f").
//
// Quote() writes a value in double quotes with backslash escapes for the
// quote, the backslash and every non-printable character; printable
// non-ASCII letters stay as they are and invalid UTF-8 bytes become \xNN.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/error.h"

namespace velloran {

std::string Quote(std::string_view s);

class FormatArg {
 public:
  FormatArg(std::string_view s) : v_(s) {}
  FormatArg(const std::string& s) : v_(std::string_view(s)) {}
  FormatArg(const char* s) : v_(std::string_view(s)) {}
  template <std::signed_integral T>
  FormatArg(T n) : v_(static_cast<int64_t>(n)) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  FormatArg(T n) : v_(static_cast<uint64_t>(n)) {}
  FormatArg(bool b) : v_(std::string_view(b ? "true" : "false")) {}
  FormatArg(double d) : v_(d) {}
  FormatArg(const Error& e) : v_(&e) {}

  using Value = std::variant<std::string_view, int64_t, uint64_t, double, const Error*>;
  const Value& value() const { return v_; }

 private:
  Value v_;
};

namespace detail {
std::string FormatImpl(std::string_view fmt, std::initializer_list<FormatArg> args,
                       std::vector<Error>* wrapped);
}

template <class... Args>
std::string Sprintf(std::string_view fmt, const Args&... args) {
  return detail::FormatImpl(fmt, {FormatArg(args)...}, nullptr);
}

// An error whose text is the formatted message; every argument given to %w
// is kept as a wrapped cause.
template <class... Args>
Error Errorf(std::string_view fmt, const Args&... args) {
  std::vector<Error> wrapped;
  std::string text = detail::FormatImpl(fmt, {FormatArg(args)...}, &wrapped);
  return Error::Wrapping(std::move(text), std::move(wrapped));
}

}  // namespace velloran
