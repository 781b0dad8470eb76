// UTF-8 decoding and table look-ups over the generated Unicode tables.
#include "base/unicode.h"

#include <algorithm>
#include <cstdint>

namespace velloran::unicode {
namespace {
// Both ends belong to the range, as the comparison in IsPrint shows.
struct CodeRange {
  char32_t lo, hi;
};
struct CodePair {
  char32_t from, to;
};
#include "unicode_tables.inc"

// Binary search, so the table must be sorted ascending by `from`. A character without an entry
// maps to itself.
char32_t LookupPair(const CodePair* begin, const CodePair* end, char32_t c) {
  auto it = std::lower_bound(begin, end, c, [](const CodePair& p, char32_t v) { return p.from < v; });
  if (it != end && it->from == c) return it->to;
  return c;
}
}  // namespace

// The lead byte gives the length, the first payload bits and the smallest value allowed for that
// length. E2 82 AC starts with 0x2, grows to 0x82 and ends as 0x20AC.
DecodedRune DecodeRune(std::string_view s, size_t pos) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const DecodedRune bad{kReplacement, 1, false};
  // Size 0 occurs only at or past the end; a loop that advances by `size` must therefore check the
  // position itself.
  if (pos >= s.size()) return {kReplacement, 0, false};
  uint8_t b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  size_t n;
  char32_t c;
  char32_t min;
  // C0 and C1 are left out because they could only begin overlong forms; above F4 the values would
  // pass U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return bad;
  }
  // A sequence cut off by the end of the text consumes one byte, like other invalid input, so
  // decoding resumes at the next byte.
  if (pos + n > s.size()) return bad;
  for (size_t i = 1; i < n; ++i) {
    uint8_t b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return bad;
    c = (c << 6) | (b & 0x3F);
  }
  // E0 80 AF passes the byte checks but gives 0x2F, below the three-byte minimum 0x800, and is
  // refused here.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return bad;
  return {c, n, true};
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = DecodeRune(s, i);
    if (!r.valid) return false;
    i += r.size;
  }
  return true;
}

void AppendRune(std::string& out, char32_t c) {
  // Surrogates and values beyond Unicode become kReplacement, so the bytes appended are valid
  // UTF-8.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // U+1F600 splits into 0, 1F, 18 and 0, giving F0 9F 98 80.
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

size_t Utf16Length(std::string_view s) {
  size_t units = 0;
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = DecodeRune(s, i);
    // Characters from U+10000 up need a surrogate pair in UTF-16.
    units += (r.valid && r.rune >= 0x10000) ? 2 : 1;
    i += r.size;
  }
  return units;
}

bool IsPrint(char32_t c) {
  if (c == U' ') return true;
  auto end = std::end(kPrintRanges);
  // Finds the first range that starts after `c`; only the range just before it can contain `c`,
  // provided the table is sorted and free of overlaps.
  auto it = std::upper_bound(std::begin(kPrintRanges), end, c,
                             [](char32_t v, const CodeRange& r) { return v < r.lo; });
  if (it == std::begin(kPrintRanges)) return false;
  --it;
  return c >= it->lo && c <= it->hi;
}

char32_t SimpleUpper(char32_t c) { return LookupPair(std::begin(kUpperPairs), std::end(kUpperPairs), c); }

char32_t FoldKey(char32_t c) { return LookupPair(std::begin(kFoldKeyPairs), std::end(kFoldKeyPairs), c); }

}  // namespace velloran::unicode
