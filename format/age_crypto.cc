// The parts of age version 1 cryptography that both backends share: the
// secret buffers, the scrypt stanza and identity, the header MAC and the
// STREAM nonces. The primitives themselves live in the backend of each
// system (format/openssl/, format/gcrypt/).
#include "format/age_crypto.h"

#include <algorithm>
#include <string>

#include "base/format.h"
#include "format/age_errors.h"

namespace velloran {
namespace {

// Turns a passphrase into the key that wraps a file key, and takes file keys back out of a
// header's stanzas. Writing starts with a random salt, runs scrypt to get a derivation, and seals
// the file key under it into a stanza. Reading goes through FindScryptStanza, which checks the
// stanza's shape before any scrypt run, and ends in UnwrapWith, where a failed tag becomes
// WrongPassword(). The header MAC key comes from the unwrapped file key, while the chunk cipher
// takes a payload key that its caller has derived.
constexpr size_t kKeySize = 32;

Error InvalidStanza(std::string_view detail) {
  return Errorf("%w: %s", AgeHeaderInvalid(), detail);
}

// A work factor is a decimal number without sign or leading zeros.
std::optional<int> ParseWorkFactor(std::string_view text) {
  // Nine digits give at most 999,999,999, which fits a 32-bit int, so the loop cannot overflow.
  // Refusing a leading zero rejects "0" as well as "018", which leaves one spelling for each
  // value.
  if (text.empty() || text.size() > 9 || text[0] == '0') return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string ScryptSalt(ConstByteSpan salt) {
  std::string labeled(kAgeScryptLabel);
  // The explicit length keeps zero bytes in the salt. The 28-character label and a 16-byte salt
  // give 44 bytes.
  labeled.append(reinterpret_cast<const char*>(salt.data()), salt.size());
  return labeled;
}

// The 11-byte big-endian chunk counter followed by the last-chunk flag.
std::array<uint8_t, kAeadNonceSize> ChunkNonce(uint64_t counter, bool last) {
  std::array<uint8_t, kAeadNonceSize> nonce{};
  // Bytes are filled from index 10 downwards: counter 258 (0x0102) puts 2 in byte 10 and 1 in byte
  // 9. A 64-bit counter reaches no lower than byte 3, so the first three bytes stay zero.
  for (int i = 10; i >= 0 && counter != 0; --i, counter >>= 8) nonce[static_cast<size_t>(i)] = static_cast<uint8_t>(counter);
  // The flag gives the final chunk its own nonce, so a payload cut at a chunk boundary does not
  // pass as complete.
  nonce[11] = last ? 1 : 0;
  return nonce;
}

}  // namespace

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
  other.bytes_.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  // Without this test a self-assignment would wipe the secret it should keep.
  if (this != &other) {
    // The old secret must be wiped first, because the vector releases or reuses its storage
    // without zeroing it.
    Wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

SecretBytes::~SecretBytes() { Wipe(); }

void SecretBytes::Wipe() {
  if (!bytes_.empty()) SecureWipe(bytes_);
}

Result<SecretBytes> AgeScryptKey(ConstByteSpan passphrase, ConstByteSpan salt, int logN) {
  std::string labeled = ScryptSalt(salt);
  return ScryptKey(passphrase, AsBytes(labeled), logN, 1, kKeySize);
}

Result<std::vector<uint8_t>> AgeWrapKey(ConstByteSpan key, ConstByteSpan fileKey) {
  auto aead = VL_TRY(ChaCha20Poly1305::Create(key));
  std::vector<uint8_t> out;
  // The fixed nonce demands that a key seals one file key only; a second seal under the same key
  // would repeat the nonce. A 16-byte file key gives the 32-byte body that FindScryptStanza
  // requires.
  VL_TRY(aead->Seal({}, fileKey, out));
  return out;
}

Result<std::optional<SecretBytes>> AgeUnwrapKey(ConstByteSpan key, ConstByteSpan wrapped) {
  // Checked before the subtraction below, which would wrap around to a huge size. Input this short
  // counts as not authenticated, not as an error.
  if (wrapped.size() < kAgeTagSize) return std::optional<SecretBytes>();
  auto aead = VL_TRY(ChaCha20Poly1305::Create(key));
  SecretBytes plain(wrapped.size() - kAgeTagSize);
  bool ok = VL_TRY(aead->Open({}, wrapped, plain.data()));
  // Leaving here destroys `plain`, which wipes whatever Open wrote into it.
  if (!ok) return std::optional<SecretBytes>();
  return std::optional<SecretBytes>(std::move(plain));
}

Result<std::array<uint8_t, kAgeMacSize>> AgeHeaderMac(ConstByteSpan fileKey, std::string_view macInput) {
  // The "header" info string separates the MAC key from the payload key, which is derived from the
  // same file key.
  SecretBytes key = VL_TRY(AgeHkdf(fileKey, {}, "header", kKeySize));
  return HmacSha256(key.span(), AsBytes(macInput));
}

namespace {

// The one scrypt stanza of a header, checked for shape: the only stanza,
// two arguments, a salt of 16 bytes, a canonical work factor no higher than
// `maxWorkFactor` and a wrapped file key of the right size. Null when the
// header holds no scrypt stanza at all.
struct ScryptStanza {
  AgeScryptParameters params;
  // Points into the caller's span, so it is valid only as long as those stanzas are.
  const AgeStanza* stanza = nullptr;
};

Result<ScryptStanza> FindScryptStanza(std::span<const AgeStanza> stanzas, int maxWorkFactor) {
  // A passphrase stanza alone proves who made the file: mixed with any
  // other stanza, whoever holds the other key could have made it.
  for (const AgeStanza& s : stanzas) {
    // The count covers stanzas of every type, so two scrypt stanzas are refused too.
    if (s.type == "scrypt" && stanzas.size() != 1) {
      return Fail(InvalidStanza("a passphrase stanza must be the only one in the header"));
    }
  }
  for (const AgeStanza& s : stanzas) {
    if (s.type != "scrypt") continue;
    if (s.args.size() != 2) return Fail(InvalidStanza("malformed scrypt stanza"));
    auto salt = AgeBase64Decode(s.args[0]);
    if (!salt || salt->size() != kAgeSaltSize) return Fail(InvalidStanza("malformed scrypt salt"));
    auto workFactor = ParseWorkFactor(s.args[1]);
    if (!workFactor) return Fail(InvalidStanza("malformed scrypt work factor"));
    // Refused before any derivation, since scrypt needs 128 * r * N bytes: with r = 8 that is 256
    // MiB at 18 and 1 GiB at 20.
    if (*workFactor > maxWorkFactor) {
      return Fail(Errorf("%w: scrypt work factor %d is above the accepted maximum %d",
                         AgeHeaderInvalid(), *workFactor, maxWorkFactor));
    }
    // With the length settled here, a later unwrap failure can only come from the key or the
    // contents.
    if (s.body.size() != kAgeFileKeySize + kAgeTagSize) {
      return Fail(InvalidStanza("scrypt stanza holds a file key of the wrong size"));
    }
    ScryptStanza found;
    std::copy(salt->begin(), salt->end(), found.params.salt.begin());
    found.params.workFactor = *workFactor;
    found.stanza = &s;
    return found;
  }
  return ScryptStanza{};
}

Result<SecretBytes> UnwrapWith(const AgeStanza& stanza, ConstByteSpan key) {
  auto fileKey = VL_TRY(AgeUnwrapKey(key, stanza.body));
  // The tag cannot tell a wrong passphrase from an altered body, so both end here.
  if (!fileKey) return Fail(WrongPassword());
  return std::move(*fileKey);
}

}  // namespace

ScryptIdentity::ScryptIdentity(std::string_view passphrase, int maxWorkFactor)
    : passphrase_(AsBytes(passphrase)), maxWorkFactor_(maxWorkFactor) {}

Result<SecretBytes> ScryptIdentity::Unwrap(std::span<const AgeStanza> stanzas) const {
  const ScryptStanza found = VL_TRY(FindScryptStanza(stanzas, maxWorkFactor_));
  if (found.stanza == nullptr) return Fail(AgeNoMatch());
  SecretBytes key = VL_TRY(AgeScryptKey(passphrase_.span(), found.params.salt, found.params.workFactor));
  return UnwrapWith(*found.stanza, key.span());
}

Result<AgeScryptParameters> ScryptParametersOf(std::span<const AgeStanza> stanzas, int maxWorkFactor) {
  const ScryptStanza found = VL_TRY(FindScryptStanza(stanzas, maxWorkFactor));
  if (found.stanza == nullptr) return Fail(AgeNoMatch());
  return found.params;
}

Result<SecretBytes> DerivedScryptIdentity::Unwrap(std::span<const AgeStanza> stanzas) const {
  const ScryptStanza found = VL_TRY(FindScryptStanza(stanzas, kAgeMaxWorkFactor));
  if (found.stanza == nullptr) return Fail(AgeNoMatch());
  // A different salt or work factor means the stored key cannot fit. Without this check such a
  // header would fail at the tag and be reported as a wrong passphrase.
  if (!ConstantTimeEqual(found.params.salt, derivation_.salt) ||
      found.params.workFactor != derivation_.workFactor) {
    return Fail(InvalidStanza("the scrypt salt or work factor is not the one the file was written with"));
  }
  return UnwrapWith(*found.stanza, derivation_.key.span());
}

Result<AgeScryptDerivation> DeriveAgeScryptKey(std::string_view passphrase, ConstByteSpan salt, int workFactor) {
  // The copy below writes into a 16-byte array, so a longer salt would run past its end.
  if (salt.size() != kAgeSaltSize) return Fail(InvalidStanza("malformed scrypt salt"));
  AgeScryptDerivation derivation;
  std::copy(salt.begin(), salt.end(), derivation.salt.begin());
  derivation.workFactor = workFactor;
  derivation.key = VL_TRY(AgeScryptKey(AsBytes(passphrase), salt, workFactor));
  return derivation;
}

Result<AgeScryptDerivation> DeriveFreshAgeScryptKey(std::string_view passphrase, int workFactor) {
  std::array<uint8_t, kAgeSaltSize> salt{};
  // A failing random source ends the call here, so the zero-filled salt is never used.
  VL_TRY(AgeRandomBytes(salt));
  return DeriveAgeScryptKey(passphrase, salt, workFactor);
}

Result<AgeStanza> MakeScryptStanza(const AgeScryptDerivation& derivation, ConstByteSpan fileKey) {
  AgeStanza stanza;
  stanza.type = "scrypt";
  // The order, salt then work factor, is the one FindScryptStanza reads. std::to_string writes no
  // leading zeros, as ParseWorkFactor requires.
  stanza.args = {AgeBase64Encode(derivation.salt), std::to_string(derivation.workFactor)};
  stanza.body = VL_TRY(AgeWrapKey(derivation.key.span(), fileKey));
  return stanza;
}

Result<AgeStanza> MakeScryptStanza(std::string_view passphrase, ConstByteSpan fileKey, int workFactor) {
  AgeScryptDerivation derivation = VL_TRY(DeriveFreshAgeScryptKey(passphrase, workFactor));
  return MakeScryptStanza(derivation, fileKey);
}

Result<std::unique_ptr<AgeChunkCipher>> AgeChunkCipher::Create(ConstByteSpan payloadKey) {
  auto aead = VL_TRY(ChaCha20Poly1305::Create(payloadKey));
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<AgeChunkCipher>(new AgeChunkCipher(std::move(aead)));
}

Status AgeChunkCipher::Seal(uint64_t counter, bool last, ConstByteSpan plain, std::vector<uint8_t>& out) {
  // A counter and flag pair must not be used twice under one payload key, since that would repeat
  // a nonce.
  return aead_->Seal(ChunkNonce(counter, last), plain, out);
}

Result<bool> AgeChunkCipher::Open(uint64_t counter, bool last, ConstByteSpan sealed,
                                  std::vector<uint8_t>& out) {
  if (sealed.size() < kAgeTagSize) return false;
  // Unlike Seal, which appends, this replaces what `out` held before.
  out.resize(sealed.size() - kAgeTagSize);
  bool ok = VL_TRY(aead_->Open(ChunkNonce(counter, last), sealed, out.data()));
  // Plaintext that failed authentication must not reach the caller.
  if (!ok) out.clear();
  return ok;
}

}  // namespace velloran
