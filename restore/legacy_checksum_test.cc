// The SHA-256 side file of an older archive, made by sha256sum and then
// altered the ways operators and damaged media alter it.
#include "restore/legacy_checksum.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include <gtest/gtest.h>

#include "restore/legacy_testing.h"

namespace velloran {
namespace {

using namespace testing_support;

// Runs VerifyExternalChecksum on a real archive file with side files written by sha256sum, by hand
// or through a sed or tr filter. The fixture creates the archive but no side file; a test makes
// one in the form it needs and then calls Verify, which opens the archive and, after a match, also
// checks that it is back at its start. Refusals are told apart by their exact message, which shows
// the stage that rejected the input.
constexpr char kFormatMessage[] = "Chybný záznam .sha256: očakávam jeden SHA-256, dve medzery a názov archívu";
constexpr char kNotRegular[] = "Chybný vonkajší súčet: .sha256 musí byť bežný súbor";

// Repeatable bytes without a stored sample. The product alone would repeat every 256 bytes; the
// second term shifts the pattern by one every 4093, so byte 0 is 0 but byte 4096 is 1. Pattern(4)
// is 0, 239, 222, 205.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7919 + i / 4093) & 0xff);
  return s;
}

class SideFile : public ::testing::Test {
 protected:
  void SetUp() override {
    archive_ = dir_ / "Archív 2019.tar.age";
    side_ = archive_ + ".sha256";
    WriteFile(archive_, Pattern(2'500'000));
    WriteFile(dir_ / "other.tar.age", "something else");
  }

  Result<bool> Verify(const Context& ctx = Context::Background(), std::vector<ProgressEvent>* events = nullptr) {
    // Opened anew for each call, so the offset left by one case cannot affect the next.
    int fd = ::open(archive_.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    File file(fd, archive_);
    ProgressFunc progress;
    if (events) progress = [events](const ProgressEvent& e) { events->push_back(e); };
    Result<bool> r = VerifyExternalChecksum(ctx, file, archive_, progress);
    if (r && *r) {
      // A match leaves the archive at its start for the decryption.
      uint8_t first[4];
      EXPECT_EQ(file.Read(first).value_or(0), 4u);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(first), 4), Pattern(4));
    }
    return r;
  }

  // sha256sum's line for the archive, run in its folder so that it names
  // the archive by its last component.
  void Sha256sum(const std::string& flags, const std::string& name, const std::string& filter = "cat") {
    // The filter sits between sha256sum and the redirect, so it can alter the line before it is
    // stored. The redirect truncates, which lets a loop replace the side file without deleting it.
    Shell("cd '" + dir_.path() + "' && sha256sum " + flags + " '" + name + "' | " + filter + " > '" + side_ + "'");
  }

  TempDir dir_;
  std::string archive_;
  std::string side_;
};

TEST_F(SideFile, AcceptedForms) {
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  std::vector<Case> cases = {
      {"sha256sum with LF", [&] { Sha256sum("", "Archív 2019.tar.age"); }},
      {"CRLF ending", [&] { Sha256sum("", "Archív 2019.tar.age", "sed 's/$/\\r/'"); }},
      {"upper-case digits",
       [&] {
         Sha256sum("", "Archív 2019.tar.age", "sed 's/^[0-9a-f]*/\\U&/'");
         // Proves that the filter did change the digits; otherwise this case would only repeat the
         // first one.
         EXPECT_NE(ReadFile(side_).substr(0, 64).find_first_of("ABCDEF"), std::string::npos);
       }},
      {"no final line feed", [&] { Sha256sum("", "Archív 2019.tar.age", "tr -d '\\n'"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    Result<bool> r = Verify();
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_TRUE(*r);
  }
}

TEST_F(SideFile, AbsentSideFileIsNoCheck) {
  Result<bool> r = Verify();
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // Absence is a success holding false, distinct from both a match and an error.
  EXPECT_FALSE(*r);
}

TEST_F(SideFile, RefusedForms) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string message;
  };
  // Has the right length and valid digits, so it passes the parsing and is refused only by the
  // comparison with the computed hash.
  std::string digit64(64, 'a');
  // The cases fail at different steps. With two line feeds, one is trimmed and the other stays
  // behind the name; 63 times 'a' and a 'g' has the right layout but a bad digit; 4100 extra
  // spaces exceed the size cap before the text is parsed.
  std::vector<Case> cases = {
      {"binary marker", [&] { Sha256sum("-b", "Archív 2019.tar.age"); }, kFormatMessage},
      {"names another file", [&] { Sha256sum("", "other.tar.age"); }, kFormatMessage},
      {"second line",
       [&] { Shell("cd '" + dir_.path() + "' && sha256sum 'Archív 2019.tar.age' other.tar.age > '" + side_ + "'"); },
       kFormatMessage},
      {"one space", [&] { Sha256sum("", "Archív 2019.tar.age", "sed 's/  / /'"); }, kFormatMessage},
      {"two line feeds", [&] { Sha256sum("", "Archív 2019.tar.age", "sed 's/$/\\n/'"); }, kFormatMessage},
      {"CR inside", [&] { Sha256sum("", "Archív 2019.tar.age", "sed 's/$/\\r\\r/'"); }, kFormatMessage},
      {"empty", [&] { WriteFile(side_, ""); }, kFormatMessage},
      {"not hexadecimal",
       [&] { WriteFile(side_, std::string(63, 'a') + "g  Archív 2019.tar.age\n"); },
       "Chybný záznam .sha256: neplatný SHA-256"},
      {"another digest",
       [&] { WriteFile(side_, digit64 + "  Archív 2019.tar.age\n"); },
       "Vonkajší SHA-256 nesúhlasí. Archív je poškodený alebo súbor .sha256 patrí inému archívu"},
      {"over 4096 bytes",
       [&] { Sha256sum("", "Archív 2019.tar.age", "sed 's/$/" + std::string(4100, ' ') + "/'"); },
       "Chybný vonkajší súčet: neplatný súbor .sha256"},
      {"symbolic link to a correct file",
       [&] {
         Shell("cd '" + dir_.path() + "' && sha256sum 'Archív 2019.tar.age' > good.sha256 && ln -s good.sha256 '" +
               side_ + "'");
       },
       kNotRegular},
      {"folder", [&] { std::filesystem::create_directory(side_); }, kNotRegular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Clears what the case before left: its symbolic link would be in the way of the folder that
    // the next case creates.
    std::filesystem::remove_all(side_, ec);
    c.make();
    Result<bool> r = Verify();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.message);
  }
}

TEST_F(SideFile, HashingReportsProgressAndStopsWhenCanceled) {
  Sha256sum("", "Archív 2019.tar.age");
  std::vector<ProgressEvent> events;
  // value_or(false) makes an error fail here just like a missing side file.
  ASSERT_TRUE(Verify(Context::Background(), &events).value_or(false));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().activity, "Overujem šifrovaný archív");
  // The reported count is the sum of the read lengths, so it must end at the archive's size.
  EXPECT_EQ(events.back().done, 2'500'000);
  EXPECT_EQ(events.back().total, 2'500'000);

  Context ctx = Context::New();
  // Canceled before the call: the side file is still read and parsed, and the error comes from the
  // hashing, the one step that uses the context.
  ctx.Cancel();
  Result<bool> r = Verify(ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(IsError(r.error(), OperationCanceled()));
}

}  // namespace
}  // namespace velloran
