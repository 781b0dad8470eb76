// The cryptography of age version 1, free of any file access: secret byte
// buffers that are wiped when released, the primitives (scrypt,
// ChaCha20-Poly1305, HKDF-SHA-256, HMAC-SHA-256, the system's random
// source), the scrypt passphrase recipient and identity, the header MAC and
// the STREAM cipher of the payload chunks.
//
// The primitives have one backend per system: OpenSSL libcrypto on Linux
// (format/openssl/) and libgcrypt on Windows (format/gcrypt/), where OpenSSL
// is not available to the cross build. Everything built on them (the
// stanza, the header MAC, the chunk nonces) is shared by both.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "format/age_header.h"

namespace velloran {

inline constexpr size_t kAgeFileKeySize = 16;
inline constexpr size_t kAgeTagSize = 16;
inline constexpr size_t kAgeNonceSize = 16;
inline constexpr size_t kAgeChunkSize = 64 * 1024;
inline constexpr size_t kAgeSaltSize = 16;
inline constexpr int kAgeDefaultWorkFactor = 18;
// Decryption refuses higher work factors: 2^20 already needs 1 GiB.
inline constexpr int kAgeMaxWorkFactor = 20;
inline constexpr std::string_view kAgeScryptLabel = "age-encryption.org/v1/scrypt";

// Overwrites `bytes` with zeros in a way the compiler does not drop.
void SecureWipe(ByteSpan bytes);

// Whether `a` and `b` are equal, in a time that depends only on their
// lengths.
bool ConstantTimeEqual(ConstByteSpan a, ConstByteSpan b);

// Bytes that must not outlive their use (passphrases, keys): wiped with
// SecureWipe when destroyed. Movable, not copyable.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t size) : bytes_(size) {}
  explicit SecretBytes(ConstByteSpan data) : bytes_(data.begin(), data.end()) {}
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  ByteSpan span() { return bytes_; }
  ConstByteSpan span() const { return bytes_; }

 private:
  void Wipe();
  std::vector<uint8_t> bytes_;
};

// Fills `out` from the operating system's secure random source.
Status AgeRandomBytes(ByteSpan out);

// HMAC-SHA-256 of `data` under `key`.
Result<std::array<uint8_t, 32>> HmacSha256(ConstByteSpan key, ConstByteSpan data);

// HKDF-SHA-256 of `ikm` with `salt` (may be empty) and `info`; `size` at
// most 255 * 32 bytes.
Result<SecretBytes> AgeHkdf(ConstByteSpan ikm, ConstByteSpan salt, std::string_view info,
                            size_t size);

// scrypt with the block size r = 8: N = 2^logN and the parallelism `p`,
// giving `size` bytes.
Result<SecretBytes> ScryptKey(ConstByteSpan passphrase, ConstByteSpan salt, int logN, int p, size_t size);

// The 32-byte key that wraps the file key for a passphrase: scrypt with the
// label-prefixed salt, N = 2^logN, r = 8, p = 1.
Result<SecretBytes> AgeScryptKey(ConstByteSpan passphrase, ConstByteSpan salt, int logN);

inline constexpr size_t kAeadNonceSize = 12;

// ChaCha20-Poly1305 (RFC 8439) under one 32-byte key, without additional
// data, as age seals its file key and its payload chunks.
class ChaCha20Poly1305 {
 public:
  static Result<std::unique_ptr<ChaCha20Poly1305>> Create(ConstByteSpan key);
  ~ChaCha20Poly1305();
  ChaCha20Poly1305(const ChaCha20Poly1305&) = delete;
  ChaCha20Poly1305& operator=(const ChaCha20Poly1305&) = delete;

  // Appends the ciphertext of `plain` and its 16-byte tag to `out`.
  Status Seal(const std::array<uint8_t, kAeadNonceSize>& nonce, ConstByteSpan plain, std::vector<uint8_t>& out);
  // Writes the plaintext of `sealed` (ciphertext and tag) to `out`, which
  // has room for it; false when the tag does not authenticate, and then
  // `out` holds nothing to be used.
  Result<bool> Open(const std::array<uint8_t, kAeadNonceSize>& nonce, ConstByteSpan sealed, uint8_t* out);

