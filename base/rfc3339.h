// Timestamps in RFC 3339 form: the strict parser used wherever a stored
// time is read ("2026-03-01T14:05:09Z", "2026-03-01T15:05:09.25+01:00") and
// the UTC form with whole seconds that the program itself writes.
//
// Written by hand because the C++ library's chrono parsing accepts far
// more than the grammar (missing fields, any width, any text after the
// value) and the C library's strptime ignores offsets and fractions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velloran {

struct Rfc3339Time {
  int64_t unixSeconds = 0;    // the instant, whole seconds since the epoch (UTC)
  int32_t nanoseconds = 0;    // fraction of the second, truncated to nanoseconds
  int32_t offsetSeconds = 0;  // the written offset east of UTC (0 for "Z")
};

// Parses exactly date-time of RFC 3339: "YYYY-MM-DD", "T" (or "t"),
// "hh:mm:ss", an optional "." with at least one digit, then "Z" (or "z") or
// "+hh:mm" / "-hh:mm". Dates must exist (leap years included); hours are
// 00-23, minutes 00-59, seconds 00-60 (a leap second counts as the next
// minute's first second), offset hours 00-23. Nothing else is accepted:
// no spaces, no missing fields, nothing after the value.
std::optional<Rfc3339Time> ParseRfc3339(std::string_view text);

// "YYYY-MM-DDThh:mm:ssZ" of an instant, in UTC with whole seconds.
std::string FormatRfc3339Utc(int64_t unixSeconds);

}  // namespace velloran
