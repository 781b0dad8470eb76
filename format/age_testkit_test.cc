// Conformance of the age decryption against the community test vectors in
// testdata/age-testkit of the repository (C2SP CCTV, age/testdata).
//
// Every vector runs, except by these rules:
// - armored vectors ("armored: yes"): this program neither reads nor writes
//   the ASCII armor;
// - vectors with a hybrid post-quantum identity (AGE-SECRET-KEY-PQ-...) and
//   vectors named "x25519_*": they test those recipient types themselves
//   (their key agreement and stanza checks), which this program does not have.
// The other vectors with an X25519 identity test the header grammar, the
// header MAC and the STREAM payload; they run with an identity that takes
// the vector's "file key" in place of the X25519 key agreement. Vectors with
// a passphrase run with the real passphrase identity.
//
// In addition, every unarmored vector whose header is expected to parse is
// re-encoded and must give back its header byte for byte.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/io_testing.h"
#include "format/age_errors.h"
#include "format/age_header.h"
#include "format/age_stream.h"
#include "format/ids.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;
using testing_support::StringReader;

namespace fs = std::filesystem;

struct Vector {
  std::string name;
  std::multimap<std::string, std::string> keys;
  std::string file;

  std::string Get(const std::string& key) const {
    auto it = keys.find(key);
    return it == keys.end() ? "" : it->second;
  }
};

fs::path TestkitDir() {
  // Tests run in their source folder, one below the repository's root.
  const char* source = std::getenv("VELLORAN_SOURCE_DIR");
  return fs::path(source ? source : "..") / "testdata" / "age-testkit";
}

std::string Inflate(const std::string& in) {
  z_stream zs{};
  EXPECT_EQ(inflateInit(&zs), Z_OK);
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

Vector LoadVector(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string all = ss.str();
  Vector v;
  v.name = path.filename().string();
  size_t pos = 0;
  for (;;) {
    size_t eol = all.find('\n', pos);
    if (eol == std::string::npos) break;
    std::string line = all.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.empty()) break;
    size_t colon = line.find(": ");
    if (colon != std::string::npos) v.keys.emplace(line.substr(0, colon), line.substr(colon + 2));
  }
  v.file = all.substr(pos);
  if (v.Get("compressed") == "zlib") v.file = Inflate(v.file);
  return v;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}


// Stands in for an X25519 identity: yields the vector's file key for an
// X25519 stanza, so that everything after the key agreement is tested.
class FileKeyIdentity : public AgeIdentity {
 public:
  explicit FileKeyIdentity(std::vector<uint8_t> key) : key_(std::move(key)) {}
  Result<SecretBytes> Unwrap(std::span<const AgeStanza> stanzas) const override {
    for (const AgeStanza& s : stanzas) {
      if (s.type == "X25519") return SecretBytes(key_);
    }
    return Fail(AgeNoMatch());
  }

 private:
  std::vector<uint8_t> key_;
};

bool Skipped(const Vector& v) {
  if (v.Get("armored") == "yes") return true;
  if (v.name.starts_with("x25519_")) return true;
  auto ids = v.keys.equal_range("identity");
  for (auto it = ids.first; it != ids.second; ++it) {
    if (it->second.starts_with("AGE-SECRET-KEY-PQ-")) return true;
  }
  return false;
}

std::vector<std::string> VectorNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(TestkitDir(), ec)) {
    std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name != "README.md" && name != "LICENSE") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class AgeVector : public ::testing::TestWithParam<std::string> {};

TEST_P(AgeVector, GivesItsExpectedResult) {
  Vector v = LoadVector(TestkitDir() / GetParam());
  if (Skipped(v)) GTEST_SKIP() << "armored, hybrid or X25519 recipient vector";
  std::string expect = v.Get("expect");
  std::unique_ptr<AgeIdentity> identity;
  if (std::string pass = v.Get("passphrase"); !pass.empty()) {
    identity = std::make_unique<ScryptIdentity>(pass);
  } else {
    identity = std::make_unique<FileKeyIdentity>(FromHex(v.Get("file key")));
  }
  StringReader src(v.file);
  auto opened = AgeDecryptReader::Open(src, *identity);
  if (expect == "header failure" || expect == "no match" || expect == "HMAC failure") {
    ASSERT_FALSE(opened.has_value()) << "expected " << expect;
    const Error& err = opened.error();
    if (expect == "header failure") {
      EXPECT_TRUE(IsError(err, AgeHeaderInvalid())) << err.text();
    } else if (expect == "no match") {
      EXPECT_TRUE(IsError(err, WrongPassword()) || IsError(err, AgeNoMatch())) << err.text();
    } else {
      EXPECT_TRUE(IsError(err, AgeHeaderMacMismatch())) << err.text();
    }
    return;
  }
  ASSERT_THAT(opened, IsOk());
  std::string plain;
  std::optional<Error> failure;
  uint8_t buf[10000];
  for (;;) {
    auto n = (*opened)->Read(buf);
    if (!n) {
      failure = n.error();
      break;
    }
    if (*n == 0) break;
    plain.append(reinterpret_cast<char*>(buf), *n);
  }
  if (expect == "success") {
    EXPECT_FALSE(failure) << failure->text();
  } else {
    ASSERT_EQ(expect, "payload failure");
    ASSERT_TRUE(failure.has_value()) << "decrypted to the end";
    EXPECT_TRUE(IsError(*failure, AgePayloadDamaged())) << failure->text();
  }
  // Whatever was released before a failure must be exactly the authentic
  // chunks before the damage.
  EXPECT_EQ(ShaBytes(plain), v.Get("payload"));
}

INSTANTIATE_TEST_SUITE_P(Testkit, AgeVector, ::testing::ValuesIn(VectorNames()),
                         [](const auto& info) { return info.param; });

TEST(AgeTestkit, VectorsArePresent) {
  // Guards against a moved folder silently running nothing.
  EXPECT_FALSE(VectorNames().empty()) << TestkitDir();
}

TEST(AgeTestkit, ParsedHeadersReencodeByteForByte) {
  for (const std::string& name : VectorNames()) {
    Vector v = LoadVector(TestkitDir() / name);
    if (v.Get("armored") == "yes" || v.Get("expect") == "header failure") continue;
    SCOPED_TRACE(v.name);
    StringReader src(v.file);
    auto header = ReadAgeHeader(src);
    ASSERT_THAT(header, IsOk());
    std::string original = v.file.substr(0, src.pos());
    EXPECT_EQ(EncodeAgeHeader(header->stanzas, header->mac), original);
    EXPECT_EQ(EncodeAgeHeaderForMac(header->stanzas), header->macInput);
  }
}

}  // namespace
}  // namespace velloran
