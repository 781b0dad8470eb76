// age version 1 cryptography on OpenSSL libcrypto 3.0.
#include "format/age_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <string>

#include "base/format.h"
#include "format/age_errors.h"

namespace velloran {
namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kAeadNonceSize = 12;

// OpenSSL's own reason for the failure of `what`; never carries key material.
Error CryptoError(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Errorf("%s failed", what);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return Errorf("%s failed: %s", what, std::string_view(buf));
}

Error InvalidStanza(std::string_view detail) {
  return Errorf("%w: %s", AgeHeaderInvalid(), detail);
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

Result<CipherCtx> NewCipher(bool encrypt, ConstByteSpan key) {
  if (key.size() != kKeySize) return Fail(Error("ChaCha20-Poly1305 needs a 32-byte key"));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Fail(CryptoError("EVP_CIPHER_CTX_new"));
  int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nullptr)
                   : EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nullptr);
  if (ok != 1) return Fail(CryptoError("ChaCha20-Poly1305 setup"));
  return ctx;
}

Status SealWith(EVP_CIPHER_CTX* ctx, const uint8_t nonce[kAeadNonceSize], ConstByteSpan plain,
                std::vector<uint8_t>& out) {
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1) {
    return Fail(CryptoError("ChaCha20-Poly1305 nonce"));
  }
  size_t start = out.size();
  out.resize(start + plain.size() + kAgeTagSize);
  int len = 0;
  if (!plain.empty()) {
    if (EVP_EncryptUpdate(ctx, out.data() + start, &len, plain.data(), static_cast<int>(plain.size())) != 1) {
      return Fail(CryptoError("ChaCha20-Poly1305 encryption"));
    }
  }
  int finalLen = 0;
  if (EVP_EncryptFinal_ex(ctx, out.data() + start + len, &finalLen) != 1 ||
      static_cast<size_t>(len + finalLen) != plain.size() ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kAgeTagSize, out.data() + start + plain.size()) != 1) {
    return Fail(CryptoError("ChaCha20-Poly1305 encryption"));
  }
  return Ok();
}

Result<bool> OpenWith(EVP_CIPHER_CTX* ctx, const uint8_t nonce[kAeadNonceSize], ConstByteSpan sealed,
                      uint8_t* out) {
  if (sealed.size() < kAgeTagSize) return false;
  size_t plainSize = sealed.size() - kAgeTagSize;
  if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1) {
    return Fail(CryptoError("ChaCha20-Poly1305 nonce"));
  }
  int len = 0;
  if (plainSize > 0 &&
      EVP_DecryptUpdate(ctx, out, &len, sealed.data(), static_cast<int>(plainSize)) != 1) {
    return Fail(CryptoError("ChaCha20-Poly1305 decryption"));
  }
  // The tag is set on a copy: OpenSSL's control call takes a mutable pointer.
  uint8_t tag[kAgeTagSize];
  std::copy(sealed.begin() + plainSize, sealed.end(), tag);
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kAgeTagSize, tag) != 1) {
    return Fail(CryptoError("ChaCha20-Poly1305 tag"));
  }
  int finalLen = 0;
  int ok = EVP_DecryptFinal_ex(ctx, out + len, &finalLen);
  ERR_clear_error();
  return ok == 1;
}

// A work factor is a decimal number without sign or leading zeros.
std::optional<int> ParseWorkFactor(std::string_view text) {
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
  labeled.append(reinterpret_cast<const char*>(salt.data()), salt.size());
  return labeled;
}

}  // namespace

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
  other.bytes_.clear();
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    Wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

SecretBytes::~SecretBytes() { Wipe(); }

void SecretBytes::Wipe() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

Status AgeRandomBytes(ByteSpan out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) return Fail(CryptoError("RAND_bytes"));
  return Ok();
}

Result<SecretBytes> AgeHkdf(ConstByteSpan ikm, ConstByteSpan salt, std::string_view info, size_t size) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return Fail(CryptoError("HKDF"));
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (!ctx) return Fail(CryptoError("HKDF"));
  OSSL_PARAM params[5];
  OSSL_PARAM* p = params;
  *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
  *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()), ikm.size());
  // An absent salt is the hash length of zeros, which is what an empty salt means.
  if (!salt.empty()) {
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()), salt.size());
  }
  *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
  *p = OSSL_PARAM_construct_end();
  SecretBytes out(size);
  int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) return Fail(CryptoError("HKDF"));
  return out;
}

Result<SecretBytes> AgeScryptKey(ConstByteSpan passphrase, ConstByteSpan salt, int logN) {
  if (logN < 1 || logN > 30) return Fail(Error("scrypt work factor out of range"));
  constexpr uint64_t r = 8, p = 1;
  const uint64_t n = uint64_t{1} << logN;
  // OpenSSL refuses to use more memory than maxmem: allow exactly what this
  // work factor needs (the V array and the B blocks) and a little more.
  const uint64_t maxmem = 128 * r * (n + 2) + 128 * r * p + (1 << 20);
  std::string labeled = ScryptSalt(salt);
  SecretBytes key(kKeySize);
  int ok = EVP_PBE_scrypt(reinterpret_cast<const char*>(passphrase.data()), passphrase.size(),
                          reinterpret_cast<const uint8_t*>(labeled.data()), labeled.size(), n, r, p,
                          maxmem, key.data(), key.size());
  if (ok != 1) return Fail(CryptoError("scrypt"));
  return key;
}

