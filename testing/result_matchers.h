// GoogleMock matchers for Status and Result<T> whose failure message reads
// the error's text, so that a failed step says why it failed:
//   ASSERT_THAT(dir.MakeFolder("a"), IsOk());
//   EXPECT_THAT(ReadAll(*file), HasValue("obsah"));
//   EXPECT_THAT(dir.Exists("a"), HasValue(true));
#pragma once

#include <gmock/gmock.h>

#include <type_traits>

#include "base/error.h"

namespace velloran::testing_support {

// A Status or Result<T> that holds no error.
MATCHER(IsOk, negation ? "holds an error" : "holds no error") {
  if (arg) return true;
  *result_listener << "whose error is \"" << arg.error().text() << "\"";
  return false;
}

// A Result<T> that holds a value matched by `matcher` (a value or a
// matcher); HasValue() takes any value.
MATCHER_P(HasValue, matcher,
          std::string(negation ? "holds no value that " : "holds a value that ") +
              ::testing::DescribeMatcher<typename std::remove_cvref_t<arg_type>::value_type>(matcher)) {
  if (!arg) {
    *result_listener << "whose error is \"" << arg.error().text() << "\"";
    return false;
  }
  return ::testing::ExplainMatchResult(matcher, *arg, result_listener);
}

inline auto HasValue() { return HasValue(::testing::_); }

}  // namespace velloran::testing_support
