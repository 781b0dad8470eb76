// Arithmetic in GF(2^16) with the generator polynomial x^16 + x^12 + x^3 + x + 1 of
// PAR2 2.0 (0x1100B), and the Reed-Solomon constants of PAR2 recovery data.
//
// Written by hand: Debian carries PAR2 only as the par2 program
// (par2cmdline); no Debian package offers PAR2's Reed-Solomon code, packets
// or checks as a C or C++ library that the Linux program and the Windows
// recovery program could both link. The field, the constants and the word
// order are fixed by the PAR2 2.0 format, so that our repair data
// interoperates with par2.
//
// A slice is processed as little-endian 16-bit words. Recovery block e of a
// set is the sum over its input slices i of c_i^e * slice_i, where c_i is
// the i-th power of 2 whose exponent is not divisible by 3, 5, 17 or 257
// (so that every constant generates the whole multiplicative group).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/io.h"

namespace velloran {

// The number of input slices one PAR2 set can hold: the exponents below
// 65535 relatively prime to it.
inline constexpr uint32_t kPar2MaxInputSlices = 32768;
// Recovery exponents are 0 to 65534.
inline constexpr uint32_t kPar2MaxRecoveryExponent = 65534;

uint16_t GfMul(uint16_t a, uint16_t b);
// a / b; b must not be 0.
uint16_t GfDiv(uint16_t a, uint16_t b);
// 1 / a; a must not be 0.
uint16_t GfInverse(uint16_t a);
// a^n (0^0 is 1).
uint16_t GfPow(uint16_t a, uint32_t n);
// 2^n.
uint16_t GfExp(uint32_t n);

// The constant c_i of input slice `index` (< kPar2MaxInputSlices).
uint16_t Par2InputConstant(uint32_t index);

// The products of one factor with every nibble of a word, in the form the
// region multiply looks them up: lo[k][v] and hi[k][v] are the low and the
// high byte of factor * (v << 4k). Multiplying is linear over XOR, so the
// product of a word is the XOR of its four nibbles' products.
struct GfNibbleTables {
  alignas(16) uint8_t lo[4][16];
  alignas(16) uint8_t hi[4][16];
};
void GfNibbleTablesFor(uint16_t factor, GfNibbleTables& tables);

// dst ^= factor * src over `size` bytes of little-endian 16-bit words
// (`size` even). Uses the machine's vector instructions (AVX2) when it has
// them; the result is the same on every machine.
void GfMulAddRegion(const GfNibbleTables& tables, const uint8_t* src, uint8_t* dst, size_t size);
// The same one word at a time, without vector instructions.
void GfMulAddRegionScalar(const GfNibbleTables& tables, const uint8_t* src, uint8_t* dst, size_t size);
// The same over regions kept in the vector path's own layout, for sums
// that add many regions into one: GfSplitBlocks copies words into that
// layout (src may be dst), GfJoinBlocks turns a region back into words,
// and GfMulAddSplit adds a product where both regions are in the layout.
// Whole 64-byte blocks from the region's start change their layout, the
// bytes after the last one stay words; regions are split and joined at
// the same offsets.
void GfSplitBlocks(const uint8_t* src, uint8_t* dst, size_t size);
void GfJoinBlocks(uint8_t* data, size_t size);
void GfMulAddSplit(const GfNibbleTables& tables, const uint8_t* src, uint8_t* dst, size_t size);
// Whether GfMulAddRegion uses vector instructions on this machine.
bool GfRegionVectorized();

// dst ^= factor * src over little-endian 16-bit words; both have the same
// even size.
class GfRegionMultiplier {
 public:
  explicit GfRegionMultiplier(uint16_t factor);
  void MulAdd(ConstByteSpan src, ByteSpan dst) const;

 private:
  uint16_t factor_;
  GfNibbleTables tables_;
};

}  // namespace velloran
