// The primitives of age version 1 cryptography on OpenSSL libcrypto 3.0:
// the Linux backend of format/age_crypto.h.
#include "format/age_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <string>

#include "base/format.h"

namespace velloran {
namespace {

// Wraps libcrypto for the age format: random bytes, HMAC, two key derivations and an AEAD cipher.
// AgeHkdf and ScryptKey return keys as SecretBytes, and a 32-byte key goes to
// ChaCha20Poly1305::Create, which keys one context for sealing and one for opening. Seal and Open
// then set just the nonce on those contexts, so one object must not be used from two threads at
// once. Library failures become errors through CryptoError, while a tag that does not match is an
// ordinary false result of Open.
constexpr size_t kKeySize = 32;

// OpenSSL's own reason for the failure of `what`; never carries key material.
Error CryptoError(std::string_view what) {
  // Takes the oldest entry of this thread's error queue and drops the rest, so that a later
  // failure is not reported with a stale reason. Code 0 means the queue was empty.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Errorf("%s failed", what);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return Errorf("%s failed: %s", what, std::string_view(buf));
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Sets cipher and key but no nonce, which Seal and Open supply on each call. OpenSSL reads 32
// bytes from `key` without being told its length, so the caller checks the size first.
Result<CipherCtx> NewCipher(bool encrypt, ConstByteSpan key) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Fail(CryptoError("EVP_CIPHER_CTX_new"));
  int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nullptr)
                   : EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nullptr);
  if (ok != 1) return Fail(CryptoError("ChaCha20-Poly1305 setup"));
  return ctx;
}

}  // namespace

void SecureWipe(ByteSpan bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

// The lengths are compared first, which keeps CRYPTO_memcmp inside both buffers. Only the contents
// are compared in constant time; a difference in length returns at once.
bool ConstantTimeEqual(ConstByteSpan a, ConstByteSpan b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Status AgeRandomBytes(ByteSpan out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) return Fail(CryptoError("RAND_bytes"));
  return Ok();
}

Result<std::array<uint8_t, 32>> HmacSha256(ConstByteSpan key, ConstByteSpan data) {
  std::array<uint8_t, 32> mac{};
  size_t len = 0;
  // EVP_Q_mac returns null on failure. The length is checked as well, so a short result is never
  // returned padded with the zeros `mac` starts with.
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(), data.data(), data.size(),
                 mac.data(), mac.size(), &len) ||
      len != mac.size()) {
    return Fail(CryptoError("HMAC-SHA-256"));
  }
  return mac;
}

Result<SecretBytes> AgeHkdf(ConstByteSpan ikm, ConstByteSpan salt, std::string_view info, size_t size) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return Fail(CryptoError("HKDF"));
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can be released before the
  // null check.
  EVP_KDF_free(kdf);
  if (!ctx) return Fail(CryptoError("HKDF"));
  // Room for digest, key, salt, info and the end marker. With an empty salt four are used, and the
  // end marker moves up one place.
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
  // Freed before the result is looked at, so success and failure both release it.
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) return Fail(CryptoError("HKDF"));
  return out;
}

// The cost is N = 2^logN with r fixed at 8, so a block takes 128 * 8 = 1024 bytes. For logN 18 and
// p 1, maxmem is 1024 * 262146 + 1024 + 1048576 = 269487104 bytes. The bound of 30 on logN keeps
// the shift and the first product far within 64 bits.
Result<SecretBytes> ScryptKey(ConstByteSpan passphrase, ConstByteSpan salt, int logN, int p, size_t size) {
  if (logN < 1 || logN > 30 || p < 1) return Fail(Error("scrypt work factor out of range"));
  constexpr uint64_t r = 8;
  const uint64_t n = uint64_t{1} << logN;
  // OpenSSL refuses to use more memory than maxmem: allow exactly what this
  // work factor needs (the V array and the B blocks) and a little more.
  const uint64_t maxmem = 128 * r * (n + 2) + 128 * r * static_cast<uint64_t>(p) + (1 << 20);
  SecretBytes key(size);
  int ok = EVP_PBE_scrypt(reinterpret_cast<const char*>(passphrase.data()), passphrase.size(), salt.data(),
                          salt.size(), n, r, static_cast<uint64_t>(p), maxmem, key.data(), key.size());
  if (ok != 1) return Fail(CryptoError("scrypt"));
  return key;
}

