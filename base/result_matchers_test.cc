// The Status and Result matchers: what they accept, and that a failure
// reads the error's text.
#include "testing/result_matchers.h"

#include <gtest/gtest.h>

#include <string>

namespace velloran {
namespace {

using testing_support::HasValue;
using testing_support::IsOk;
using ::testing::HasSubstr;
using ::testing::Not;

// The explanation a matcher gives for `value`, or "matched".
template <class M, class T>
std::string Explain(const M& matcher, const T& value) {
  ::testing::StringMatchResultListener listener;
  if (::testing::ExplainMatchResult(matcher, value, &listener)) return "matched";
  return listener.str();
}

TEST(ResultMatchers, AcceptValuesAndNameTheErrorOtherwise) {
  const Status ok = Ok();
  const Status failed = Fail("open /a: no such file or directory");
  const Result<int> five = 5;
  const Result<int> missing = Fail(MakePathError("open", "/b", 2));

  EXPECT_THAT(ok, IsOk());
  EXPECT_THAT(five, IsOk());
  EXPECT_THAT(five, HasValue(5));
  EXPECT_THAT(five, HasValue());
  EXPECT_THAT(five, HasValue(::testing::Gt(4)));
  EXPECT_THAT(failed, Not(IsOk()));
  EXPECT_THAT(five, Not(HasValue(6)));
  EXPECT_THAT(missing, Not(HasValue()));

  EXPECT_EQ(Explain(IsOk(), failed), "whose error is \"open /a: no such file or directory\"");
  EXPECT_THAT(Explain(HasValue(5), missing), HasSubstr(missing.error().text()));
  EXPECT_EQ(::testing::DescribeMatcher<Result<int>>(HasValue(5)), "holds a value that is equal to 5");
  EXPECT_EQ(::testing::DescribeMatcher<Status>(IsOk(), true), "holds an error");
}

}  // namespace
}  // namespace velloran
