// Tests of streaming age encryption and decryption: round trips and the
// exact file size across chunk boundaries, the distinct failures of a wrong
// passphrase, a refused work factor, a damaged payload and a failing source,
// and the release of authentic chunks before damage.
#include "format/age_stream.h"

#include <gtest/gtest.h>

#include "testing/io_testing.h"
#include "format/age_errors.h"
#include "format/age_header.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;
using testing_support::StringReader;
using testing_support::StringWriter;

constexpr int kFastWorkFactor = 10;  // two digits, like the default 18
constexpr char kPass[] = "correct horse battery staple";

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Encrypts `plain`, handing it to the writer in pieces of `piece` bytes.
std::string Encrypt(const std::string& plain, int workFactor = kFastWorkFactor, size_t piece = 10007) {
  StringWriter out;
  auto w = AgeEncryptWriter::Create(out, kPass, workFactor);
  EXPECT_THAT(w, IsOk());
  if (!w) return "";
  for (size_t pos = 0; pos < plain.size(); pos += piece) {
    EXPECT_TRUE((*w)->Write(AsBytes(std::string_view(plain).substr(pos, piece))).has_value());
  }
  EXPECT_TRUE((*w)->Close().has_value());
  return out.out;
}

struct Decrypted {
  std::string plain;
  std::optional<Error> failure;
};

// Opens and reads to the end or the first failure.
Decrypted Decrypt(const std::string& file, std::string_view pass = kPass,
                  int maxWorkFactor = kAgeMaxWorkFactor) {
  StringReader src(file);
  Decrypted d;
  auto r = AgeDecryptReader::OpenWithPassphrase(src, pass, maxWorkFactor);
  if (!r) {
    d.failure = r.error();
    return d;
  }
  uint8_t buf[4096];
  for (;;) {
    auto n = (*r)->Read(buf);
    if (!n) {
      d.failure = n.error();
      // The failure stays: a later read must not pretend the data ended.
      auto again = (*r)->Read(buf);
      EXPECT_FALSE(again.has_value());
      return d;
    }
    if (*n == 0) return d;
    d.plain.append(reinterpret_cast<char*>(buf), *n);
  }
}

TEST(AgeStream, RoundTripsWithExactSizeAcrossChunkBoundaries) {
  const size_t sizes[] = {0, 1, 65535, 65536, 65537, 2 * 65536, 3 * 65536 + 5};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string plain = Pattern(size);
    std::string file = Encrypt(plain);
    // A payload of whole chunks ends with a full last chunk, never with an
    // empty one; only the empty payload has a single empty chunk.
    EXPECT_EQ(file.size(), AgeEncryptedSize(size));
    Decrypted d = Decrypt(file);
    ASSERT_FALSE(d.failure) << d.failure->text();
    EXPECT_EQ(d.plain, plain);
  }
}

TEST(AgeStream, DefaultWorkFactorGivesTheDocumentedHeaderAndSize) {
  for (size_t size : {size_t{0}, size_t{65536}}) {
    SCOPED_TRACE(size);
    StringWriter out;
    auto w = AgeEncryptWriter::Create(out, kPass);
    ASSERT_THAT(w, IsOk());
    ASSERT_TRUE((*w)->Write(AsBytes(Pattern(size))).has_value());
    ASSERT_TRUE((*w)->Close().has_value());

    StringReader src(out.out);
    auto header = ReadAgeHeader(src);
    ASSERT_TRUE(header.has_value());
    ASSERT_EQ(header->stanzas.size(), 1u);
    EXPECT_EQ(header->stanzas[0].type, "scrypt");
    EXPECT_EQ(header->stanzas[0].args[1], "18");
    EXPECT_EQ(EncodeAgeHeader(header->stanzas, header->mac).size(), 150u);
    EXPECT_EQ(out.out.size(), size + 166 + 16);
    EXPECT_EQ(out.out.size(), AgeEncryptedSize(size));
  }
  // Beyond the single chunk the formula counts one tag per started chunk.
  EXPECT_EQ(AgeEncryptedSize(65537), 65537u + 166 + 32);
  EXPECT_EQ(AgeEncryptedSize(4000000000), 4000000000u + 166 + 16 * 61036);
}

TEST(AgeStream, WrongPassphraseIsItsOwnFailureAndNeverShown) {
  std::string file = Encrypt("secret data");
  Decrypted d = Decrypt(file, "not the passphrase");
  ASSERT_TRUE(d.failure.has_value());
  EXPECT_TRUE(IsError(*d.failure, WrongPassword()));
  EXPECT_FALSE(IsError(*d.failure, AgeHeaderInvalid()));
  EXPECT_FALSE(IsError(*d.failure, AgePayloadDamaged()));
  EXPECT_EQ(d.failure->text().find("not the passphrase"), std::string::npos);
  EXPECT_EQ(Decrypt(file).plain, "secret data");
}

TEST(AgeStream, WorkFactorAboveTheIdentitysLimitIsRefused) {
  std::string file = Encrypt("x", 11);
  Decrypted refused = Decrypt(file, kPass, 10);
  ASSERT_TRUE(refused.failure.has_value());
  EXPECT_TRUE(IsError(*refused.failure, AgeHeaderInvalid())) << refused.failure->text();
  EXPECT_FALSE(Decrypt(file, kPass, 11).failure.has_value());
}

