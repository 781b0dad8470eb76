// Finding the payload behind a real ELF program: this test program itself,
// as built and stripped, with and without bytes appended.
#include "launcher/payload_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "base/posix/process.h"
#include "testing/file_test_support.h"
#include "testing/result_matchers.h"

namespace velloran {
namespace {

using testing_support::IsOk;

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Checks that the payload is located at the exact byte where an ELF image ends, with the running
// test binary as the sample program. OwnPath leads to that binary, whose bytes are written to a
// temporary folder with a payload behind them, cut in half, or replaced by other content. OpenFile
// then hands the result to FindPayload. A span that is found is read back through ReadSpan and
// compared with the appended bytes, so offset, size and SpanReader are checked together.
Result<File> OpenFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathErrorFromErrno("open", path));
  return File(fd, path);
}

std::string ReadSpan(const File& file, PayloadSpan span) {
  SpanReader reader(file, span);
  std::string out;
  uint8_t buf[7];  // short reads on purpose
  for (;;) {
    Result<size_t> n = reader.Read(ByteSpan(buf, sizeof buf));
    // A failed read ends the loop just as the end of the span does, so an error shows up as a text
    // that is too short in the caller's comparison.
    if (!n || *n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
}

TEST(PayloadFile, PayloadFollowsTheProgramImage) {
  TempDir tmp;
  Result<std::string> self = OwnPath();
  ASSERT_THAT(self, IsOk());
  const std::string program = ReadFile(*self);
  ASSERT_FALSE(program.empty());
  WriteFile(tmp / "stripped", program);
  Result<RunOutput> stripped = RunCapture({"strip", tmp / "stripped"}, "");
  ASSERT_TRUE(stripped && stripped->status.Success()) << (stripped ? stripped->err : stripped.error().text());

  // The explicit length 4 keeps the NUL byte, at which a plain C string would end. With the 19
  // characters of text the payload has 23 bytes, so the 7-byte buffer needs at least four reads.
  const std::string payload = std::string("\x1f\x8b\x08\x00", 4) + "rest of the payload";
  for (const std::string& base : {program, ReadFile(tmp / "stripped")}) {
    WriteFile(tmp / "launcher.run", base + payload);
    Result<File> f = OpenFile(tmp / "launcher.run");
    ASSERT_TRUE(f);
    Result<PayloadSpan> span = FindPayload(*f);
    ASSERT_THAT(span, IsOk());
    EXPECT_EQ(span->offset, static_cast<int64_t>(base.size()));
    EXPECT_EQ(span->size, static_cast<int64_t>(payload.size()));
    EXPECT_EQ(ReadSpan(*f, *span), payload);
  }
}

TEST(PayloadFile, MissingPayloadAndOtherFilesAreRefused) {
  TempDir tmp;
  Result<std::string> self = OwnPath();
  ASSERT_TRUE(self);
  const std::string program = ReadFile(*self);
  struct Case {
    std::string name;
    std::string content;
    std::string error;
  };
  // Half of the program still starts with its ELF header, so that case gets past the format check
  // and fails on the extent of the image instead.
  const Case cases[] = {
      {"program alone", program, "no runtime follows the program"},
      {"program cut short", program.substr(0, program.size() / 2), "the program is cut short"},
      {"shell script", "#!/bin/sh\necho hi\n", "not a 64-bit ELF program"},
      {"empty", "", "not a 64-bit ELF program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(tmp / "f", c.content);
    Result<File> f = OpenFile(tmp / "f");
    ASSERT_TRUE(f);
    Result<PayloadSpan> span = FindPayload(*f);
    ASSERT_FALSE(span);
    EXPECT_EQ(span.error().text(), "runtime payload: " + tmp / "f" + ": " + c.error);
  }
}

}  // namespace
}  // namespace velloran
