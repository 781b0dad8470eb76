// The failures of age encryption and decryption that callers tell apart by
// identity: a malformed header, a passphrase that does not open the file, a
// file meant for some other kind of identity, a header whose MAC does not
// match, and damage found inside the encrypted payload. Each sentinel is
// wrapped with a detail ("invalid age header: ...") where it is raised;
// IsError() finds it through any wrapping. No text here ever contains the
// passphrase.
#pragma once

#include "base/error.h"

namespace velloran {

// The header could not be parsed, or a stanza meant for our identity is
// malformed (including a work factor above what the identity accepts).
const Error& AgeHeaderInvalid();  // "invalid age header"

// A passphrase stanza is present but the passphrase does not unwrap it.
const Error& WrongPassword();  // "incorrect passphrase"

// No stanza of the header is meant for our kind of identity (for example a
// file encrypted to a public key, opened with a passphrase).
const Error& AgeNoMatch();  // "no identity matched any of the recipients"

// The file key was unwrapped, but the header's MAC does not match it: the
// header was altered after encryption.
const Error& AgeHeaderMacMismatch();  // "age header MAC mismatch"

// The header is authentic but the payload is damaged: a chunk fails
// authentication, the payload is truncated or has data after its end.
const Error& AgePayloadDamaged();  // "age payload is damaged"

}  // namespace velloran
