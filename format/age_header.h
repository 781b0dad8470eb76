// The text header of an age version 1 file, without any cryptography: the
// version line, the recipient stanzas ("-> type args..." followed by the
// body in lines of 64 columns of base64 and a final shorter line) and the
// MAC line ("--- " and the base64 MAC).
//
// Parsing is strict, so that a header has exactly one encoding: any CR, a
// padded or non-canonical base64 text, a body line longer than 64 columns, an
// empty or non-printable argument and anything unknown are refused with
// AgeHeaderInvalid(). The bytes that the MAC covers are kept exactly as read.
//
// The base64 codec is written here because OpenSSL's decoder accepts padding,
// whitespace and non-zero trailing bits, all of which the format refuses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace velloran {

inline constexpr std::string_view kAgeVersionLine = "age-encryption.org/v1";
inline constexpr size_t kAgeMacSize = 32;
// A header longer than this is refused before it is read further; real
// headers of this program are 150 bytes, those of other age tools a few KiB.
inline constexpr size_t kAgeMaxHeaderBytes = 1 << 20;

struct AgeStanza {
  std::string type;
  std::vector<std::string> args;
  std::vector<uint8_t> body;
};

struct AgeHeader {
  std::vector<AgeStanza> stanzas;
  std::array<uint8_t, kAgeMacSize> mac{};
  // The header from its first byte up to and including "---" of the MAC
  // line, exactly as read: the input of the header MAC.
  std::string macInput;
};

// Standard base64 without padding, as the header uses it.
std::string AgeBase64Encode(ConstByteSpan data);
// Decodes canonical unpadded standard base64; nullopt for anything else.
std::optional<std::vector<uint8_t>> AgeBase64Decode(std::string_view text);

// The header up to and including "---" (the MAC input) for `stanzas`.
std::string EncodeAgeHeaderForMac(std::span<const AgeStanza> stanzas);
// The whole header, ending with the MAC line and its line feed.
std::string EncodeAgeHeader(std::span<const AgeStanza> stanzas,
                            const std::array<uint8_t, kAgeMacSize>& mac);

// Reads the header from the start of `src`, consuming exactly its bytes so
// that the next read returns the first byte of the payload. Read failures of
// `src` are returned unchanged; anything malformed, a header cut short and a
// header over kAgeMaxHeaderBytes give AgeHeaderInvalid().
Result<AgeHeader> ReadAgeHeader(Reader& src);

}  // namespace velloran
