// The primitives of age version 1 cryptography on libgcrypt 1.10: the
// backend of format/age_crypto.h for the Windows build, where OpenSSL is
// not available to the cross compiler.
//
// Written here because libgcrypt 1.10 has no such function: HKDF-SHA-256
// (RFC 5869), built on libgcrypt's HMAC exactly as the RFC defines it, and
// the constant-time comparison. The random bytes come from the system's
// generator (BCryptGenRandom on Windows), not from libgcrypt's own pool.
#include "format/age_crypto.h"

#include <gcrypt.h>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

#include <mutex>
#include <string>

#include "base/format.h"
#include "format/gcrypt/gcrypt_init.h"

namespace velloran {
namespace {

// Derives keys, draws random bytes and seals or opens messages, turning libgcrypt's error codes
// into Status and Result values. HmacSha256, ScryptKey and ChaCha20Poly1305::Create run
// EnsureGcrypt first; AgeHkdf gets this through HmacSha256, and Seal and Open through the object
// that Create built. That object owns one keyed cipher handle, and each Seal or Open sets its
// nonce on it, so one object must not serve two threads at once.
constexpr size_t kKeySize = 32;
constexpr size_t kHashSize = 32;

Error GcryptError(std::string_view what, gcry_error_t err) {
  return Errorf("%s failed: %s", what, std::string_view(gcry_strerror(err)));
}

struct CipherClose {
  void operator()(gcry_cipher_hd_t h) const { gcry_cipher_close(h); }
};
using CipherHandle = std::unique_ptr<std::remove_pointer_t<gcry_cipher_hd_t>, CipherClose>;

}  // namespace

void SecureWipe(ByteSpan bytes) {
  // Writes through a volatile pointer must be kept by the compiler, even when the buffer is never
  // read again.
  volatile uint8_t* p = bytes.data();
  for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

bool ConstantTimeEqual(ConstByteSpan a, ConstByteSpan b) {
  if (a.size() != b.size()) return false;
  uint8_t diff = 0;
  // Differences are gathered with OR and without an early exit: 0x12 against 0x13 gives 1, and no
  // later byte can clear that bit.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

Status AgeRandomBytes(ByteSpan out) {
#ifdef _WIN32
  NTSTATUS st = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (st != 0) return Fail(Errorf("BCryptGenRandom failed: 0x%x", static_cast<uint32_t>(st)));
#else
  size_t done = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop resumes behind those already
  // written; an empty span makes no call.
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) return Fail(Errorf("getrandom: %s", ErrnoText(errno)));
    done += static_cast<size_t>(n);
  }
#endif
  return Ok();
}

Result<std::array<uint8_t, 32>> HmacSha256(ConstByteSpan key, ConstByteSpan data) {
  VL_TRY(EnsureGcrypt());
  gcry_mac_hd_t h = nullptr;
  if (gcry_error_t err = gcry_mac_open(&h, GCRY_MAC_HMAC_SHA256, 0, nullptr)) {
    return Fail(GcryptError("HMAC-SHA-256", err));
  }
  std::array<uint8_t, 32> mac{};
  size_t len = mac.size();
  // Each step runs only if the one before succeeded, and the handle is closed before the error is
  // examined, so a failing step does not leak it.
  gcry_error_t err = gcry_mac_setkey(h, key.data(), key.size());
  if (!err) err = gcry_mac_write(h, data.data(), data.size());
  if (!err) err = gcry_mac_read(h, mac.data(), &len);
  gcry_mac_close(h);
  if (err) return Fail(GcryptError("HMAC-SHA-256", err));
  if (len != mac.size()) return Fail(Error("HMAC-SHA-256 failed"));
  return mac;
}

Result<SecretBytes> AgeHkdf(ConstByteSpan ikm, ConstByteSpan salt, std::string_view info, size_t size) {
  // The block counter is a single byte that starts at 1, which caps the output at 255 blocks of 32
  // bytes, that is 8160.
  if (size > 255 * kHashSize) return Fail(Error("HKDF failed: output too long"));
  // Extract: an empty salt stands for a hash length of zeros.
  std::array<uint8_t, kHashSize> zeros{};
  auto prkArray = VL_TRY(HmacSha256(salt.empty() ? ConstByteSpan(zeros) : salt, ikm));
  SecretBytes prk(prkArray);
  SecureWipe(prkArray);
  // Expand: T(i) = HMAC(PRK, T(i-1) | info | i).
  SecretBytes out(size);
  SecretBytes block(kHashSize + info.size() + 1);
  size_t previous = 0;
  // For 48 bytes the first round hashes info|1 and yields 32 bytes, the second hashes T(1)|info|2
  // and yields the remaining 16.
  for (size_t done = 0, i = 1; done < size; ++i) {
    std::copy(info.begin(), info.end(), block.data() + previous);
    block.data()[previous + info.size()] = static_cast<uint8_t>(i);
    auto t = VL_TRY(HmacSha256(prk.span(), ConstByteSpan(block.data(), previous + info.size() + 1)));
    const size_t take = std::min(kHashSize, size - done);
    std::copy_n(t.begin(), take, out.data() + done);
    std::copy(t.begin(), t.end(), block.data());
    SecureWipe(t);
    previous = kHashSize;
    done += take;
  }
  return out;
}

Result<SecretBytes> ScryptKey(ConstByteSpan passphrase, ConstByteSpan salt, int logN, int p, size_t size) {
  // The upper bound keeps 1 << logN within a 32-bit int: 30 gives 1,073,741,824, while 31 would
  // overflow.
  if (logN < 1 || logN > 30 || p < 1) return Fail(Error("scrypt work factor out of range"));
  VL_TRY(EnsureGcrypt());
  SecretBytes key(size);
  // GCRY_KDF_SCRYPT takes N as the sub-algorithm and p as the iteration
  // count; its block size r is 8.
  gcry_error_t err = gcry_kdf_derive(passphrase.data(), passphrase.size(), GCRY_KDF_SCRYPT, 1 << logN, salt.data(),
                                     salt.size(), static_cast<unsigned long>(p), key.size(), key.data());
  if (err) return Fail(GcryptError("scrypt", err));
  return key;
}

struct ChaCha20Poly1305::State {
  CipherHandle handle;
};

ChaCha20Poly1305::ChaCha20Poly1305(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChaCha20Poly1305::~ChaCha20Poly1305() = default;

Result<std::unique_ptr<ChaCha20Poly1305>> ChaCha20Poly1305::Create(ConstByteSpan key) {
  if (key.size() != kKeySize) return Fail(Error("ChaCha20-Poly1305 needs a 32-byte key"));
  VL_TRY(EnsureGcrypt());
  gcry_cipher_hd_t h = nullptr;
  if (gcry_error_t err = gcry_cipher_open(&h, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0)) {
    return Fail(GcryptError("ChaCha20-Poly1305 setup", err));
  }
  auto state = std::make_unique<State>();
  // The handle gets its owner before the key is set, so a failing setkey still closes it on
  // return.
  state->handle.reset(h);
  if (gcry_error_t err = gcry_cipher_setkey(h, key.data(), key.size())) {
    return Fail(GcryptError("ChaCha20-Poly1305 setup", err));
  }
  return std::unique_ptr<ChaCha20Poly1305>(new ChaCha20Poly1305(std::move(state)));
}

// Appends ciphertext and tag to `out`, keeping what it held. `plain` must not point into `out`,
// because the resize may move its storage. The caller must not repeat a nonce under one key.
Status ChaCha20Poly1305::Seal(const std::array<uint8_t, kAeadNonceSize>& nonce, ConstByteSpan plain,
                              std::vector<uint8_t>& out) {
  gcry_cipher_hd_t h = state_->handle.get();
  size_t start = out.size();
  out.resize(start + plain.size() + kAgeTagSize);
  gcry_error_t err = gcry_cipher_setiv(h, nonce.data(), nonce.size());
  // The message is sealed in one call, which is therefore the final one.
  if (!err) err = gcry_cipher_final(h);
  if (!err) err = gcry_cipher_encrypt(h, out.data() + start, plain.size(), plain.data(), plain.size());
  if (!err) err = gcry_cipher_gettag(h, out.data() + start + plain.size(), kAgeTagSize);
  if (err) return Fail(GcryptError("ChaCha20-Poly1305 encryption", err));
  return Ok();
}

// Gives true for an authentic message, false for one that is too short or whose tag does not
// match, and an error when libgcrypt itself fails. `out` needs room for the sealed size less the
// tag. It is written before the tag is checked, so its contents count only after true.
Result<bool> ChaCha20Poly1305::Open(const std::array<uint8_t, kAeadNonceSize>& nonce, ConstByteSpan sealed,
                                    uint8_t* out) {
  if (sealed.size() < kAgeTagSize) return false;
  gcry_cipher_hd_t h = state_->handle.get();
  const size_t plainSize = sealed.size() - kAgeTagSize;
  gcry_error_t err = gcry_cipher_setiv(h, nonce.data(), nonce.size());
  if (!err) err = gcry_cipher_final(h);
  if (!err) err = gcry_cipher_decrypt(h, out, plainSize, sealed.data(), plainSize);
  if (err) return Fail(GcryptError("ChaCha20-Poly1305 decryption", err));
  err = gcry_cipher_checktag(h, sealed.data() + plainSize, kAgeTagSize);
  // gcry_err_code strips the error source from the value; a mismatch is an answer about the
  // message, not a failure of the library.
  if (gcry_err_code(err) == GPG_ERR_CHECKSUM) return false;
  if (err) return Fail(GcryptError("ChaCha20-Poly1305 tag", err));
  return true;
}

}  // namespace velloran
