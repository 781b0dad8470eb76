// GF(2^16) by logarithm tables built once, and the region multiply of the
// Reed-Solomon sums by 16-entry product tables per nibble of a word, looked
// up 32 words at a time with AVX2 where the processor has it.
#include "par2/par2_galois.h"

#include <array>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace velloran {
namespace {

constexpr uint32_t kPolynomial = 0x1100B;
constexpr uint32_t kOrder = 65535;  // size of the multiplicative group

struct Tables {
  std::array<uint16_t, 65536> log{};
  std::array<uint16_t, 2 * kOrder> exp{};  // doubled: no reduction of sums
  std::vector<uint16_t> constants;
  Tables() {
    uint32_t x = 1;
    for (uint32_t i = 0; i < kOrder; ++i) {
      exp[i] = static_cast<uint16_t>(x);
      exp[i + kOrder] = static_cast<uint16_t>(x);
      log[x] = static_cast<uint16_t>(i);
      x <<= 1;
      if (x & 0x10000) x ^= kPolynomial;
    }
    constants.reserve(kPar2MaxInputSlices);
    for (uint32_t n = 1; n < kOrder && constants.size() < kPar2MaxInputSlices; ++n) {
      if (n % 3 == 0 || n % 5 == 0 || n % 17 == 0 || n % 257 == 0) continue;
      constants.push_back(exp[n]);
    }
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

}  // namespace

uint16_t GfMul(uint16_t a, uint16_t b) {
  if (a == 0 || b == 0) return 0;
  const Tables& t = T();
  return t.exp[t.log[a] + t.log[b]];
}

uint16_t GfDiv(uint16_t a, uint16_t b) {
  if (a == 0) return 0;
  const Tables& t = T();
  return t.exp[t.log[a] + kOrder - t.log[b]];
}

uint16_t GfInverse(uint16_t a) { return GfDiv(1, a); }

uint16_t GfPow(uint16_t a, uint32_t n) {
  if (n == 0) return 1;
  if (a == 0) return 0;
  const Tables& t = T();
  return t.exp[(static_cast<uint64_t>(t.log[a]) * n) % kOrder];
}

uint16_t GfExp(uint32_t n) { return T().exp[n % kOrder]; }

uint16_t Par2InputConstant(uint32_t index) { return T().constants.at(index); }

void GfNibbleTablesFor(uint16_t factor, GfNibbleTables& tables) {
  // factor * x^b for the 16 bits b, by repeated multiplication with x.
  uint16_t bit[16];
  uint32_t p = factor;
  for (int b = 0; b < 16; ++b) {
    bit[b] = static_cast<uint16_t>(p);
    p <<= 1;
    if (p & 0x10000) p ^= kPolynomial;
  }
  for (int k = 0; k < 4; ++k) {
    uint16_t product[16];
    product[0] = 0;
    for (int v = 1; v < 16; ++v) {
      // The product of v without its lowest bit, plus that bit's product.
      product[v] = product[v & (v - 1)] ^ bit[4 * k + __builtin_ctz(static_cast<unsigned>(v))];
    }
    for (int v = 0; v < 16; ++v) {
      tables.lo[k][v] = static_cast<uint8_t>(product[v]);
      tables.hi[k][v] = static_cast<uint8_t>(product[v] >> 8);
    }
  }
}

void GfMulAddRegionScalar(const GfNibbleTables& t, const uint8_t* src, uint8_t* dst, size_t size) {
  for (size_t i = 0; i + 1 < size; i += 2) {
    const uint8_t a = src[i], b = src[i + 1];
    dst[i] ^= t.lo[0][a & 15] ^ t.lo[1][a >> 4] ^ t.lo[2][b & 15] ^ t.lo[3][b >> 4];
    dst[i + 1] ^= t.hi[0][a & 15] ^ t.hi[1][a >> 4] ^ t.hi[2][b & 15] ^ t.hi[3][b >> 4];
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

// The AVX2 path works on 64-byte blocks (32 words). A block is split into
// the low bytes of its words and their high bytes (each 128-bit lane
// gathers its even bytes, then its odd ones, and the two halves of the
// block are paired by 64-bit lane); the four nibbles of every word index
// the 16-byte product tables (PSHUFB); the low and high product bytes are
// interleaved back into words.

#define VL_AVX2 __attribute__((target("avx2")))

struct Avx2Tables {
  __m256i lo[4], hi[4];
};

VL_AVX2 inline Avx2Tables LoadTables(const GfNibbleTables& t) {
  Avx2Tables v;
  for (int k = 0; k < 4; ++k) {
    v.lo[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.lo[k])));
    v.hi[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.hi[k])));
  }
  return v;
}

VL_AVX2 inline void Split(const uint8_t* p, __m256i& low, __m256i& high) {
  const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,  //
                                         0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  const __m256i a = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), split);
  const __m256i b = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), split);
  low = _mm256_unpacklo_epi64(a, b);
  high = _mm256_unpackhi_epi64(a, b);
}

VL_AVX2 inline void Join(__m256i low, __m256i high, __m256i& a, __m256i& b) {
  a = _mm256_unpacklo_epi8(low, high);
  b = _mm256_unpackhi_epi8(low, high);
}

