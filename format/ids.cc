// Identifiers, digests and option texts.
#include "format/ids.h"

#include "base/unicode.h"
#include "format/age_crypto.h"
#include "format/sha256_stream.h"

namespace velloran {
namespace {

// Judges digests and identifiers by exact length and lower-case hexadecimal digits, and makes new
// ones from 16 random bytes or through Sha256Stream.
bool LowerHexOfLength(std::string_view text, size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool ValidDigest(std::string_view text) { return LowerHexOfLength(text, 64); }

bool ValidID(std::string_view text) { return LowerHexOfLength(text, 32); }

Result<std::string> RandomID() {
  uint8_t bytes[16];
  VL_TRY(AgeRandomBytes(bytes));
  return HexLower(bytes);
}

std::string ShaBytes(std::string_view data) {
  Sha256Stream sha;
  sha.Update(AsBytes(data));
  return sha.Finish();
}

bool TextOption(std::string_view text) {
  if (text.size() > 200 || !unicode::ValidUtf8(text)) return false;
  // The explicit length 3 is needed because the literal starts with NUL, and a view built without
  // it would be empty.
  return text.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

}  // namespace velloran
