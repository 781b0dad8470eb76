// Tests of the size and date formatters.
#include "base/text_format.h"

#include <time.h>

#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

namespace velloran {
namespace {

// The cases sit on both sides of a unit boundary: 10,000,000 bytes are exactly one hundredth, one
// byte more makes two. The two int64_t limits differ by one in magnitude, and both round up to
// 922,337,203,686 hundredths, so they print the same digits.
TEST(DecimalVolume, RoundsUpToHundredthsOfGigabyte) {
  struct Case {
    int64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0,00 GB"},
      {1, "0,01 GB"},
      {10'000'000, "0,01 GB"},
      {10'000'001, "0,02 GB"},
      {999'999'999, "1,00 GB"},
      {1'234'567'890, "1,24 GB"},
      {25'025'314'816, "25,03 GB"},
      {-1, "-0,01 GB"},
      {std::numeric_limits<int64_t>::max(), "9223372036,86 GB"},
      {std::numeric_limits<int64_t>::min(), "-9223372036,86 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecimalVolume(c.bytes), c.want) << c.bytes;
}

// Covers the step from plain bytes to kB at 1,000 and the end of the unit list, where the value
// grows past 1,000 instead of changing unit.
TEST(FormatBytes, PicksLargestUnitUpToTerabytes) {
  struct Case {
    int64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.00 kB (1000 bajtov)"},
      {1500, "1.50 kB (1500 bajtov)"},
      {4'700'000'000, "4.70 GB (4700000000 bajtov)"},
      {1'000'000'000'000, "1.00 TB (1000000000000 bajtov)"},
      {1'000'000'000'000'000, "1000.00 TB (1000000000000000 bajtov)"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatBytes(c.bytes), c.want) << c.bytes;
}

// Pins the process-wide TZ variable for one test and puts the previous state back afterwards, so
// that results do not depend on the machine's zone.
class DisplayDateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (old) saved_ = old;
    // Tells an unset TZ from an empty one, which mean different things to the C library.
    hadTz_ = old != nullptr;
    // Central European time written as a rule, so that no zone database is needed.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // localtime_r need not look at TZ itself, so the change is applied explicitly, here and again
    // after the restore.
    tzset();
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::string saved_;
  bool hadTz_ = false;
};

// An offset is first taken back to UTC: 08:07 at -05:00 is 13:07 UTC, shown as 14:07 in winter.
TEST_F(DisplayDateTest, ConvertsToLocalTime) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"2026-03-05T13:07:00Z", "05.03.2026 14:07"},        // winter time, +1
      {"2026-07-01T22:30:59Z", "02.07.2026 00:30"},        // summer time crosses midnight
      {"2026-03-05T14:07:00+01:00", "05.03.2026 14:07"},   // offset taken into account
      {"2026-03-05T08:07:00.123-05:00", "05.03.2026 14:07"},
      {"2024-02-29t12:00:00z", "29.02.2024 13:00"},        // lower-case separators, leap day
      {"2025-12-31T23:59:59Z", "01.01.2026 00:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayDate(c.in), c.want) << c.in;
}

// Near misses of RFC 3339 and impossible dates must come back byte for byte, neither corrected nor
// partly parsed.
TEST_F(DisplayDateTest, ReturnsOtherTextsUnchanged) {
  const char* cases[] = {
      "",
      "neznámy čas",
      "2026-03-05",
      "2026-03-05 13:07:00Z",     // space instead of T
      "2026-03-05T13:07:00",      // no zone
      "2026-03-05T13:07Z",        // no seconds
      "2026-02-29T10:00:00Z",     // not a leap year
      "2026-13-01T10:00:00Z",
      "2026-04-31T10:00:00Z",
      "2026-03-05T24:00:00Z",
      "2026-03-05T13:60:00Z",
      "2026-03-05T13:07:00+0100",
      "2026-03-05T13:07:00.Z",
      "2026-03-05T13:07:00Zx",
      "+2026-03-05T13:07:00Z",
  };
  for (const char* c : cases) EXPECT_EQ(DisplayDate(c), c) << c;
}

}  // namespace
}  // namespace velloran
