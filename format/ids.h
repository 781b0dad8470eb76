// The identifier, digest and option-text formats every record shares: a
// digest is SHA-256 as 64 lower-case hexadecimal digits, an identifier 32
// lower-case hexadecimal digits from 16 random bytes, an option text a short
// UTF-8 text without NUL, CR or LF of at most 200 bytes.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/hex.h"
#include "base/io.h"

namespace velloran {


bool ValidDigest(std::string_view text);
bool ValidID(std::string_view text);

// A new identifier from the system's cryptographically secure random source.
Result<std::string> RandomID();

// SHA-256 of `data` as a digest text.
std::string ShaBytes(std::string_view data);

bool TextOption(std::string_view text);

}  // namespace velloran
