// Per-file digests of a source plan, held as raw bytes.
#include "package/file_digests.h"

#include <memory>

#include "base/format.h"

namespace velloran {
namespace {

// Converts digests between 64 lower-case hexadecimal digits and 32 raw bytes in one flat array,
// where item i owns the bytes from 32·i on. Set decodes a text and marks its slot, and Hex encodes
// only marked slots, so a stored text comes back unchanged. The last function builds the error for
// differing source bytes, with the path in the message and as a typed detail.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool FileDigests::Set(size_t index, std::string_view hex) {
  if (index >= set_.size() || hex.size() != 2 * kRawBytes) return false;
  uint8_t raw[kRawBytes];
  for (size_t i = 0; i < kRawBytes; ++i) {
    const int hi = HexValue(hex[2 * i]);
    const int lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    raw[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  // Reached only once all 64 digits have decoded, so a bad digit leaves an earlier digest of this
  // item untouched.
  for (size_t i = 0; i < kRawBytes; ++i) bytes_[index * kRawBytes + i] = raw[i];
  set_[index] = true;
  return true;
}

std::string FileDigests::Hex(size_t index) const {
  if (!Has(index)) return "";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(2 * kRawBytes, '0');
  for (size_t i = 0; i < kRawBytes; ++i) {
    const uint8_t b = bytes_[index * kRawBytes + i];
    text[2 * i] = kDigits[b >> 4];
    text[2 * i + 1] = kDigits[b & 15];
  }
  return text;
}

Error SourceContentMismatchError(std::string_view path) {
  return Error(Sprintf("Zdrojový súbor sa pri čítaní líšil od overeného obsahu: %q. Skontrolujte zdrojové médium a "
                       "jeho pripojenie a pokračujte v rozpracovanej príprave",
                       path),
               std::make_shared<SourceContentMismatch>(std::string(path)));
}

}  // namespace velloran