// The product of a split block: its low and high bytes.
VL_AVX2 inline void Product(const Avx2Tables& t, __m256i low, __m256i high, __m256i& rl, __m256i& rh) {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i n0 = _mm256_and_si256(low, nibble);
  const __m256i n1 = _mm256_and_si256(_mm256_srli_epi16(low, 4), nibble);
  const __m256i n2 = _mm256_and_si256(high, nibble);
  const __m256i n3 = _mm256_and_si256(_mm256_srli_epi16(high, 4), nibble);
  rl = _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(t.lo[0], n0), _mm256_shuffle_epi8(t.lo[1], n1)),
                        _mm256_xor_si256(_mm256_shuffle_epi8(t.lo[2], n2), _mm256_shuffle_epi8(t.lo[3], n3)));
  rh = _mm256_xor_si256(_mm256_xor_si256(_mm256_shuffle_epi8(t.hi[0], n0), _mm256_shuffle_epi8(t.hi[1], n1)),
                        _mm256_xor_si256(_mm256_shuffle_epi8(t.hi[2], n2), _mm256_shuffle_epi8(t.hi[3], n3)));
}

VL_AVX2 void MulAddAvx2(const GfNibbleTables& tables, const uint8_t* src, uint8_t* dst, size_t size) {
  const Avx2Tables t = LoadTables(tables);
  size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    __m256i low, high, rl, rh, a, b;
    Split(src + i, low, high);
    Product(t, low, high, rl, rh);
    Join(rl, rh, a, b);
    __m256i* da = reinterpret_cast<__m256i*>(dst + i);
    __m256i* db = reinterpret_cast<__m256i*>(dst + i + 32);
    _mm256_storeu_si256(da, _mm256_xor_si256(_mm256_loadu_si256(da), a));
    _mm256_storeu_si256(db, _mm256_xor_si256(_mm256_loadu_si256(db), b));
  }
  GfMulAddRegionScalar(tables, src + i, dst + i, size - i);
}

VL_AVX2 void SplitAvx2(const uint8_t* src, uint8_t* dst, size_t size) {
  size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    __m256i low, high;
    Split(src + i, low, high);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 32), high);
  }
  if (src != dst && i < size) std::memcpy(dst + i, src + i, size - i);
}

VL_AVX2 void JoinAvx2(uint8_t* data, size_t size) {
  for (size_t i = 0; i + 64 <= size; i += 64) {
    __m256i a, b;
    Join(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i)),
         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32)), a, b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + i), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + i + 32), b);
  }
}

// Split blocks need no splitting or joining: only the lookups, the low
// and high bytes of the product added where they are.
VL_AVX2 void MulAddSplitAvx2(const GfNibbleTables& tables, const uint8_t* src, uint8_t* dst, size_t size) {
  const Avx2Tables t = LoadTables(tables);
  size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    __m256i rl, rh;
    Product(t, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32)), rl, rh);
    __m256i* dl = reinterpret_cast<__m256i*>(dst + i);
    __m256i* dh = reinterpret_cast<__m256i*>(dst + i + 32);
    _mm256_storeu_si256(dl, _mm256_xor_si256(_mm256_loadu_si256(dl), rl));
    _mm256_storeu_si256(dh, _mm256_xor_si256(_mm256_loadu_si256(dh), rh));
  }
  GfMulAddRegionScalar(tables, src + i, dst + i, size - i);
}

const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

}  // namespace

bool GfRegionVectorized() { return kHasAvx2; }

void GfMulAddRegion(const GfNibbleTables& tables, const uint8_t* src, uint8_t* dst, size_t size) {
  if (kHasAvx2) {
    MulAddAvx2(tables, src, dst, size);
  } else {
    GfMulAddRegionScalar(tables, src, dst, size);
  }
}

void GfSplitBlocks(const uint8_t* src, uint8_t* dst, size_t size) {
  if (kHasAvx2) {
    SplitAvx2(src, dst, size);
  } else if (src != dst && size > 0) {
    std::memcpy(dst, src, size);
  }
}

void GfJoinBlocks(uint8_t* data, size_t size) {
  if (kHasAvx2) JoinAvx2(data, size);
}

void GfMulAddSplit(const GfNibbleTables& tables, const uint8_t* src, uint8_t* dst, size_t size) {
  if (kHasAvx2) {
    MulAddSplitAvx2(tables, src, dst, size);
  } else {
    GfMulAddRegionScalar(tables, src, dst, size);
  }
}
#else
bool GfRegionVectorized() { return false; }

void GfMulAddRegion(const GfNibbleTables& tables, const uint8_t* src, uint8_t* dst, size_t size) {
  GfMulAddRegionScalar(tables, src, dst, size);
}

void GfSplitBlocks(const uint8_t* src, uint8_t* dst, size_t size) {
  if (src != dst && size > 0) std::memcpy(dst, src, size);
}

void GfJoinBlocks(uint8_t*, size_t) {}

void GfMulAddSplit(const GfNibbleTables& tables, const uint8_t* src, uint8_t* dst, size_t size) {
  GfMulAddRegionScalar(tables, src, dst, size);
}
#endif

GfRegionMultiplier::GfRegionMultiplier(uint16_t factor) : factor_(factor) { GfNibbleTablesFor(factor, tables_); }

void GfRegionMultiplier::MulAdd(ConstByteSpan src, ByteSpan dst) const {
  if (factor_ == 0) return;
  const size_t n = src.size() < dst.size() ? src.size() : dst.size();
  GfMulAddRegion(tables_, src.data(), dst.data(), n & ~size_t{1});
}

}  // namespace velloran
