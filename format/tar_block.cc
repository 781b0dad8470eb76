// The ustar header block helpers: checksum and field encoding.
#include "format/tar_block.h"

#include <algorithm>
#include <cstring>

namespace velloran::tarblock {

Checksums ComputeChecksums(const Block& block) {
  Checksums sums{0, 0};
  for (size_t i = 0; i < block.size(); ++i) {
    bool inField = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.size;
    uint8_t b = inField ? uint8_t(' ') : block[i];
    sums.unsignedSum += b;
    sums.signedSum += static_cast<int8_t>(b);
  }
  return sums;
}

std::string_view FieldText(const Block& block, Field f) {
  std::string_view bytes = FieldBytes(block, f);
  size_t nul = bytes.find('\0');
  return nul == std::string_view::npos ? bytes : bytes.substr(0, nul);
}

void PutText(Block& block, Field f, std::string_view text) {
  // memcpy from an empty view's null pointer is undefined even for 0 bytes.
  if (text.empty()) return;
  std::memcpy(block.data() + f.offset, text.data(), std::min(text.size(), f.size));
}

void PutOctal(Block& block, Field f, uint64_t value) {
  size_t digits = f.size - 1;
  for (size_t i = digits; i-- > 0;) {
    block[f.offset + i] = uint8_t('0' + (value & 7));
    value >>= 3;
  }
  block[f.offset + digits] = 0;
}

void PutChecksum(Block& block) {
  int64_t sum = ComputeChecksums(block).unsignedSum;
  // Six digits, NUL, space: the form every ustar writer uses.
  for (size_t i = 6; i-- > 0;) {
    block[kChecksum.offset + i] = uint8_t('0' + (sum & 7));
    sum >>= 3;
  }
  block[kChecksum.offset + 6] = 0;
  block[kChecksum.offset + 7] = ' ';
}

bool IsZeroBlock(const Block& block) {
  return std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace velloran::tarblock
