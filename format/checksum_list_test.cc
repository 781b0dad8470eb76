// The checksum list as sha256sum writes it and everything a disc check must
// not take for a list.
#include "format/checksum_list.h"
#include "testing/result_matchers.h"

#include <gtest/gtest.h>

namespace velloran {
namespace {

using testing_support::IsOk;

const std::string kA(64, 'a');
const std::string kB(64, 'b');

TEST(ChecksumList, ReadsTheLinesOfSha256sum) {
  auto lines = ParseChecksumList(Context::Background(), kA + "  ARCHIV/archive-000000001.tar\n" + kB + "  PROGRAM/VELLORAN-Windows.exe\r\n" +
                                 kA + "  ARCHIV/archive-000000001.tar\n" + kB + "  README.txt");
  ASSERT_THAT(lines, IsOk());
  const std::vector<ChecksumLine> expected = {
      {kA, "ARCHIV/archive-000000001.tar"}, {kB, "PROGRAM/VELLORAN-Windows.exe"}, {kB, "README.txt"}};
  EXPECT_EQ(*lines, expected);
  EXPECT_TRUE(ParseChecksumList(Context::Background(), "").value().empty());
}

TEST(ChecksumList, RefusesWhatIsNoList) {
  const std::vector<std::string> invalid = {
      "\n",
      kA + " README.txt\n",                       // one space
      std::string(64, 'A') + "  README.txt\n",    // upper-case digest
      kA.substr(1) + "   README.txt\n",           // short digest
      kA + "  ../README.txt\n",                   // leaves the disc
      kA + "  /etc/passwd\n",                     // absolute
      kA + "  a\\b\n",                            // not an archive path
      kA + "  " + std::string(8200, 'x') + "\n",  // over the line limit
  };
  for (const std::string& text : invalid) {
    auto lines = ParseChecksumList(Context::Background(), text);
    ASSERT_FALSE(lines) << text.substr(0, 80);
    EXPECT_EQ(lines.error().text(), "Neplatný zoznam súčtov SHA256SUMS.txt") << text.substr(0, 80);
  }
  auto twice = ParseChecksumList(Context::Background(), kA + "  x.txt\n" + kB + "  x.txt\n");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text(), "Zoznam súčtov uvádza pre \"x.txt\" iný SHA-256");
  const Context canceled = Context::New();
  canceled.Cancel();
  auto stopped = ParseChecksumList(canceled, kA + "  x.txt\n");
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(IsError(stopped.error(), OperationCanceled()));
}

}  // namespace
}  // namespace velloran
