// The three text formatters the screens share: a size in hundredths of a
// decimal gigabyte, a size in the largest fitting decimal unit with the exact
// byte count, and an RFC 3339 time shown as a local day and time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velloran {

// Rounds up to whole hundredths of a gigabyte (10,000,000 bytes) and prints
// "%d,%02d GB": 1,234,567,890 bytes give "1,24 GB". A negative size is
// printed as the rounded-up magnitude with a minus sign.
std::string DecimalVolume(int64_t bytes);

// "%d B" below 1,000; otherwise "%.2f %s (%d bajtov)" in kB, MB, GB or TB,
// never beyond TB: 1,500 gives "1.50 kB (1500 bajtov)".
std::string FormatBytes(int64_t bytes);

// "DD.MM.YYYY HH:MM" in the local time zone for an RFC 3339 time; any other
// text is returned unchanged.
std::string DisplayDate(std::string_view text);

}  // namespace velloran
