// The strict RFC 3339 parser and the UTC form written by the program.
#include "base/rfc3339.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velloran {
namespace {

// Checks the parser against a table of valid texts and a list of refused ones, then sends instants
// through the formatter and back. The expected numbers are written out in the first table, so
// parser and formatter cannot merely agree with each other on a wrong value.
TEST(ParseRfc3339, ReadsTheInstantOfEveryValidForm) {
  struct Case {
    std::string text;
    int64_t unix;
    int32_t nanos;
    int32_t offset;
  };
  // Four rows share the instant 1772373909 with whole seconds or half a second and differ in
  // offset or letter case; 08:35:09-05:30 is 14:05:09 UTC because -19800 is subtracted. The row
  // with ten fraction digits shows the last one dropped, not rounded.
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", 0, 0, 0},
      {"2026-03-01T14:05:09Z", 1772373909, 0, 0},
      {"2026-03-01T15:05:09+01:00", 1772373909, 0, 3600},
      {"2026-03-01T08:35:09-05:30", 1772373909, 0, -19800},
      {"2026-03-01t14:05:09.5z", 1772373909, 500000000, 0},
      {"2026-03-01T14:05:09.1234567891Z", 1772373909, 123456789, 0},
      {"2024-02-29T00:00:00-00:00", 1709164800, 0, 0},
      {"1969-12-31T23:59:59Z", -1, 0, 0},
      {"2016-12-31T23:59:60Z", 1483228800, 0, 0},  // a leap second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = ParseRfc3339(c.text);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->unixSeconds, c.unix);
    EXPECT_EQ(t->nanoseconds, c.nanos);
    EXPECT_EQ(t->offsetSeconds, c.offset);
  }
}

TEST(ParseRfc3339, RefusesEverythingOutsideTheGrammar) {
  // Most entries break a single rule, such as a point without digits or an offset without its
  // colon. The last begins with a full-width digit, whose bytes are not ASCII digits.
  for (const char* text : {
           "", "2026-03-01", "2026-03-01T14:05:09", "2026-03-01 14:05:09Z", "2026-3-01T14:05:09Z",
           "2026-03-01T14:05Z", "2026-03-01T14:05:09.Z", "2026-03-01T14:05:09+0100", "2026-03-01T14:05:09+01",
           "2026-03-01T14:05:09Z ", " 2026-03-01T14:05:09Z", "2026-02-29T00:00:00Z", "2026-13-01T00:00:00Z",
           "2026-00-01T00:00:00Z", "2026-04-31T00:00:00Z", "2026-03-01T24:00:00Z", "2026-03-01T23:60:00Z",
           "2026-03-01T23:59:61Z", "2026-03-01T14:05:09+24:00", "2026-03-01T14:05:09+01:60", "+026-03-01T14:05:09Z",
           "2026-03-01T14:05:09UTC", "2026-03-01T14:05:09ZZ", "２026-03-01T14:05:09Z"}) {
    EXPECT_FALSE(ParseRfc3339(text)) << text;
  }
}

TEST(FormatRfc3339Utc, WritesWholeSecondsWithZAndRoundTrips) {
  // 951782400 is 2000-02-29, a leap day in a century year, and 253402300799 is the last second of
  // year 9999, beyond which the year no longer fits the parser's four digits.
  for (int64_t t : {int64_t{0}, int64_t{1772373909}, int64_t{-1}, int64_t{951782400}, int64_t{253402300799}}) {
    std::string text = FormatRfc3339Utc(t);
    auto back = ParseRfc3339(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->unixSeconds, t);
  }
  EXPECT_EQ(FormatRfc3339Utc(1772373909), "2026-03-01T14:05:09Z");
  EXPECT_EQ(FormatRfc3339Utc(-1), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace velloran