TEST(AgeStream, WriterRefusesWhatTheReaderWouldRefuse) {
  StringWriter out;
  EXPECT_FALSE(AgeEncryptWriter::Create(out, "", kFastWorkFactor).has_value());
  EXPECT_FALSE(AgeEncryptWriter::Create(out, kPass, kAgeMaxWorkFactor + 1).has_value());
  EXPECT_FALSE(AgeEncryptWriter::Create(out, kPass, 0).has_value());
  EXPECT_TRUE(out.out.empty());
}

TEST(AgeStream, DamageReleasesTheAuthenticChunksBeforeIt) {
  const std::string plain = Pattern(2 * 65536 + 100);
  const std::string file = Encrypt(plain);
  const size_t payloadStart = file.size() - (plain.size() + 3 * 16);
  const size_t thirdChunk = payloadStart + 2 * (65536 + 16);
  struct Case {
    const char* name;
    std::string file;
    std::string released;
  };
  std::string flipped = file;
  flipped[thirdChunk + 5] ^= 1;
  std::string flippedFirst = file;
  flippedFirst[payloadStart + 5] ^= 1;
  const std::string twoChunks = plain.substr(0, 2 * 65536);
  // A full last chunk authenticates on its own, so what follows it is
  // found only after it was released.
  const std::string whole = Pattern(65536);
  const Case cases[] = {
      {"byte changed in the last chunk", flipped, twoChunks},
      {"byte changed in the first chunk", flippedFirst, ""},
      {"last byte cut off", file.substr(0, file.size() - 1), twoChunks},
      {"last chunk missing", file.substr(0, thirdChunk), twoChunks},
      {"data after a short last chunk", file + "x", twoChunks},
      {"data after a full last chunk", Encrypt(whole) + "x", whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decrypted d = Decrypt(c.file);
    ASSERT_TRUE(d.failure.has_value());
    EXPECT_TRUE(IsError(*d.failure, AgePayloadDamaged())) << d.failure->text();
    EXPECT_EQ(d.plain.size(), c.released.size());
    EXPECT_TRUE(d.plain == c.released);
  }
}

TEST(AgeStream, ChangedHeaderIsNotTakenForAWrongPassphrase) {
  std::string file = Encrypt("data");
  // The salt starts right after "-> scrypt " on the second line.
  std::string badSalt = file;
  size_t salt = badSalt.find("-> scrypt ") + 10;
  badSalt[salt] = badSalt[salt] == 'A' ? 'B' : 'A';
  Decrypted d = Decrypt(badSalt);
  ASSERT_TRUE(d.failure.has_value());
  // Another salt gives another key: indistinguishable from a wrong
  // passphrase, which is how the format defines it.
  EXPECT_TRUE(IsError(*d.failure, WrongPassword()));

  std::string badMac = file;
  size_t mac = badMac.find("--- ") + 4;
  badMac[mac] = badMac[mac] == 'A' ? 'B' : 'A';
  d = Decrypt(badMac);
  ASSERT_TRUE(d.failure.has_value());
  EXPECT_TRUE(IsError(*d.failure, AgeHeaderMacMismatch()));
  EXPECT_FALSE(IsError(*d.failure, WrongPassword()));
}

TEST(AgeStream, SourceReadFailureIsNotReportedAsDamage) {
  static const Error broken("input/output error");
  class FailAfter : public Reader {
   public:
    FailAfter(std::string data, size_t limit) : data_(std::move(data)), limit_(limit) {}
    Result<size_t> Read(ByteSpan buf) override {
      if (pos_ >= limit_) return Fail(broken);
      size_t n = std::min({buf.size(), data_.size() - pos_, limit_ - pos_});
      std::copy_n(data_.data() + pos_, n, buf.data());
      pos_ += n;
      return n;
    }

   private:
    std::string data_;
    size_t limit_;
    size_t pos_ = 0;
  };
  std::string file = Encrypt(Pattern(100000));
  FailAfter src(file, file.size() - 10);
  auto r = AgeDecryptReader::OpenWithPassphrase(src, kPass);
  ASSERT_TRUE(r.has_value());
  uint8_t buf[65536];
  auto first = ReadFull(**r, buf);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, sizeof buf);
  auto n = (*r)->Read(buf);
  ASSERT_FALSE(n.has_value());
  EXPECT_TRUE(n.error().SameAs(broken));
}

TEST(AgeStream, WriterFailureIsSticky) {
  static const Error full("no space left on device");
  class LimitedWriter : public Writer {
   public:
    Status Write(ConstByteSpan data) override {
      if (written_ + data.size() > 1000) return Fail(full);
      written_ += data.size();
      return Ok();
    }

   private:
    size_t written_ = 0;
  } dst;
  auto w = AgeEncryptWriter::Create(dst, kPass, kFastWorkFactor);
  ASSERT_TRUE(w.has_value());
  std::string plain = Pattern(3 * 65536);
  auto s = (*w)->Write(AsBytes(plain));
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().SameAs(full));
  auto closed = (*w)->Close();
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().SameAs(full));
}

}  // namespace
}  // namespace velloran
