// Streaming age version 1 encryption and decryption of a payload.
//
// AgeEncryptWriter encrypts to exactly one passphrase (scrypt) recipient: it
// writes the header and the payload nonce when created and then one sealed
// 64 KiB chunk whenever the next byte shows that the chunk is not the last;
// Close() seals the last chunk. AgeDecryptReader reads and authenticates the
// header when opened (the failures that callers tell apart are in
// format/age_errors.h) and then releases the plaintext chunk by chunk, each
// only after its chunk authenticated, so that damage further on surfaces as
// AgePayloadDamaged() after the earlier chunks were read.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "format/age_crypto.h"

namespace velloran {

// Size of the encrypted file for a payload of `payloadSize` bytes, with the
// 150-byte header of one scrypt stanza at a two-digit work factor (as the
// default 18): header, nonce and one tag per started chunk, at least one.
uint64_t AgeEncryptedSize(uint64_t payloadSize);

class AgeEncryptWriter : public Writer {
 public:
  // Writes the header and nonce to `dst`, which must outlive the writer.
  // An empty passphrase and work factors outside 1..kAgeMaxWorkFactor are
  // refused (a file the reader would refuse is never written).
  static Result<std::unique_ptr<AgeEncryptWriter>> Create(Writer& dst, std::string_view passphrase,
                                                          int workFactor = kAgeDefaultWorkFactor);
  // The same under a derivation made beforehand (a fresh salt of its own,
  // used for this one file), which the caller may keep to read the file
  // back without deriving again.
  static Result<std::unique_ptr<AgeEncryptWriter>> Create(Writer& dst, const AgeScryptDerivation& derivation);
  ~AgeEncryptWriter() override;

  Status Write(ConstByteSpan data) override;
  // Seals the last chunk. The file is incomplete without it; `dst` itself is
  // not closed. Calling it again does nothing; writing after it fails.
  Status Close();

 private:
  AgeEncryptWriter(Writer& dst, std::unique_ptr<AgeChunkCipher> cipher);
  Status SealChunk(bool last);

  Writer& dst_;
  std::unique_ptr<AgeChunkCipher> cipher_;
  std::vector<uint8_t> plain_;
  std::vector<uint8_t> sealed_;
  uint64_t counter_ = 0;
  bool closed_ = false;
  std::optional<Error> failed_;
};

class AgeDecryptReader : public Reader {
 public:
  // Reads the header and the nonce from `src`, which must outlive the
  // reader, and unwraps the file key with `identity`.
  static Result<std::unique_ptr<AgeDecryptReader>> Open(Reader& src, const AgeIdentity& identity);
  // The same with a passphrase identity accepting work factors up to
  // `maxWorkFactor`.
  static Result<std::unique_ptr<AgeDecryptReader>> OpenWithPassphrase(
      Reader& src, std::string_view passphrase, int maxWorkFactor = kAgeMaxWorkFactor);
  ~AgeDecryptReader() override;

  // Plaintext of authenticated chunks; 0 at the authenticated end. Once a
  // failure is returned, every later call returns it again.
  Result<size_t> Read(ByteSpan buf) override;

 private:
  AgeDecryptReader(Reader& src, std::unique_ptr<AgeChunkCipher> cipher);
  Status NextChunk();

  Reader& src_;
  std::unique_ptr<AgeChunkCipher> cipher_;
  std::vector<uint8_t> sealed_;
  std::vector<uint8_t> plain_;
  size_t plainPos_ = 0;
  uint64_t counter_ = 0;
  bool ended_ = false;
  std::optional<Error> failed_;
};

}  // namespace velloran
