// Identifier, digest and option-text formats.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "format/ids.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

// Pins down the identifier, digest and option-text formats with tables of accepted and refused
// texts that include the edges: one digit too few or too many, an upper-case or non-hexadecimal
// digit, 200 against 201 bytes. Known hash values and a batch of random identifiers check the
// functions that make such texts.
TEST(Ids, DigestAndIdentifierFormats) {
  const std::string digest(64, 'a');
  const std::string id = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string text;
    bool digest;
    bool id;
  };
  const Case cases[] = {
      {digest, true, false},
      {std::string(64, 'A'), false, false},
      {std::string(63, 'a'), false, false},
      {std::string(65, 'a'), false, false},
      {std::string(63, 'a') + "g", false, false},
      {id, false, true},
      {"0123456789ABCDEF0123456789abcdef", false, false},
      {id.substr(1), false, false},
      {id + "0", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ValidDigest(c.text), c.digest);
    EXPECT_EQ(ValidID(c.text), c.id);
  }
}

TEST(Ids, RandomIdentifiersAreValidAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = RandomID();
    ASSERT_THAT(id, IsOk());
    EXPECT_TRUE(ValidID(*id)) << *id;
    seen.insert(*id);
  }
  // The set drops duplicates, so its size reaches 64 only if all identifiers differ.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Ids, ShaBytesGivesTheDigestText) {
  EXPECT_EQ(ShaBytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ShaBytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ShaBytes(std::string("a\0b", 3)), ShaBytes(std::string("a\0b", 3)));
  // Fails if hashing stopped at the NUL, since then both sides would hash only "a"; the length 3
  // keeps the NUL and the b in the string.
  EXPECT_NE(ShaBytes(std::string("a\0b", 3)), ShaBytes("a"));
}

TEST(Ids, OptionTexts) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The limit counts bytes: 199 x and one two-byte letter are 200 characters but too long.
  const Case cases[] = {
      {"", true},
      {std::string(200, 'x'), true},
      {std::string(201, 'x'), false},
      {std::string(199, 'x') + "\xc5\xbe", false},   // 201 bytes
      {std::string(198, 'x') + "\xc5\xbe", true},    // 200 bytes
      {"a\tb", true},
      {"a\nb", false},
      {"a\rb", false},
      {std::string("a\0b", 3), false},
      {"zl\xc3\xbd", true},
      {"bad\xff", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextOption(c.text), c.ok);
  }
}

}  // namespace
}  // namespace velloran
