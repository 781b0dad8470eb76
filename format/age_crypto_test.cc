// The cryptographic primitives against published test vectors, so that
// both backends (OpenSSL on Linux, libgcrypt in the Windows build, where
// this program also runs) are held to the same answers: SHA-256 (FIPS
// 180-2), HMAC-SHA-256 (RFC 4231), HKDF-SHA-256 (RFC 5869), scrypt (RFC
// 7914, and age's own key derivation at the work factor 18 the writer
// uses), ChaCha20-Poly1305 (the RFC 8439 key, nonce and message, sealed
// without additional data) and the random source.
#include "format/age_crypto.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "format/ids.h"
#include "format/sha256_stream.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

// Compares each primitive with fixed expected answers, written as hex and checked through
// HexLower, and probes the refusals that callers depend on. The hash, MAC and key derivation tests
// run tables or single vectors, while the cipher test seals a message, opens it again and then
// alters the sealed bytes and the nonce. Random bytes have no expected value, so that test looks
// for repeats instead. The tests share only the two helpers for building byte vectors and can run
// in any order.
std::vector<uint8_t> Unhex(std::string_view hex) {
  std::vector<uint8_t> out;
  // Stops before a lone last digit, so an odd-length string loses it silently.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// `to` is exclusive, and the bounds are ints so that Range(0xb0, 0x100) can end with byte 0xff.
std::vector<uint8_t> Range(int from, int to) {
  std::vector<uint8_t> out;
  for (int b = from; b < to; ++b) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(CryptoPrimitives, Sha256StreamOverPiecesAndRestarts) {
  Sha256Stream sha;
  // Finishing without any update must give the digest of empty input.
  EXPECT_EQ(sha.Finish(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // The 56 characters go in as eight pieces of 7, none aligned to the 64-byte block. At 56 bytes
  // the padding no longer fits the first block, so a second one is needed.
  for (size_t i = 0; i < text.size(); i += 7) sha.Update(AsBytes(std::string_view(text).substr(i, 7)));
  EXPECT_EQ(sha.Finish(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // Finish starts the stream anew.
  sha.Update(AsBytes("abc"));
  EXPECT_EQ(sha.Finish(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A million bytes are exactly 15,625 blocks, so the padding takes a block of its own.
  const std::string million(1'000'000, 'a');
  sha.Update(AsBytes(million));
  EXPECT_EQ(sha.Finish(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(CryptoPrimitives, HmacSha256) {
  struct Case {
    std::vector<uint8_t> key;
    std::string data;
    std::string mac;
  };
  // The keys are 20, 4 and 131 bytes long. The last exceeds the 64-byte block, so HMAC has to hash
  // it before use.
  const std::vector<Case> cases = {
      {std::vector<uint8_t>(20, 0x0b), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::vector<uint8_t>(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const Case& c : cases) {
    auto mac = HmacSha256(c.key, AsBytes(c.data));
    ASSERT_THAT(mac, IsOk());
    EXPECT_EQ(HexLower(*mac), c.mac) << c.data;
  }
}

TEST(CryptoPrimitives, HkdfSha256) {
  struct Case {
    std::vector<uint8_t> ikm, salt, info;
    std::string okm;
  };
  // The outputs are 42, 82 and 42 bytes, none a multiple of 32, so the last HMAC block is cut
  // short each time. The third case has neither salt nor info.
  const std::vector<Case> cases = {
      {std::vector<uint8_t>(22, 0x0b), Range(0, 13), Range(0xf0, 0xfa),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {Range(0, 0x50), Range(0x60, 0xb0), Range(0xb0, 0x100),
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f"
       "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {std::vector<uint8_t>(22, 0x0b), {}, {},
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    const std::string info(c.info.begin(), c.info.end());
    // Two hex digits stand for one byte, so 84 digits ask for 42 bytes.
    auto okm = AgeHkdf(c.ikm, c.salt, info, c.okm.size() / 2);
    ASSERT_THAT(okm, IsOk());
    EXPECT_EQ(HexLower(okm->span()), c.okm);
  }
}

TEST(CryptoPrimitives, Scrypt) {
  // N is 2^14 = 16384 with one lane.
  auto rfc = ScryptKey(AsBytes("pleaseletmein"), AsBytes("SodiumChloride"), 14, 1, 64);
  ASSERT_THAT(rfc, IsOk());
  EXPECT_EQ(HexLower(rfc->span()),
            "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2d5432955613f0fcf62d49705242a9af9e61e85dc0d"
            "651e40dfcf017b45575887");
  // N is only 1024 here, but p = 16 covers the parallel lanes, which the age derivation with p = 1
  // never exercises.
  auto parallel = ScryptKey(AsBytes("password"), AsBytes("NaCl"), 10, 16, 64);
  ASSERT_THAT(parallel, IsOk());
  EXPECT_EQ(HexLower(parallel->span()),
            "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830dac727afb94a"
            "83ee6d8360cbdfa2cc0640");
  // The key that wraps a file key at the writer's work factor: the label
  // goes in front of the salt.
  auto age = AgeScryptKey(AsBytes("heslo: žltý kôň"), Range(0, 16), kAgeDefaultWorkFactor);
  ASSERT_THAT(age, IsOk());
  EXPECT_EQ(HexLower(age->span()), "0e843b9e1f06d98b9feeb6913819d9ede0b550ac77dd14951fa59794a2e3f494");
  // logN = 0 would mean N = 1, while scrypt requires N above 1, so the call must fail.
  EXPECT_FALSE(ScryptKey(AsBytes("x"), AsBytes("y"), 0, 1, 32));
}

TEST(CryptoPrimitives, ChaCha20Poly1305SealsAndRefusesAnyChange) {
  const std::vector<uint8_t> key = Range(0x80, 0xa0);
  const auto nonceBytes = Unhex("070000004041424344454647");
  std::array<uint8_t, kAeadNonceSize> nonce{};
  std::copy(nonceBytes.begin(), nonceBytes.end(), nonce.begin());
  const std::string plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.";
  auto aead = ChaCha20Poly1305::Create(key);
  ASSERT_THAT(aead, IsOk());
  // If Seal overwrote the vector instead, the erase below would drop a ciphertext byte and the
  // comparison would fail.
  std::vector<uint8_t> sealed = {0xee};  // sealing appends
  ASSERT_TRUE((*aead)->Seal(nonce, AsBytes(plain), sealed));
  sealed.erase(sealed.begin());
  EXPECT_EQ(HexLower(sealed),
            "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e"
            "060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576"
            "d26586cec64b61166a23a4681fd59456aea1d29f82477216");
  std::vector<uint8_t> empty;
  // An empty message still yields the 16-byte tag.
  ASSERT_TRUE((*aead)->Seal(nonce, {}, empty));
  EXPECT_EQ(HexLower(empty), "a0784d7a4716f3feb4f64e7f4b39bf04");

  // Open writes through a raw pointer and cannot grow the buffer, so it is sized beforehand.
  std::string opened(plain.size(), '\0');
  auto ok = (*aead)->Open(nonce, sealed, reinterpret_cast<uint8_t*>(opened.data()));
  ASSERT_THAT(ok, IsOk());
  EXPECT_TRUE(*ok);
  EXPECT_EQ(opened, plain);
  // The first and last ciphertext bytes and the first and last tag bytes: 0, 113, 114 and 129 for
  // this 114-byte message.
  for (size_t at : {size_t{0}, plain.size() - 1, plain.size(), sealed.size() - 1}) {
    std::vector<uint8_t> changed = sealed;
    changed[at] ^= 1;
    auto refused = (*aead)->Open(nonce, changed, reinterpret_cast<uint8_t*>(opened.data()));
    // A failed tag is a successful call that returns false, so the result and its value are
    // checked separately.
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused) << "byte " << at;
  }
  std::array<uint8_t, kAeadNonceSize> other = nonce;
  // The sealed bytes are intact here; only the last nonce byte differs.
  other[11] ^= 1;
  EXPECT_FALSE((*aead)->Open(other, sealed, reinterpret_cast<uint8_t*>(opened.data())).value());
  // The key must be 32 bytes, so 16 are refused.
  EXPECT_FALSE(ChaCha20Poly1305::Create(Range(0, 16)));
}

TEST(CryptoPrimitives, RandomBytesAndComparison) {
  std::set<std::string> seen;
  for (int i = 0; i < 32; ++i) {
    std::array<uint8_t, 16> bytes{};
    ASSERT_TRUE(AgeRandomBytes(bytes));
    seen.insert(HexLower(bytes));
  }
  // The set drops duplicates, so 32 entries mean that all draws differed. A chance repeat among
  // 128-bit values is negligible.
  EXPECT_EQ(seen.size(), 32u);
  // `b` differs from `a` only in its last byte, and `c` is a prefix of `a`, so both a late
  // difference and unequal lengths are covered.
  const std::vector<uint8_t> a = {1, 2, 3}, b = {1, 2, 4}, c = {1, 2};
  EXPECT_TRUE(ConstantTimeEqual(a, a));
  EXPECT_FALSE(ConstantTimeEqual(a, b));
  EXPECT_FALSE(ConstantTimeEqual(a, c));
  // With parentheses instead of braces this would declare a function.
  SecretBytes secret{ConstByteSpan(a)};
  SecureWipe(secret.span());
  // Wiping zeroes the bytes in place and keeps the size, so they can still be read back.
  EXPECT_EQ(std::vector<uint8_t>(secret.data(), secret.data() + secret.size()), std::vector<uint8_t>(3, 0));
}

}  // namespace
}  // namespace velloran