Result<std::vector<uint8_t>> AgeWrapKey(ConstByteSpan key, ConstByteSpan fileKey) {
  CipherCtx ctx = VL_TRY(NewCipher(true, key));
  const uint8_t zero[kAeadNonceSize] = {};
  std::vector<uint8_t> out;
  VL_TRY(SealWith(ctx.get(), zero, fileKey, out));
  return out;
}

Result<std::optional<SecretBytes>> AgeUnwrapKey(ConstByteSpan key, ConstByteSpan wrapped) {
  if (wrapped.size() < kAgeTagSize) return std::optional<SecretBytes>();
  CipherCtx ctx = VL_TRY(NewCipher(false, key));
  const uint8_t zero[kAeadNonceSize] = {};
  SecretBytes plain(wrapped.size() - kAgeTagSize);
  bool ok = VL_TRY(OpenWith(ctx.get(), zero, wrapped, plain.data()));
  if (!ok) return std::optional<SecretBytes>();
  return std::optional<SecretBytes>(std::move(plain));
}

Result<std::array<uint8_t, kAgeMacSize>> AgeHeaderMac(ConstByteSpan fileKey, std::string_view macInput) {
  SecretBytes key = VL_TRY(AgeHkdf(fileKey, {}, "header", kKeySize));
  std::array<uint8_t, kAgeMacSize> mac{};
  size_t len = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                 reinterpret_cast<const uint8_t*>(macInput.data()), macInput.size(), mac.data(),
                 mac.size(), &len) ||
      len != mac.size()) {
    return Fail(CryptoError("HMAC-SHA-256"));
  }
  return mac;
}

ScryptIdentity::ScryptIdentity(std::string_view passphrase, int maxWorkFactor)
    : passphrase_(AsBytes(passphrase)), maxWorkFactor_(maxWorkFactor) {}

Result<SecretBytes> ScryptIdentity::Unwrap(std::span<const AgeStanza> stanzas) const {
  // A passphrase stanza alone proves who made the file: mixed with any
  // other stanza, whoever holds the other key could have made it.
  for (const AgeStanza& s : stanzas) {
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
    if (*workFactor > maxWorkFactor_) {
      return Fail(Errorf("%w: scrypt work factor %d is above the accepted maximum %d",
                         AgeHeaderInvalid(), *workFactor, maxWorkFactor_));
    }
    if (s.body.size() != kAgeFileKeySize + kAgeTagSize) {
      return Fail(InvalidStanza("scrypt stanza holds a file key of the wrong size"));
    }
    SecretBytes key = VL_TRY(AgeScryptKey(passphrase_.span(), *salt, *workFactor));
    auto fileKey = VL_TRY(AgeUnwrapKey(key.span(), s.body));
    if (!fileKey) return Fail(WrongPassword());
    return std::move(*fileKey);
  }
  return Fail(AgeNoMatch());
}

Result<AgeStanza> MakeScryptStanza(std::string_view passphrase, ConstByteSpan fileKey, int workFactor) {
  std::array<uint8_t, kAgeSaltSize> salt{};
  VL_TRY(AgeRandomBytes(salt));
  SecretBytes key = VL_TRY(AgeScryptKey(AsBytes(passphrase), salt, workFactor));
  AgeStanza stanza;
  stanza.type = "scrypt";
  stanza.args = {AgeBase64Encode(salt), std::to_string(workFactor)};
  stanza.body = VL_TRY(AgeWrapKey(key.span(), fileKey));
  return stanza;
}

struct AgeChunkCipher::Contexts {
  CipherCtx seal;
  CipherCtx open;
};

namespace {
void ChunkNonce(uint64_t counter, bool last, uint8_t nonce[kAeadNonceSize]) {
  std::fill(nonce, nonce + kAeadNonceSize, 0);
  for (int i = 10; i >= 0 && counter != 0; --i, counter >>= 8) nonce[i] = static_cast<uint8_t>(counter);
  nonce[11] = last ? 1 : 0;
}
}  // namespace

Result<std::unique_ptr<AgeChunkCipher>> AgeChunkCipher::Create(ConstByteSpan payloadKey) {
  auto ctx = std::make_unique<Contexts>();
  ctx->seal = VL_TRY(NewCipher(true, payloadKey));
  ctx->open = VL_TRY(NewCipher(false, payloadKey));
  return std::unique_ptr<AgeChunkCipher>(new AgeChunkCipher(std::move(ctx)));
}

AgeChunkCipher::AgeChunkCipher(std::unique_ptr<Contexts> ctx) : ctx_(std::move(ctx)) {}
AgeChunkCipher::~AgeChunkCipher() = default;

Status AgeChunkCipher::Seal(uint64_t counter, bool last, ConstByteSpan plain, std::vector<uint8_t>& out) {
  uint8_t nonce[kAeadNonceSize];
  ChunkNonce(counter, last, nonce);
  return SealWith(ctx_->seal.get(), nonce, plain, out);
}

Result<bool> AgeChunkCipher::Open(uint64_t counter, bool last, ConstByteSpan sealed,
                                  std::vector<uint8_t>& out) {
  uint8_t nonce[kAeadNonceSize];
  ChunkNonce(counter, last, nonce);
  if (sealed.size() < kAgeTagSize) return false;
  out.resize(sealed.size() - kAgeTagSize);
  bool ok = VL_TRY(OpenWith(ctx_->open.get(), nonce, sealed, out.data()));
  if (!ok) out.clear();
  return ok;
}

}  // namespace velloran
