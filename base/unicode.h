// UTF-8 decoding and the few Unicode properties the program needs:
// printability (for quoting values in messages), the simple upper-case
// mapping and the case-folding key under which two names collide on a
// case-insensitive file system. The tables are generated at build time from
// the Unicode Character Database (Debian's unicode-data package), never
// typed by hand.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velloran::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

struct DecodedRune {
  char32_t rune;  // kReplacement for an invalid byte
  size_t size;    // bytes consumed, at least 1 for non-empty input
  bool valid;
};

// Decodes the character starting at `pos`; an invalid sequence yields
// kReplacement with size 1 and valid false (overlong forms, surrogates and
// values above U+10FFFF are invalid).
DecodedRune DecodeRune(std::string_view s, size_t pos);
bool ValidUtf8(std::string_view s);
void AppendRune(std::string& out, char32_t rune);
// Number of UTF-16 code units of valid UTF-8 text (invalid bytes count 1).
size_t Utf16Length(std::string_view s);

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t c);
// Unicode simple upper-case mapping (one character to one).
char32_t SimpleUpper(char32_t c);
// Upper-case form of the smallest code point of c's simple case-folding
// orbit: equal keys mean the characters differ only in letter case.
char32_t FoldKey(char32_t c);

}  // namespace velloran::unicode
