// Tests of the age header codec: the strict base64, the limits of header
// reading and where reading stops. The header grammar itself is exercised by
// the community vectors in age_testkit_test.cc.
#include "format/age_header.h"

#include <gtest/gtest.h>

#include "testing/io_testing.h"
#include "format/age_errors.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;
using testing_support::StringReader;

TEST(AgeBase64, DecodesOnlyCanonicalUnpaddedText) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg", "f"},
      {"Zm8", "fo"},
      {"Zm9v", "foo"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zg==", std::nullopt},    // padding
      {"Zh", std::nullopt},      // non-zero trailing bits
      {"Zm9", std::nullopt},     // non-zero trailing bits
      {"Zm9vY", std::nullopt},   // a lone sixth of a group
      {"Zm-v", std::nullopt},    // URL alphabet
      {"Zm9v\n", std::nullopt},  // line break
      {" Zg", std::nullopt},     // space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = AgeBase64Decode(c.text);
    ASSERT_EQ(got.has_value(), c.bytes.has_value());
    if (got) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes);
    }
  }
}

TEST(AgeBase64, EncodingRoundTripsForEveryTailLength) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 70; ++i) {
    SCOPED_TRACE(i);
    std::string text = AgeBase64Encode(data);
    EXPECT_EQ(text.find('='), std::string::npos);
    auto back = AgeBase64Decode(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, data);
    data.push_back(static_cast<uint8_t>(i * 37 + 11));
  }
}

TEST(AgeHeaderCodec, BodyOfWholeLinesEndsWithAnEmptyLine) {
  // 48 bytes are exactly one 64-column line, so an empty final line must
  // follow; reading it back gives the same stanza and stops at the payload.
  AgeStanza s{"test", {"a", "b"}, std::vector<uint8_t>(48, 0xab)};
  std::array<uint8_t, kAgeMacSize> mac{};
  mac[0] = 1;
  std::string header = EncodeAgeHeader({&s, 1}, mac);
  EXPECT_NE(header.find("-> test a b\n" + AgeBase64Encode(s.body) + "\n\n---"), std::string::npos);

  StringReader src(header + "PAYLOAD");
  auto parsed = ReadAgeHeader(src);
  ASSERT_THAT(parsed, IsOk());
  ASSERT_EQ(parsed->stanzas.size(), 1u);
  EXPECT_EQ(parsed->stanzas[0].type, "test");
  EXPECT_EQ(parsed->stanzas[0].args, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(parsed->stanzas[0].body, s.body);
  EXPECT_EQ(parsed->mac, mac);
  EXPECT_EQ(src.Rest(), "PAYLOAD");
}

TEST(AgeHeaderCodec, RefusesOversizedAndTruncatedHeaders) {
  std::string full(64, 'A');
  std::string huge = "age-encryption.org/v1\n-> x\n";
  while (huge.size() <= kAgeMaxHeaderBytes) huge += full + "\n";
  const std::string cases[] = {
      huge,
      "",
      "age-encryption.org/v1",
      "age-encryption.org/v1\n-> x\n",
      "age-encryption.org/v1\n-> x\nAA\n--- ",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    StringReader src(text);
    auto parsed = ReadAgeHeader(src);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_TRUE(IsError(parsed.error(), AgeHeaderInvalid())) << parsed.error().text();
  }
}

TEST(AgeHeaderCodec, ReadFailuresPassThroughUnchanged) {
  static const Error broken("input/output error");
  class FailingReader : public Reader {
   public:
    Result<size_t> Read(ByteSpan buf) override {
      if (left_ == 0) return Fail(broken);
      buf[0] = 'a';
      --left_;
      return 1;
    }

   private:
    int left_ = 5;
  } src;
  auto parsed = ReadAgeHeader(src);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_TRUE(parsed.error().SameAs(broken));
}

}  // namespace
}  // namespace velloran
