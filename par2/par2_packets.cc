// Building and strictly reading PAR2 2.0 packets.
#include "par2/par2_packets.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace velloran {

// Feeding the running value back into crc32 gives the same result as one call over the whole
// slice. Empty data give 0, zlib's starting value.
uint32_t Par2SliceCrc32(ConstByteSpan data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths as uInt; a slice is fed in parts below its limit.
  while (!data.empty()) {
    const size_t part = std::min<size_t>(data.size(), 1u << 30);
    crc = crc32(crc, data.data(), static_cast<uInt>(part));
    data = data.subspan(part);
  }
  return static_cast<uint32_t>(crc);
}

using namespace std::string_view_literals;

// The types contain NULs, so they need the sv literals: built from a plain character pointer, a
// view would stop after "PAR 2.0". Each is exactly 16 bytes, because ReadPacketAt compares it with
// the full type field of a header.
const std::string_view kPar2TypeMain = "PAR 2.0\0Main\0\0\0\0"sv;
const std::string_view kPar2TypeFileDesc = "PAR 2.0\0FileDesc"sv;
const std::string_view kPar2TypeSliceChecksums = "PAR 2.0\0IFSC\0\0\0\0"sv;
const std::string_view kPar2TypeRecoverySlice = "PAR 2.0\0RecvSlic"sv;
const std::string_view kPar2TypeCreator = "PAR 2.0\0Creator\0"sv;

