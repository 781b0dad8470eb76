/*
 * Checks the table look-ups and the UTF-8 decoder on edge cases: characters sharing a fold key,
 * characters without an upper-case mapping, and malformed sequences.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>

namespace velloran::unicode {
namespace {

TEST(Unicode, FoldKeysFollowCaseOrbits) {
  EXPECT_EQ(FoldKey(U'a'), U'A');
  EXPECT_EQ(FoldKey(U'A'), U'A');
  EXPECT_EQ(FoldKey(U'k'), U'K');
  EXPECT_EQ(FoldKey(0x212A), U'K');  // Kelvin sign
  EXPECT_EQ(FoldKey(0x017F), U'S');  // long s
  EXPECT_EQ(FoldKey(U'č'), U'Č');
  EXPECT_EQ(FoldKey(U'1'), U'1');
  // SimpleUpper leaves ß alone, yet its fold key must match that of the capital U+1E9E.
  EXPECT_EQ(FoldKey(U'ß'), FoldKey(0x1E9E));
}

TEST(Unicode, SimpleUpper) {
  EXPECT_EQ(SimpleUpper(U'ľ'), U'Ľ');
  EXPECT_EQ(SimpleUpper(U'ß'), U'ß');
  EXPECT_EQ(SimpleUpper(0xB9), 0xB9u);
}

TEST(Unicode, Utf8Validity) {
  EXPECT_TRUE(ValidUtf8("Žltý"));
  EXPECT_FALSE(ValidUtf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(ValidUtf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(ValidUtf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  // One unit for the letter and two for the character above U+FFFF.
  EXPECT_EQ(Utf16Length("a\xf0\x9f\x98\x80"), 3u);
}

}  // namespace
}  // namespace velloran::unicode
