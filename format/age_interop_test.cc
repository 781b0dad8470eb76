// Interoperability with Debian's `age` tool, the program that restores a
// package by hand: what we encrypt it decrypts, and what it encrypts with a
// passphrase we decrypt. `age` reads passphrases only from a terminal, so it
// runs on a pseudo-terminal and the test types at its prompts.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/io_testing.h"
#include "format/age_errors.h"
#include "format/age_stream.h"
#include "testing/pty_testing.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;
using testing_support::StringReader;
using testing_support::StringWriter;

namespace fs = std::filesystem;

constexpr char kPass[] = "heslo s medzerou a diakritikou: čšž";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

using testing_support::PtyRun;
using testing_support::RunOnPty;

class AgeInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("command -v age >/dev/null"), 0) << "the age tool is required (Debian package age)";
    std::string tmpl = (fs::temp_directory_path() / "age-interop-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(AgeInterop, AgeToolDecryptsWhatWeEncrypt) {
  // Empty, one full last chunk, and several chunks with a short last one.
  for (size_t size : {size_t{0}, size_t{65536}, size_t{200000}}) {
    SCOPED_TRACE(size);
    std::string plain = Pattern(size);
    StringWriter out;
    auto w = AgeEncryptWriter::Create(out, kPass);
    ASSERT_THAT(w, IsOk());
    ASSERT_TRUE((*w)->Write(AsBytes(plain)).has_value());
    ASSERT_TRUE((*w)->Close().has_value());
    fs::path enc = dir_ / "ours.age", dec = dir_ / "ours.out";
    fs::remove(dec);
    WriteFile(enc, out.out);

    PtyRun run = RunOnPty({"age", "-d", "-o", dec.string(), enc.string()}, {kPass});
    ASSERT_EQ(run.exitCode, 0) << run.terminal;
    EXPECT_EQ(ReadFile(dec), plain);
  }
}

TEST_F(AgeInterop, AgeToolRefusesOurFileWithAnotherPassphrase) {
  StringWriter out;
  auto w = AgeEncryptWriter::Create(out, kPass);
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE((*w)->Close().has_value());
  fs::path enc = dir_ / "ours.age";
  WriteFile(enc, out.out);
  PtyRun run = RunOnPty({"age", "-d", "-o", (dir_ / "x").string(), enc.string()}, {"wrong"});
  EXPECT_NE(run.exitCode, 0) << run.terminal;
}

TEST_F(AgeInterop, WeDecryptWhatAgeToolEncrypts) {
  std::string plain = Pattern(3 * 65536);
  fs::path in = dir_ / "plain", enc = dir_ / "theirs.age";
  WriteFile(in, plain);
  // It asks for the passphrase and then for its confirmation.
  PtyRun run = RunOnPty({"age", "-p", "-o", enc.string(), in.string()}, {kPass, kPass});
  ASSERT_EQ(run.exitCode, 0) << run.terminal;
  std::string file = ReadFile(enc);

  StringReader src(file);
  auto r = AgeDecryptReader::OpenWithPassphrase(src, kPass);
  ASSERT_THAT(r, IsOk());
  std::string got;
  uint8_t buf[8192];
  for (;;) {
    auto n = (*r)->Read(buf);
    ASSERT_THAT(n, IsOk());
    if (*n == 0) break;
    got.append(reinterpret_cast<char*>(buf), *n);
  }
  EXPECT_EQ(got, plain);

  StringReader again(file);
  auto wrong = AgeDecryptReader::OpenWithPassphrase(again, "heslo");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(IsError(wrong.error(), WrongPassword())) << wrong.error().text();
}

}  // namespace
}  // namespace velloran
