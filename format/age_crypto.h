// The cryptography of age version 1 on OpenSSL libcrypto, free of any file
// access: secret byte buffers that are wiped when released, the primitives
// (scrypt, ChaCha20-Poly1305, HKDF-SHA-256, HMAC-SHA-256, the system's
// random source), the scrypt passphrase recipient and identity, the header
// MAC and the STREAM cipher of the payload chunks.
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

// Bytes that must not outlive their use (passphrases, keys): wiped with
// OPENSSL_cleanse when destroyed. Movable, not copyable.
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

// HKDF-SHA-256 of `ikm` with `salt` (may be empty) and `info`.
Result<SecretBytes> AgeHkdf(ConstByteSpan ikm, ConstByteSpan salt, std::string_view info,
                            size_t size);

// The 32-byte key that wraps the file key for a passphrase: scrypt with the
// label-prefixed salt, N = 2^logN, r = 8, p = 1.
Result<SecretBytes> AgeScryptKey(ConstByteSpan passphrase, ConstByteSpan salt, int logN);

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

// The scrypt stanza that wraps `fileKey` for `passphrase` with a fresh salt.
Result<AgeStanza> MakeScryptStanza(std::string_view passphrase, ConstByteSpan fileKey,
                                   int workFactor);

// The STREAM construction of the payload: chunk number `counter` is sealed
// with ChaCha20-Poly1305 under the 11-byte big-endian counter followed by
// the last-chunk flag byte.
class AgeChunkCipher {
 public:
  // `payloadKey` is HKDF(fileKey, nonce, "payload"), 32 bytes.
  static Result<std::unique_ptr<AgeChunkCipher>> Create(ConstByteSpan payloadKey);
  ~AgeChunkCipher();
  AgeChunkCipher(const AgeChunkCipher&) = delete;
  AgeChunkCipher& operator=(const AgeChunkCipher&) = delete;

  // Appends the sealed chunk (ciphertext and tag) to `out`.
  Status Seal(uint64_t counter, bool last, ConstByteSpan plain, std::vector<uint8_t>& out);
  // Writes the plaintext of `sealed` to `out`; false when it does not
  // authenticate under this counter and flag.
  Result<bool> Open(uint64_t counter, bool last, ConstByteSpan sealed, std::vector<uint8_t>& out);

 private:
  struct Contexts;
  explicit AgeChunkCipher(std::unique_ptr<Contexts> ctx);
  std::unique_ptr<Contexts> ctx_;
};

}  // namespace velloran