 private:
  struct State;
  explicit ChaCha20Poly1305(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// ChaCha20-Poly1305 with the all-zero nonce, as stanzas wrap the file key.
Result<std::vector<uint8_t>> AgeWrapKey(ConstByteSpan key, ConstByteSpan fileKey);
// The unwrapped file key, or nullopt when the tag does not authenticate.
Result<std::optional<SecretBytes>> AgeUnwrapKey(ConstByteSpan key, ConstByteSpan wrapped);

// The header MAC: HMAC-SHA-256 of `macInput` keyed with HKDF(fileKey, "", "header").
Result<std::array<uint8_t, kAgeMacSize>> AgeHeaderMac(ConstByteSpan fileKey,
                                                      std::string_view macInput);

// Whatever can take the file key out of a header's stanzas.
class AgeIdentity {
 public:
  virtual ~AgeIdentity() = default;
  // The file key. AgeNoMatch() when no stanza is meant for this identity;
  // other failures by their own identity (AgeHeaderInvalid(), WrongPassword()).
  virtual Result<SecretBytes> Unwrap(std::span<const AgeStanza> stanzas) const = 0;
};

// A passphrase identity. It refuses a scrypt stanza that is not the only
// stanza of the header and work factors above `maxWorkFactor`. The
// passphrase is copied and the copy is wiped with the identity.
class ScryptIdentity : public AgeIdentity {
 public:
  explicit ScryptIdentity(std::string_view passphrase, int maxWorkFactor = kAgeMaxWorkFactor);
  Result<SecretBytes> Unwrap(std::span<const AgeStanza> stanzas) const override;

 private:
  SecretBytes passphrase_;
  int maxWorkFactor_;
};

// One scrypt derivation of a passphrase: the salt, the work factor and the
// 32-byte key they give (AgeScryptKey). The key wraps the file key of
// exactly one file; it lives in memory only and is wiped with this record.
struct AgeScryptDerivation {
  std::array<uint8_t, kAgeSaltSize> salt{};
  int workFactor = 0;
  SecretBytes key;
};

// Derives the key of `passphrase` for `salt` at `workFactor`.
Result<AgeScryptDerivation> DeriveAgeScryptKey(std::string_view passphrase, ConstByteSpan salt, int workFactor);
// The same with a fresh random salt, for a new file.
Result<AgeScryptDerivation> DeriveFreshAgeScryptKey(std::string_view passphrase, int workFactor);

// The identity of a file read back by the one who derived its key: its
// header must hold exactly one scrypt stanza with the derivation's salt and
// work factor (else AgeHeaderInvalid()), whose file key the derived key
// unwraps (else WrongPassword()). Spares a second scrypt run over the same
// salt; the header MAC and every chunk are still checked by the reader.
class DerivedScryptIdentity : public AgeIdentity {
 public:
  explicit DerivedScryptIdentity(const AgeScryptDerivation& derivation) : derivation_(derivation) {}
  Result<SecretBytes> Unwrap(std::span<const AgeStanza> stanzas) const override;

 private:
  const AgeScryptDerivation& derivation_;
};

// The salt and work factor of the header's one scrypt stanza (a header of
// any other shape is refused, as ScryptIdentity refuses it).
struct AgeScryptParameters {
  std::array<uint8_t, kAgeSaltSize> salt{};
  int workFactor = 0;
};
Result<AgeScryptParameters> ScryptParametersOf(std::span<const AgeStanza> stanzas, int maxWorkFactor);

// The scrypt stanza that wraps `fileKey` for `passphrase` with a fresh salt.
Result<AgeStanza> MakeScryptStanza(std::string_view passphrase, ConstByteSpan fileKey,
                                   int workFactor);
// The scrypt stanza that wraps `fileKey` under an existing derivation.
Result<AgeStanza> MakeScryptStanza(const AgeScryptDerivation& derivation, ConstByteSpan fileKey);

// The STREAM construction of the payload: chunk number `counter` is sealed
// with ChaCha20-Poly1305 under the 11-byte big-endian counter followed by
// the last-chunk flag byte.
class AgeChunkCipher {
 public:
  // `payloadKey` is HKDF(fileKey, nonce, "payload"), 32 bytes.
  static Result<std::unique_ptr<AgeChunkCipher>> Create(ConstByteSpan payloadKey);

  // Appends the sealed chunk (ciphertext and tag) to `out`.
  Status Seal(uint64_t counter, bool last, ConstByteSpan plain, std::vector<uint8_t>& out);
  // Writes the plaintext of `sealed` to `out`; false when it does not
  // authenticate under this counter and flag.
  Result<bool> Open(uint64_t counter, bool last, ConstByteSpan sealed, std::vector<uint8_t>& out);

 private:
  explicit AgeChunkCipher(std::unique_ptr<ChaCha20Poly1305> aead) : aead_(std::move(aead)) {}
  std::unique_ptr<ChaCha20Poly1305> aead_;
};

}  // namespace velloran
