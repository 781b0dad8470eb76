// Strict RFC 3339 parsing and the UTC form the program writes.
#include "base/rfc3339.h"

#include <chrono>
#include <cstdio>

namespace velloran {
namespace {

// Reads timestamps by fixed positions and writes the UTC form. Digits and At check the length
// before touching a character, so a short text yields false and not a read past its end. Date and
// time occupy positions 0 to 18; from 19 on a cursor steps over the optional fraction and the
// offset, and must land exactly on the end of the text.
bool Digits(std::string_view s, size_t pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

bool At(std::string_view s, size_t pos, char c) { return pos < s.size() && s[pos] == c; }

}  // namespace

std::optional<Rfc3339Time> ParseRfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (!Digits(s, 0, 4, year) || !At(s, 4, '-') || !Digits(s, 5, 2, month) || !At(s, 7, '-') ||
      !Digits(s, 8, 2, day)) {
    return std::nullopt;
  }
  if (!(At(s, 10, 'T') || At(s, 10, 't'))) return std::nullopt;
  if (!Digits(s, 11, 2, hour) || !At(s, 13, ':') || !Digits(s, 14, 2, minute) || !At(s, 16, ':') ||
      !Digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  // Digits yields no negative numbers, so only upper limits are tested here; date.ok() refuses
  // month 0 or 13 and 29 February of a common year.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;

  size_t pos = 19;
  int64_t nanos = 0;
  if (At(s, pos, '.')) {
    ++pos;
    size_t start = pos;
    // The weight of the next fraction digit: ".25" adds 2 * 100'000'000 and 5 * 10'000'000, giving
    // 250'000'000. After nine digits it is 0, so further digits are consumed without effect.
    int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }

  int offset = 0;
  if (At(s, pos, 'Z') || At(s, pos, 'z')) {
    ++pos;
  } else if (At(s, pos, '+') || At(s, pos, '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || !At(s, pos + 3, ':') || !Digits(s, pos + 4, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  const int64_t days = sys_days(date).time_since_epoch().count();
  Rfc3339Time t;
  // Local time runs ahead of UTC by the offset, hence the subtraction: 15:05:09+01:00 is 14:05:09
  // UTC. Second 60 carries into the next minute by itself.
  t.unixSeconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  t.nanoseconds = static_cast<int32_t>(nanos);
  t.offsetSeconds = offset;
  return t;
}

std::string FormatRfc3339Utc(int64_t unixSeconds) {
  using namespace std::chrono;
  int64_t days = unixSeconds / 86400;
  int64_t rest = unixSeconds % 86400;
  // Division truncates toward zero, so -1 gives day 0 and rest -1; this turns them into day -1 and
  // 86399, which is 23:59:59 on 1969-12-31.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const year_month_day date{sys_days{std::chrono::days{days}}};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return buf;
}

}  // namespace velloran
