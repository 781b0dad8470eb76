// Streaming age version 1 encryption to a passphrase and decryption.
#include "format/age_stream.h"

#include <algorithm>

#include "base/format.h"
#include "format/age_errors.h"
#include "format/age_header.h"

namespace velloran {
namespace {

// 65536 bytes of plaintext and a 16-byte tag, 65552 in all. The reader fills a buffer of this
// size, so a shorter fill marks the last chunk.
constexpr size_t kSealedChunkSize = kAgeChunkSize + kAgeTagSize;
constexpr size_t kPayloadKeySize = 32;
// Version line, "-> scrypt", a 22-column salt, a two-digit work factor, the
// 43-column wrapped key and the MAC line.
constexpr uint64_t kScryptHeaderSize = 150;

Error Damaged(std::string_view detail) { return Errorf("%w: %s", AgePayloadDamaged(), detail); }

// Writer and reader both derive the payload key here, from the file key and the nonce, so changing
// the "payload" label would make existing files unreadable.
Result<std::unique_ptr<AgeChunkCipher>> PayloadCipher(ConstByteSpan fileKey, ConstByteSpan nonce) {
  SecretBytes key = VL_TRY(AgeHkdf(fileKey, nonce, "payload", kPayloadKeySize));
  return AgeChunkCipher::Create(key.span());
}

}  // namespace

uint64_t AgeEncryptedSize(uint64_t payloadSize) {
  // Rounds up, with at least one chunk because an empty payload is still sealed as a lone tag: 0
  // bytes give 150 + 16 + 16 = 182. 65537 bytes give two chunks, so 150 + 16 + 65537 + 32 = 65735.
  uint64_t chunks = std::max<uint64_t>(1, (payloadSize + kAgeChunkSize - 1) / kAgeChunkSize);
  return kScryptHeaderSize + kAgeNonceSize + payloadSize + chunks * kAgeTagSize;
}

Result<std::unique_ptr<AgeEncryptWriter>> AgeEncryptWriter::Create(Writer& dst, std::string_view passphrase,
                                                                  int workFactor) {
  if (passphrase.empty()) return Fail(Error("passphrase can't be empty"));
  // Checked before deriving, so a refused factor costs no scrypt run. The other overload checks
  // again because its callers bring their own derivation.
  if (workFactor < 1 || workFactor > kAgeMaxWorkFactor) {
    return Fail(Errorf("scrypt work factor %d is outside 1 to %d", workFactor, kAgeMaxWorkFactor));
  }
  AgeScryptDerivation derivation = VL_TRY(DeriveFreshAgeScryptKey(passphrase, workFactor));
  return Create(dst, derivation);
}

Result<std::unique_ptr<AgeEncryptWriter>> AgeEncryptWriter::Create(Writer& dst,
                                                                  const AgeScryptDerivation& derivation) {
  if (derivation.workFactor < 1 || derivation.workFactor > kAgeMaxWorkFactor) {
    return Fail(Errorf("scrypt work factor %d is outside 1 to %d", derivation.workFactor, kAgeMaxWorkFactor));
  }
  // Each file gets its own random key. The passphrase only wraps it in the stanza, while the
  // header MAC and the payload key derive from it.
  SecretBytes fileKey(kAgeFileKeySize);
  VL_TRY(AgeRandomBytes(fileKey.span()));
  std::vector<AgeStanza> stanzas;
  stanzas.push_back(VL_TRY(MakeScryptStanza(derivation, fileKey.span())));
  auto mac = VL_TRY(AgeHeaderMac(fileKey.span(), EncodeAgeHeaderForMac(stanzas)));
  std::string header = EncodeAgeHeader(stanzas, mac);

  std::array<uint8_t, kAgeNonceSize> nonce{};
  VL_TRY(AgeRandomBytes(nonce));
  auto cipher = VL_TRY(PayloadCipher(fileKey.span(), nonce));
  // All steps that can fail without `dst` come first, so an earlier failure leaves it untouched.
  // Open() reads the header and the nonce in this same order.
  VL_TRY(dst.Write(AsBytes(header)));
  VL_TRY(dst.Write(nonce));
  return std::unique_ptr<AgeEncryptWriter>(new AgeEncryptWriter(dst, std::move(cipher)));
}

AgeEncryptWriter::AgeEncryptWriter(Writer& dst, std::unique_ptr<AgeChunkCipher> cipher)
    : dst_(dst), cipher_(std::move(cipher)) {
  plain_.reserve(kAgeChunkSize);
  sealed_.reserve(kSealedChunkSize);
}

AgeEncryptWriter::~AgeEncryptWriter() = default;

// The counter advances and the plaintext is dropped only after the sealed bytes were written. Any
// failure is kept in failed_, which Write() and Close() check first, so no chunk is sealed again
// under the same counter after a partial write.
Status AgeEncryptWriter::SealChunk(bool last) {
  sealed_.clear();
  if (auto s = cipher_->Seal(counter_, last, plain_, sealed_); !s) {
    failed_ = s.error();
    return s;
  }
  if (auto s = dst_.Write(sealed_); !s) {
    failed_ = s.error();
    return s;
  }
  ++counter_;
  plain_.clear();
  return Ok();
}

Status AgeEncryptWriter::Write(ConstByteSpan data) {
  if (failed_) return Fail(*failed_);
  if (closed_) return Fail(Error("age: write after close"));
  // Writing 65537 bytes to a new writer first buffers 65536; the second pass seals them as not
  // last and keeps one byte.
  while (!data.empty()) {
    // A full chunk is sealed only once more data shows that it is not the
    // last one: a payload of whole chunks ends with a full last chunk.
    if (plain_.size() == kAgeChunkSize) VL_TRY(SealChunk(false));
    size_t take = std::min(kAgeChunkSize - plain_.size(), data.size());
    plain_.insert(plain_.end(), data.begin(), data.begin() + take);
    data = data.subspan(take);
  }
  return Ok();
}

Status AgeEncryptWriter::Close() {
  if (failed_) return Fail(*failed_);
  if (closed_) return Ok();
  // The buffer is empty here only if nothing was ever written, since Write() holds back a full
  // chunk until more data arrives.
  VL_TRY(SealChunk(true));
  closed_ = true;
  return Ok();
}

Result<std::unique_ptr<AgeDecryptReader>> AgeDecryptReader::Open(Reader& src, const AgeIdentity& identity) {
  AgeHeader header = VL_TRY(ReadAgeHeader(src));
  SecretBytes fileKey = VL_TRY(identity.Unwrap(header.stanzas));
  if (fileKey.size() != kAgeFileKeySize) {
    return Fail(Errorf("%w: the file key has the wrong size", AgeHeaderInvalid()));
  }
  // The MAC key comes from the file key, so the check has to follow unwrapping. A wrong passphrase
  // has already failed in Unwrap(), which keeps it distinct from a changed header.
  auto mac = VL_TRY(AgeHeaderMac(fileKey.span(), header.macInput));
  if (!ConstantTimeEqual(mac, header.mac)) {
    return Fail(AgeHeaderMacMismatch());
  }
  std::array<uint8_t, kAgeNonceSize> nonce{};
  size_t n = VL_TRY(ReadFull(src, nonce));
  if (n != nonce.size()) return Fail(Errorf("%w: the payload nonce is missing", AgeHeaderInvalid()));
  auto cipher = VL_TRY(PayloadCipher(fileKey.span(), nonce));
  return std::unique_ptr<AgeDecryptReader>(new AgeDecryptReader(src, std::move(cipher)));
}

Result<std::unique_ptr<AgeDecryptReader>> AgeDecryptReader::OpenWithPassphrase(Reader& src,
                                                                              std::string_view passphrase,
                                                                              int maxWorkFactor) {
  ScryptIdentity identity(passphrase, maxWorkFactor);
  return Open(src, identity);
}

AgeDecryptReader::AgeDecryptReader(Reader& src, std::unique_ptr<AgeChunkCipher> cipher)
    : src_(src), cipher_(std::move(cipher)) {
  // sealed_ needs its full size as the read target, whereas plain_ must start empty so that the
  // first Read() fetches a chunk.
  sealed_.resize(kSealedChunkSize);
  plain_.reserve(kAgeChunkSize);
}

AgeDecryptReader::~AgeDecryptReader() = default;

// Reads one sealed chunk. A short read means the chunk is the last one; a
// full one is the last one only if it authenticates as such. After the last
// chunk the source must be at its end.
Status AgeDecryptReader::NextChunk() {
  size_t n = VL_TRY(ReadFull(src_, sealed_));
  if (n == 0) return Fail(Damaged("the payload is truncated"));
  bool last = n < sealed_.size();
  // A bare tag is valid only as the first chunk, that of an empty payload. Elsewhere the preceding
  // full chunk should have been marked last.
  if (last && counter_ != 0 && n == kAgeTagSize) {
    return Fail(Damaged("the last chunk is empty"));
  }
  ConstByteSpan chunk(sealed_.data(), n);
  bool ok = VL_TRY(cipher_->Open(counter_, last, chunk, plain_));
  // For a payload of 131072 bytes, chunk 0 opens at the first try; chunk 1 is also full, fails as
  // not last and opens on this second try. A short chunk gets only one try.
  if (!ok && !last) {
    last = true;
    ok = VL_TRY(cipher_->Open(counter_, last, chunk, plain_));
  }
  if (!ok) return Fail(Damaged("a chunk failed authentication"));
  ++counter_;
  plainPos_ = 0;
  if (last) {
    ended_ = true;
    uint8_t extra = 0;
    auto more = src_.Read(ByteSpan(&extra, 1));
    // The chunk itself is authentic and is still released; the failure
    // follows it.
    if (!more) {
      failed_ = more.error();
    } else if (*more != 0) {
      failed_ = Damaged("data follows the end of the encrypted payload");
    }
  }
  return Ok();
}

Result<size_t> AgeDecryptReader::Read(ByteSpan buf) {
  // Buffered plaintext goes out before a stored failure, and the failure is tested before the end,
  // so trailing data is not reported as a normal end. It loops because the chunk of an empty
  // payload yields nothing to return.
  while (plainPos_ == plain_.size()) {
    if (failed_) return Fail(*failed_);
    if (ended_) return 0;
    if (auto s = NextChunk(); !s) {
      failed_ = s.error();
      // Leaves nothing buffered, so later calls enter the loop again and return the stored
      // failure.
      plain_.clear();
      plainPos_ = 0;
      return Fail(*failed_);
    }
  }
  // An empty `buf` also gives 0, which then does not mean the end.
  size_t n = std::min(buf.size(), plain_.size() - plainPos_);
  std::copy_n(plain_.begin() + static_cast<ptrdiff_t>(plainPos_), n, buf.begin());
  plainPos_ += n;
  return n;
}

}  // namespace velloran
