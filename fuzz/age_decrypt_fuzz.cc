// Fuzz target for age decryption, in two modes.
//
// Raw mode (any input not starting with 0xFF): the input is decrypted as an
// age file with a fixed passphrase. The identity accepts only tiny work
// factors, so that inputs with a real scrypt stanza stay fast and the time
// goes to the header grammar. Besides crashes it checks that every header
// that parses re-encodes to exactly the bytes it was read from (a header
// has only one encoding).
//
// Damage mode (input starting with 0xFF): a payload of a size taken from
// the input is encrypted at work factor 1, the file is cut, extended or has
// one byte changed as the input says, and decrypted again. An unchanged
// file must decrypt to the payload; a changed one must fail, and whatever
// was released before the failure must be a prefix of the payload. Since
// the MAC and the tags cannot be forged, only this mode reaches the STREAM
// decryption with authentic chunks.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "format/age_header.h"
#include "format/age_stream.h"

namespace {

class MemoryReader : public velloran::Reader {
 public:
  MemoryReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  velloran::Result<size_t> Read(velloran::ByteSpan buf) override {
    size_t n = std::min(buf.size(), size_ - pos_);
    std::copy_n(data_ + pos_, n, buf.data());
    pos_ += n;
    return n;
  }
  size_t pos() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class StringWriter : public velloran::Writer {
 public:
  velloran::Status Write(velloran::ConstByteSpan data) override {
    out.append(reinterpret_cast<const char*>(data.data()), data.size());
    return velloran::Ok();
  }
  std::string out;
};

void DamageMode(const uint8_t* data, size_t size) {
  if (size < 9) return;
  size_t plainSize = ((size_t{data[1]} << 16) | (size_t{data[2]} << 8) | data[3]) % (3 * 65536 + 2);
  std::string plain(plainSize, '\0');
  for (size_t i = 0; i < plainSize; ++i) plain[i] = static_cast<char>(i * 7 + i / 65536);
  StringWriter out;
  auto writer = velloran::AgeEncryptWriter::Create(out, "fuzz", 1);
  if (!writer || !(*writer)->Write(velloran::AsBytes(plain)) || !(*writer)->Close()) std::abort();
  std::string file = out.out;

  size_t where = ((size_t{data[5]} << 24) | (size_t{data[6]} << 16) | (size_t{data[7]} << 8) | data[8]) % file.size();
  bool changed = true;
  switch (data[4] % 4) {
    case 0:
      changed = false;
      break;
    case 1:
      file.resize(where);
      break;
    case 2:
      file.append(reinterpret_cast<const char*>(data + 9), size - 9);
      changed = size > 9;
      break;
    case 3:
      file[where] = static_cast<char>(file[where] ^ (data[size - 1] | 1));
      break;
  }

  MemoryReader src(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  velloran::ScryptIdentity identity("fuzz", 2);
  auto reader = velloran::AgeDecryptReader::Open(src, identity);
  if (!reader) {
    if (!changed) std::abort();
    return;
  }
  std::string released;
  uint8_t buf[8192];
  bool failed = false;
  for (;;) {
    auto n = (*reader)->Read(buf);
    if (!n) {
      failed = true;
      break;
    }
    if (*n == 0) break;
    released.append(reinterpret_cast<const char*>(buf), *n);
  }
  if (failed != changed) std::abort();
  if (plain.compare(0, released.size(), released) != 0 || released.size() > plain.size()) std::abort();
  if (!failed && released != plain) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] == 0xFF) {
    DamageMode(data, size);
    return 0;
  }
  {
    MemoryReader src(data, size);
    auto header = velloran::ReadAgeHeader(src);
    if (header) {
      std::string original(reinterpret_cast<const char*>(data), src.pos());
      if (velloran::EncodeAgeHeader(header->stanzas, header->mac) != original) std::abort();
      if (velloran::EncodeAgeHeaderForMac(header->stanzas) != header->macInput) std::abort();
    }
  }
  MemoryReader src(data, size);
  velloran::ScryptIdentity identity("fuzz", /*maxWorkFactor=*/2);
  auto reader = velloran::AgeDecryptReader::Open(src, identity);
  if (!reader) return 0;
  uint8_t buf[4096];
  for (;;) {
    auto n = (*reader)->Read(buf);
    if (!n || *n == 0) break;
  }
  return 0;
}
