// The field and the constants of PAR2's Reed-Solomon code: the identities
// the repair relies on, and the constants fixed by the format.
#include "par2/par2_galois.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <vector>

namespace velloran {
namespace {

TEST(Par2Galois, FieldIdentities) {
  // 0x8000 * 2 overflows into the generator polynomial 0x1100B.
  EXPECT_EQ(GfMul(0x8000, 2), 0x100B);
  EXPECT_EQ(GfExp(16), 0x100B);
  EXPECT_EQ(GfExp(65535), 1);
  for (uint32_t a = 1; a < 65536; ++a) {
    const uint16_t x = static_cast<uint16_t>(a);
    ASSERT_EQ(GfMul(x, GfInverse(x)), 1) << a;
    ASSERT_EQ(GfMul(x, 1), x);
    ASSERT_EQ(GfMul(x, 0), 0);
  }
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint16_t>(seed >> 8);
  };
  for (int i = 0; i < 20000; ++i) {
    const uint16_t a = next(), b = next(), c = next();
    ASSERT_EQ(GfMul(a, b), GfMul(b, a));
    ASSERT_EQ(GfMul(GfMul(a, b), c), GfMul(a, GfMul(b, c)));
    ASSERT_EQ(GfMul(a, b ^ c), GfMul(a, b) ^ GfMul(a, c));
    if (b != 0) {
      ASSERT_EQ(GfDiv(GfMul(a, b), b), a);
    }
    ASSERT_EQ(GfPow(a, 3), GfMul(a, GfMul(a, a)));
  }
}

TEST(Par2Galois, InputConstantsArePowersOfTwoWithExponentsPrimeTo65535) {
  // Exponents 1, 2, 4, 7, 8, 11, 13, 14, 16, 19: none divisible by 3, 5, 17
  // or 257.
  const std::vector<uint16_t> first = {2, 4, 16, 128, 256, 2048, 8192, 16384, 0x100B, GfExp(19)};
  for (uint32_t i = 0; i < first.size(); ++i) EXPECT_EQ(Par2InputConstant(i), first[i]) << i;
  // Every one of the 32768 constants is distinct and generates the group:
  // its powers return to 1 only after 65535 steps, seen here by its
  // 65535/p-th powers for the prime factors p of 65535.
  std::set<uint16_t> seen;
  for (uint32_t i = 0; i < kPar2MaxInputSlices; ++i) {
    const uint16_t c = Par2InputConstant(i);
    ASSERT_TRUE(seen.insert(c).second) << i;
    for (uint32_t p : {3u, 5u, 17u, 257u}) ASSERT_NE(GfPow(c, 65535 / p), 1) << i;
  }
}

TEST(Par2Galois, RegionMultiplyWorksOnLittleEndianWords) {
  // 22 bytes: two full 8-byte steps and three single words.
  std::vector<uint8_t> src(22), dst(22), want(22);
  for (size_t i = 0; i < src.size(); ++i) {
    src[i] = static_cast<uint8_t>(i * 37 + 5);
    dst[i] = static_cast<uint8_t>(i * 91 + 3);
  }
  const uint16_t factor = 0xBEEF;
  for (size_t i = 0; i < src.size(); i += 2) {
    const uint16_t s = static_cast<uint16_t>(src[i] | src[i + 1] << 8);
    const uint16_t d = static_cast<uint16_t>(dst[i] | dst[i + 1] << 8);
    const uint16_t r = static_cast<uint16_t>(d ^ GfMul(factor, s));
    want[i] = static_cast<uint8_t>(r);
    want[i + 1] = static_cast<uint8_t>(r >> 8);
  }
  GfRegionMultiplier(factor).MulAdd(src, dst);
  EXPECT_EQ(dst, want);
}

// The vector paths (on words and on split regions) against the word-by-word
// one, and that against GfMul:
// every length around the 64-byte step, misaligned regions, and the
// factors whose tables are special.
TEST(Par2Galois, VectorRegionMultiplyMatchesTheScalarOne) {
  uint32_t seed = 99;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  std::vector<uint8_t> src(4096 + 200), base(src.size());
  for (auto& b : src) b = next();
  for (auto& b : base) b = next();
  for (uint16_t factor : {0, 1, 2, 0x8000, 0xFFFF, 0x100B, 0xBEEF, 0x1234}) {
    GfNibbleTables tables;
    GfNibbleTablesFor(factor, tables);
    for (size_t size : {0, 2, 62, 64, 66, 126, 128, 130, 4096, 4096 + 34}) {
      for (size_t offset : {0, 1, 3}) {
        SCOPED_TRACE(testing::Message() << "factor " << factor << ", " << size << " bytes at " << offset);
        std::vector<uint8_t> vec = base, scalar = base;
        GfMulAddRegion(tables, src.data() + offset, vec.data() + offset + 1, size);
        GfMulAddRegionScalar(tables, src.data() + offset, scalar.data() + offset + 1, size);
        ASSERT_EQ(vec, scalar);
        // The same through the split layout: both regions split, the
        // product added, the result joined again.
        std::vector<uint8_t> splitSrc(size), split(base.begin() + offset + 1, base.begin() + offset + 1 + size);
        GfSplitBlocks(src.data() + offset, splitSrc.data(), size);
        GfSplitBlocks(split.data(), split.data(), size);
        GfMulAddSplit(tables, splitSrc.data(), split.data(), size);
        GfJoinBlocks(split.data(), size);
        ASSERT_TRUE(std::equal(split.begin(), split.end(), scalar.begin() + offset + 1));
        for (size_t i = 0; i < size; i += 2) {
          const size_t at = offset + 1 + i;
          const uint16_t s = static_cast<uint16_t>(src[offset + i] | src[offset + i + 1] << 8);
          const uint16_t want = static_cast<uint16_t>((base[at] | base[at + 1] << 8) ^ GfMul(factor, s));
          ASSERT_EQ(scalar[at] | scalar[at + 1] << 8, want) << i;
        }
      }
    }
  }
  std::cout << "vector path: " << (GfRegionVectorized() ? "AVX2" : "none on this machine") << "\n";
}

}  // namespace
}  // namespace velloran
