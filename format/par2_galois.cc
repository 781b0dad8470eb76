// GF(2^16) by logarithm tables built once, and the region multiply of the
// Reed-Solomon sums by two 256-entry product tables per factor.
#include "format/par2_galois.h"

#include <array>
#include <cstring>
#include <vector>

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

GfRegionMultiplier::GfRegionMultiplier(uint16_t factor) : factor_(factor) {
  // Multiplying is linear over XOR: each entry is the entry without its
  // lowest bit plus the product of that bit, so 16 products fill both.
  low_[0] = 0;
  high_[0] = 0;
  for (uint32_t bit = 0; bit < 8; ++bit) {
    const uint32_t b = 1u << bit;
    low_[b] = GfMul(factor, static_cast<uint16_t>(b));
    high_[b] = GfMul(factor, static_cast<uint16_t>(b << 8));
  }
  for (uint32_t b = 3; b < 256; ++b) {
    const uint32_t lowest = b & (~b + 1);
    if (lowest == b) continue;
    low_[b] = low_[b ^ lowest] ^ low_[lowest];
    high_[b] = high_[b ^ lowest] ^ high_[lowest];
  }
}

void GfRegionMultiplier::MulAdd(ConstByteSpan src, ByteSpan dst) const {
  if (factor_ == 0) return;
  const size_t n = src.size() < dst.size() ? src.size() : dst.size();
  const uint8_t* s = src.data();
  uint8_t* d = dst.data();
  size_t i = 0;
  // Eight bytes (four words) at a time; the words are little-endian in the
  // data whatever the machine, so each is assembled from its two bytes.
  for (; i + 8 <= n; i += 8) {
    uint64_t out = 0;
    for (int w = 0; w < 4; ++w) {
      const uint64_t v = low_[s[i + 2 * w]] ^ high_[s[i + 2 * w + 1]];
      out |= v << (16 * w);
    }
    uint64_t cur;
    std::memcpy(&cur, d + i, 8);
    uint8_t bytes[8];
    for (int b = 0; b < 8; ++b) bytes[b] = static_cast<uint8_t>(out >> (8 * b));
    uint64_t add;
    std::memcpy(&add, bytes, 8);
    cur ^= add;
    std::memcpy(d + i, &cur, 8);
  }
  for (; i + 1 < n; i += 2) {
    const uint16_t v = static_cast<uint16_t>(low_[s[i]] ^ high_[s[i + 1]]);
    d[i] ^= static_cast<uint8_t>(v);
    d[i + 1] ^= static_cast<uint8_t>(v >> 8);
  }
}

}  // namespace velloran