struct ChaCha20Poly1305::State {
  CipherCtx seal;
  CipherCtx open;
};

ChaCha20Poly1305::ChaCha20Poly1305(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChaCha20Poly1305::~ChaCha20Poly1305() = default;

Result<std::unique_ptr<ChaCha20Poly1305>> ChaCha20Poly1305::Create(ConstByteSpan key) {
  if (key.size() != kKeySize) return Fail(Error("ChaCha20-Poly1305 needs a 32-byte key"));
  auto state = std::make_unique<State>();
  state->seal = VL_TRY(NewCipher(true, key));
  state->open = VL_TRY(NewCipher(false, key));
  return std::unique_ptr<ChaCha20Poly1305>(new ChaCha20Poly1305(std::move(state)));
}

// Appends ciphertext and tag to `out`, leaving what it already holds in place. `plain` must not
// point into `out`, because the resize may move the buffer. A nonce must never be used twice under
// one key. After an error `out` stays enlarged and its new tail is not usable.
Status ChaCha20Poly1305::Seal(const std::array<uint8_t, kAeadNonceSize>& nonce, ConstByteSpan plain,
                              std::vector<uint8_t>& out) {
  EVP_CIPHER_CTX* ctx = state_->seal.get();
  // Null cipher and key keep those set by NewCipher; the new nonce restarts the context for
  // another message.
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1) {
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
  // With 10 bytes already in `out` and 5 of plaintext, the ciphertext fills offsets 10 to 14 and
  // the tag starts at 15. The tag can be fetched only after the final call. For empty plaintext
  // `len` is still 0.
  if (EVP_EncryptFinal_ex(ctx, out.data() + start + len, &finalLen) != 1 ||
      static_cast<size_t>(len + finalLen) != plain.size() ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kAgeTagSize, out.data() + start + plain.size()) != 1) {
    return Fail(CryptoError("ChaCha20-Poly1305 encryption"));
  }
  return Ok();
}

// `out` needs room for the sealed size less the tag. Plaintext is written there before the tag has
// been checked, so the caller must discard it unless the result is true.
Result<bool> ChaCha20Poly1305::Open(const std::array<uint8_t, kAeadNonceSize>& nonce, ConstByteSpan sealed,
                                    uint8_t* out) {
  if (sealed.size() < kAgeTagSize) return false;
  EVP_CIPHER_CTX* ctx = state_->open.get();
  size_t plainSize = sealed.size() - kAgeTagSize;
  if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1) {
    return Fail(CryptoError("ChaCha20-Poly1305 nonce"));
  }
  int len = 0;
  if (plainSize > 0 && EVP_DecryptUpdate(ctx, out, &len, sealed.data(), static_cast<int>(plainSize)) != 1) {
    return Fail(CryptoError("ChaCha20-Poly1305 decryption"));
  }
  // The tag is set on a copy: OpenSSL's control call takes a mutable pointer.
  uint8_t tag[kAgeTagSize];
  std::copy(sealed.begin() + static_cast<ptrdiff_t>(plainSize), sealed.end(), tag);
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kAgeTagSize, tag) != 1) {
    return Fail(CryptoError("ChaCha20-Poly1305 tag"));
  }
  int finalLen = 0;
  // This call compares the tag. A mismatch is reported as false, and the queue is cleared so that
  // it cannot surface as the reason of a later, unrelated failure.
  int ok = EVP_DecryptFinal_ex(ctx, out + len, &finalLen);
  ERR_clear_error();
  return ok == 1;
}

}  // namespace velloran