namespace {

constexpr std::string_view kMagic = "PAR2\0PKT"sv;
// Where the packet MD5 starts to count: the recovery set ID.
constexpr size_t kHashedFrom = 32;
// The window in which a damaged stretch is searched for the next header.
constexpr size_t kSearchChunk = 1 << 16;

void PutDigest(std::vector<uint8_t>& out, const Md5Digest& d) { out.insert(out.end(), d.begin(), d.end()); }

Md5Digest GetDigest(const uint8_t* p) {
  Md5Digest d;
  std::memcpy(d.data(), p, d.size());
  return d;
}

// Counts from the start of the vector, so it suits a body built in a vector of its own. A file
// description with the name "a.bin" grows from 56 + 5 = 61 to 64 bytes; a length already divisible
// by 4 stays.
void PadTo4(std::vector<uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

}  // namespace

// Shifting instead of copying memory makes the bytes independent of the host's byte order: 1024
// becomes 00 04 00 00.
void Par2PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Par2PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Starts with the highest byte, so that each shift makes room for the next lower one. The caller
// guarantees four readable bytes.
uint32_t Par2GetU32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t Par2GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

Md5Digest Par2FileId(const Md5Digest& md5Prefix, uint64_t length, std::string_view name) {
  std::vector<uint8_t> data;
  PutDigest(data, md5Prefix);
  Par2PutU64(data, length);
  // The name enters without terminator or padding, which is why ParsePar2FileDesc strips the NULs
  // before it compares IDs.
  data.insert(data.end(), name.begin(), name.end());
  return Md5Of(data);
}

// The last byte weighs most, so the comparison runs from byte 15 down: an ID ending in 01 comes
// before one ending in 02, whatever their first bytes. Equal IDs give false, as a sort needs.
bool Par2FileIdLess(const Md5Digest& a, const Md5Digest& b) {
  for (int i = 15; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// The fields land at fixed offsets: magic 0, length 8, MD5 16, set ID 32, type 48, body 64. The
// type must therefore be 16 bytes long; a shorter or longer one would shift the body.
std::vector<uint8_t> Par2Packet(const Md5Digest& setId, std::string_view type, ConstByteSpan body) {
  std::vector<uint8_t> out(kMagic.begin(), kMagic.end());
  Par2PutU64(out, kPar2HeaderSize + body.size());
  out.resize(out.size() + 16);  // the packet MD5, filled in below
  PutDigest(out, setId);
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), body.begin(), body.end());
  // The hash is taken once the body is in place. It starts behind its own field, so filling that
  // in afterwards does not change it.
  const Md5Digest md5 = Md5Of(ConstByteSpan(out).subspan(kHashedFrom));
  std::copy(md5.begin(), md5.end(), out.begin() + 16);
  return out;
}

// The count covers the recovery files only; a reader gets the number of the others from the body's
// length. LoadSet takes the MD5 of this body for the set ID, so any change in order or content
// makes another set.
std::vector<uint8_t> Par2MainPacketBody(const Par2MainBody& main) {
  std::vector<uint8_t> out;
  Par2PutU64(out, main.sliceSize);
  Par2PutU32(out, static_cast<uint32_t>(main.recoveryFiles.size()));
  for (const Md5Digest& id : main.recoveryFiles) PutDigest(out, id);
  for (const Md5Digest& id : main.nonRecoveryFiles) PutDigest(out, id);
  return out;
}

std::vector<uint8_t> Par2FileDescBody(const Par2FileDesc& desc) {
  std::vector<uint8_t> out;
  PutDigest(out, desc.fileId);
  PutDigest(out, desc.md5);
  PutDigest(out, desc.md5Prefix);
  Par2PutU64(out, desc.length);
  out.insert(out.end(), desc.name.begin(), desc.name.end());
  PadTo4(out);
  return out;
}

// Slices carry no number: their position is their index, so the vector must be in file order. The
// body is 16 + 20 × n bytes and needs no padding.
std::vector<uint8_t> Par2SliceChecksumsBody(const Md5Digest& fileId, const std::vector<Par2SliceCheck>& slices) {
  std::vector<uint8_t> out;
  PutDigest(out, fileId);
  for (const Par2SliceCheck& s : slices) {
    PutDigest(out, s.md5);
    Par2PutU32(out, s.crc32);
  }
  return out;
}

std::vector<uint8_t> Par2CreatorBody(std::string_view creator) {
  std::vector<uint8_t> out(creator.begin(), creator.end());
  PadTo4(out);
  return out;
}

std::optional<Par2MainBody> ParsePar2Main(ConstByteSpan body) {
  // Checked before the subtraction is relied on: with fewer than 12 bytes the unsigned difference
  // would wrap.
  if (body.size() < 12 || (body.size() - 12) % 16 != 0) return std::nullopt;
  Par2MainBody main;
  main.sliceSize = Par2GetU64(body.data());
  const uint64_t count = Par2GetU32(body.data() + 8);
  const uint64_t listed = (body.size() - 12) / 16;
  // A slice size of zero would later be a divisor in LoadSet. A count above the IDs present is
  // malformed; a lower one is not: 60 bytes list three IDs, and with a count of 2 the third is a
  // non-recovery file.
  if (main.sliceSize == 0 || main.sliceSize % 4 != 0 || count > listed) return std::nullopt;
  for (uint64_t i = 0; i < listed; ++i) {
    Md5Digest id = GetDigest(body.data() + 12 + 16 * i);
    (i < count ? main.recoveryFiles : main.nonRecoveryFiles).push_back(id);
  }
  return main;
}

std::optional<Par2FileDesc> ParsePar2FileDesc(ConstByteSpan body) {
  // Exactly 56 bytes pass here with an empty name, which the test after the stripping rejects.
  if (body.size() < 56) return std::nullopt;
  Par2FileDesc desc;
  desc.fileId = GetDigest(body.data());
  desc.md5 = GetDigest(body.data() + 16);
  desc.md5Prefix = GetDigest(body.data() + 32);
  desc.length = Par2GetU64(body.data() + 48);
  std::string_view name = AsChars(body.subspan(56));
  // The name is padded with NULs to a multiple of 4; it may not contain one.
  while (!name.empty() && name.back() == '\0') name.remove_suffix(1);
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  // The view points into the packet body; the copy lets the description outlive it.
  desc.name = std::string(name);
  // The ID must be the one of the rest, or the packet describes another file.
  if (Par2FileId(desc.md5Prefix, desc.length, desc.name) != desc.fileId) return std::nullopt;
  return desc;
}

std::optional<std::pair<Md5Digest, std::vector<Par2SliceCheck>>> ParsePar2SliceChecksums(ConstByteSpan body) {
  // A body of just 16 bytes is valid and gives an ID with no slices, which is what an empty file
  // has.
  if (body.size() < 16 || (body.size() - 16) % 20 != 0) return std::nullopt;
  std::pair<Md5Digest, std::vector<Par2SliceCheck>> out;
  out.first = GetDigest(body.data());
  for (size_t at = 16; at < body.size(); at += 20) {
    Par2SliceCheck s;
    s.md5 = GetDigest(body.data() + at);
    s.crc32 = Par2GetU32(body.data() + at + 16);
    out.second.push_back(s);
  }
  return out;
}

namespace {

// Reads up to buf.size() bytes at `offset`; fewer only at the end of the file.
Result<size_t> ReadAt(HandleFile& file, int64_t offset, ByteSpan buf) {
  // The file position is left behind the bytes read, and ReadPar2RecoveryData continues from
  // there.
  VL_TRY(file.Seek(offset));
  return ReadFull(file, buf);
}

// The offset of the next packet magic at or after `from`, or nullopt at the
// end of the file.
Result<std::optional<int64_t>> FindMagic(HandleFile& file, int64_t from) {
  std::vector<uint8_t> buf(kSearchChunk + kMagic.size());
  for (;;) {
    const size_t got = VL_TRY(ReadAt(file, from, buf));
    if (got < kMagic.size()) return std::optional<int64_t>();
    const std::string_view window = AsChars(ConstByteSpan(buf.data(), got));
    const size_t hit = window.find(kMagic);
    if (hit != std::string_view::npos) return std::optional<int64_t>(from + static_cast<int64_t>(hit));
    // A short read means the end of the file, and the whole rest has just been searched.
    if (got < buf.size()) return std::optional<int64_t>();
    // The last seven bytes are searched again, since a magic may begin there and end in the next
    // window. A full window of 65544 bytes moves the start by 65537.
    from += static_cast<int64_t>(got - kMagic.size() + 1);
  }
}

// MD5 of `length` bytes at `offset` that follow the already hashed `head`;
// nullopt when the file ends before.
Result<std::optional<Md5Digest>> HashStretch(HandleFile& file, ConstByteSpan head, int64_t offset, uint64_t length) {
  Md5Stream md;
  md.Update(head);
  VL_TRY(file.Seek(offset));
  // The buffer is at most 1 MiB, so a large slice is hashed without being held in memory.
  std::vector<uint8_t> buf(std::min<uint64_t>(length, 1 << 20));
  while (length > 0) {
    ByteSpan part(buf.data(), std::min<uint64_t>(length, buf.size()));
    const size_t got = VL_TRY(ReadFull(file, part));
    // A stretch cut off by the end of the file is no match, not an error; only a failed seek or
    // read is returned as one.
    if (got != part.size()) return std::optional<Md5Digest>();
    md.Update(part);
    length -= got;
  }
  return std::optional<Md5Digest>(md.Finish());
}

// The packet at `offset` when its header is sane and its MD5 matches.
Result<std::optional<Par2FoundPacket>> ReadPacketAt(HandleFile& file, int64_t offset, uint64_t maxLength) {
  uint8_t header[kPar2HeaderSize];
  if (VL_TRY(ReadAt(file, offset, header)) != kPar2HeaderSize) return std::optional<Par2FoundPacket>();
  if (std::memcmp(header, kMagic.data(), kMagic.size()) != 0) return std::optional<Par2FoundPacket>();
  Par2FoundPacket p;
  p.offset = offset;
  p.length = Par2GetU64(header + 8);
  // The lower bound keeps the body length below from wrapping, and the upper one limits what a
  // damaged length field can make the body allocate.
  if (p.length < kPar2HeaderSize || p.length % 4 != 0 || p.length > maxLength) return std::optional<Par2FoundPacket>();
  const Md5Digest want = GetDigest(header + 16);
  p.setId = GetDigest(header + 32);
  // The explicit length keeps the NULs inside the type.
  p.type.assign(reinterpret_cast<const char*>(header) + 48, 16);
  const uint64_t bodyLength = p.length - kPar2HeaderSize;
  const ConstByteSpan hashedHead(header + kHashedFrom, kPar2HeaderSize - kHashedFrom);
  if (p.type == kPar2TypeRecoverySlice) {
    // The slice data stays in the file; only its MD5 is checked now.
    if (bodyLength < 8) return std::optional<Par2FoundPacket>();
    uint8_t exponent[4];
    if (VL_TRY(ReadAt(file, offset + kPar2HeaderSize, exponent)) != 4) return std::optional<Par2FoundPacket>();
    // The MD5 runs over set ID, type and body without a break, so the exponent read separately has
    // to go in before the slice data: 32 + 4 bytes of head. With 1024-byte slices the packet is
    // 1092 bytes long, its body 1028, and the remaining 1024 are streamed from offset 68.
    std::vector<uint8_t> head(hashedHead.begin(), hashedHead.end());
    head.insert(head.end(), exponent, exponent + 4);
    auto md5 = VL_TRY(HashStretch(file, head, offset + kPar2HeaderSize + 4, bodyLength - 4));
    if (!md5 || *md5 != want) return std::optional<Par2FoundPacket>();
    p.exponent = Par2GetU32(exponent);
    p.dataOffset = offset + kPar2HeaderSize + 4;
    return std::optional<Par2FoundPacket>(std::move(p));
  }
  p.body.resize(bodyLength);
  if (VL_TRY(ReadAt(file, offset + kPar2HeaderSize, p.body)) != bodyLength) return std::optional<Par2FoundPacket>();
  Md5Stream md;
  md.Update(hashedHead);
  md.Update(p.body);
  if (md.Finish() != want) return std::optional<Par2FoundPacket>();
  return std::optional<Par2FoundPacket>(std::move(p));
}

}  // namespace

// Each round moves forward, by a whole packet or by at least one byte, so the scan ends on any
// input. A failed packet's length is not used for skipping, as it may itself be damaged.
std::vector<Par2FoundPacket> ScanPar2Packets(HandleFile& file, uint64_t maxLength) {
  std::vector<Par2FoundPacket> found;
  int64_t at = 0;
  for (;;) {
    auto packet = ReadPacketAt(file, at, maxLength);
    if (!packet) return found;
    if (*packet) {
      // Jumping over the whole packet also means that a magic inside its slice data is not taken
      // for a header.
      at += static_cast<int64_t>((*packet)->length);
      found.push_back(std::move(**packet));
      continue;
    }
    // Damaged or no packet here: the search goes on after this position.
    auto next = FindMagic(file, at + 1);
    if (!next || !*next) return found;
    at = **next;
  }
}

// Expects a recovery slice from ScanPar2Packets, whose length check ensures that the subtraction
// of header and exponent below does not wrap.
Result<std::vector<uint8_t>> ReadPar2RecoveryData(HandleFile& file, const Par2FoundPacket& packet) {
  uint8_t header[kPar2HeaderSize + 4];
  if (VL_TRY(ReadAt(file, packet.offset, header)) != sizeof header) {
    return Fail(Error("Súbor s opravnými údajmi sa pri druhom čítaní skončil skôr."));
  }
  std::vector<uint8_t> data(packet.length - kPar2HeaderSize - 4);
  // Continues right after the 68 bytes just read, where the slice data start.
  const size_t got = VL_TRY(ReadFull(file, data));
  Md5Stream md;
  md.Update(ConstByteSpan(header + kHashedFrom, sizeof header - kHashedFrom));
  md.Update(data);
  // The length field lies before the hashed bytes, so it is compared on its own; set ID, type and
  // exponent are covered by the MD5.
  if (got != data.size() || Par2GetU64(header + 8) != packet.length || md.Finish() != GetDigest(header + 16)) {
    return Fail(Error("Opravný blok sa pri druhom čítaní nezhoduje s prvým."));
  }
  return data;
}

}  // namespace velloran
