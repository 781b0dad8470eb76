// Size and date formatters shared by the screens.
#include "base/text_format.h"

#include <time.h>

#include <optional>

#include "base/format.h"
#include "base/rfc3339.h"

namespace velloran {

namespace {

constexpr int64_t kHundredthGigabyte = 10'000'000;

}  // namespace

std::string DecimalVolume(int64_t bytes) {
  // The magnitude is kept unsigned so that INT64_MIN has one too.
  uint64_t magnitude = bytes < 0 ? 0 - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
  // Any remainder adds one unit: 1,234,567,890 bytes are 123 whole units and a rest, so 124,
  // printed as "1,24".
  uint64_t units = magnitude / kHundredthGigabyte + (magnitude % kHundredthGigabyte != 0 ? 1 : 0);
  return Sprintf("%s%d,%02d GB", bytes < 0 ? "-" : "", units / 100, units % 100);
}

std::string FormatBytes(int64_t bytes) {
  // Negative sizes also end here and print as plain bytes, whatever their magnitude.
  if (bytes < 1000) return Sprintf("%d B", bytes);
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000.0;
  size_t unit = 0;
  // The bound on `unit` stops at the last entry, so 10^15 bytes stay "1000.00 TB".
  while (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  return Sprintf("%.2f %s (%d bajtov)", value, kUnits[unit], bytes);
}

std::string DisplayDate(std::string_view text) {
  std::optional<Rfc3339Time> parsed = ParseRfc3339(text);
  if (!parsed) return std::string(text);
  time_t t = static_cast<time_t>(parsed->unixSeconds);
  struct tm local {};
#ifdef _WIN32
  if (localtime_s(&local, &t) != 0) return std::string(text);
#else
  // A time whose year does not fit struct tm cannot be converted and leaves the text as it came.
  if (localtime_r(&t, &local) == nullptr) return std::string(text);
#endif
  // tm_mon counts from 0 and tm_year from 1900; the year is widened first so that the addition
  // cannot overflow int. Seconds are dropped, not rounded.
  return Sprintf("%02d.%02d.%04d %02d:%02d", local.tm_mday, local.tm_mon + 1,
                 int64_t{local.tm_year} + 1900, local.tm_hour, local.tm_min);
}

}  // namespace velloran
