// The digests of the parts of a split file taken from one read of it: each
// part gets the SHA-256 of exactly its bytes however the reads fall across
// part boundaries, and parts that do not cover the file from its start
// without gaps or overlaps are refused.
#include "package/split_part_digests.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace velloran {
namespace {

std::string Sha(ConstByteSpan data) {
  Sha256Stream s;
  s.Update(data);
  return s.Finish();
}

std::vector<ContentEntry> Parts(const std::vector<std::pair<int64_t, int64_t>>& ranges) {
  std::vector<ContentEntry> parts;
  for (auto [offset, size] : ranges) {
    ContentEntry e;
    e.kind = std::string(kKindChunk);
    e.offset = offset;
    e.sizeBytes = size;
    parts.push_back(e);
  }
  return parts;
}

// Hands `data` over in reads of `step` bytes; the status of the first
// failing call, or of Finish.
Status Feed(std::vector<ContentEntry>& parts, ConstByteSpan data, size_t step, const std::string& whole) {
  std::vector<ContentEntry*> pointers;
  for (ContentEntry& e : parts) pointers.push_back(&e);
  PartDigests digests(pointers, "velky.bin");
  for (size_t at = 0; at < data.size(); at += step) {
    VL_TRY(digests.Update(data.subspan(at, std::min(step, data.size() - at))));
  }
  return digests.Finish(whole);
}

TEST(SplitPartDigests, EachPartGetsTheDigestOfItsOwnBytesForAnySizeOfRead) {
  std::vector<uint8_t> data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const ConstByteSpan all(data);
  const std::string whole = Sha(all);
  for (size_t step : {size_t{1}, size_t{999}, size_t{4096}, size_t{10000}}) {
    SCOPED_TRACE(step);
    auto parts = Parts({{0, 4096}, {4096, 4096}, {8192, 1808}});
    ASSERT_TRUE(Feed(parts, all, step, whole));
    EXPECT_EQ(parts[0].sha256, Sha(all.subspan(0, 4096)));
    EXPECT_EQ(parts[1].sha256, Sha(all.subspan(4096, 4096)));
    EXPECT_EQ(parts[2].sha256, Sha(all.subspan(8192)));
    for (const ContentEntry& e : parts) EXPECT_EQ(e.fileSha256, whole);
  }
}

TEST(SplitPartDigests, PartsThatDoNotCoverTheFileAreRefused) {
  std::vector<uint8_t> data(100, 0x5a);
  const struct {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> ranges;
  } cases[] = {
      {"gap", {{0, 40}, {50, 50}}},
      {"overlap", {{0, 60}, {50, 40}}},
      {"not from the start", {{10, 90}}},
      {"shorter than the file", {{0, 40}, {40, 40}}},
      {"longer than the file", {{0, 60}, {60, 60}}},
      {"empty part", {{0, 100}, {100, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = Parts(c.ranges);
    EXPECT_FALSE(Feed(parts, data, 64, Sha(data)));
    for (const ContentEntry& e : parts) EXPECT_TRUE(e.sha256.empty());
  }
}

}  // namespace
}  // namespace velloran
