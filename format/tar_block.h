// The 512-byte ustar header block: where each field lies, how its checksum
// is formed, and how text and octal fields are put into it. Shared by the
// package TAR writer and reader so that both use one description of the
// layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velloran::tarblock {

using Block = std::array<uint8_t, 512>;

struct Field {
  size_t offset;
  size_t size;
};

inline constexpr Field kName{0, 100};
inline constexpr Field kMode{100, 8};
inline constexpr Field kUid{108, 8};
inline constexpr Field kGid{116, 8};
inline constexpr Field kSize{124, 12};
inline constexpr Field kMtime{136, 12};
inline constexpr Field kChecksum{148, 8};
inline constexpr Field kTypeflag{156, 1};
inline constexpr Field kLinkname{157, 100};
inline constexpr Field kMagic{257, 6};
inline constexpr Field kVersion{263, 2};
inline constexpr Field kUname{265, 32};
inline constexpr Field kGname{297, 32};
inline constexpr Field kDevmajor{329, 8};
inline constexpr Field kDevminor{337, 8};
inline constexpr Field kPrefix{345, 155};

// The largest value of an 11-digit octal field (size, mtime).
inline constexpr int64_t kMaxOctal11 = 077777777777;

// Sum of all bytes with the checksum field counted as spaces, once with the
// bytes taken as unsigned (the POSIX definition) and once as signed (what
// some historic implementations wrote).
struct Checksums {
  int64_t unsignedSum;
  int64_t signedSum;
};
Checksums ComputeChecksums(const Block& block);

// The bytes of a field.
inline std::string_view FieldBytes(const Block& block, Field f) {
  return {reinterpret_cast<const char*>(block.data()) + f.offset, f.size};
}
// The field's text up to its first NUL (or the whole field).
std::string_view FieldText(const Block& block, Field f);

// Copies `text` into the field; the caller guarantees it fits.
void PutText(Block& block, Field f, std::string_view text);
// Writes `value` as size-1 octal digits with leading zeros and a NUL; the
// caller guarantees it fits.
void PutOctal(Block& block, Field f, uint64_t value);
// Fills the checksum field ("%06o" NUL space) from the block's contents.
void PutChecksum(Block& block);

bool IsZeroBlock(const Block& block);

}  // namespace velloran::tarblock
