// The packets of a PAR2 2.0 recovery set: building them with their MD5 and
// reading them strictly from untrusted files.
//
// Written by hand for the reason given in par2/par2_galois.h. A packet is
// a 64-byte header ("PAR2\0PKT", the length of the whole packet, the MD5 of
// everything from the recovery set ID to the end, the recovery set ID, the
// type) and a body; lengths are multiples of 4 and integers little-endian.
// A packet counts only when its length is sane and its MD5 matches: its
// length is never trusted before that, and a damaged packet is skipped by
// searching for the next header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/folder_handle.h"
#include "format/md5_stream.h"

namespace velloran {

// The CRC-32 of a slice as the slice checksum packet records it (zlib's).
uint32_t Par2SliceCrc32(ConstByteSpan data);

inline constexpr size_t kPar2HeaderSize = 64;
// The first 16 KiB of a file enter its file ID.
inline constexpr size_t kPar2HashPrefix = 16384;

extern const std::string_view kPar2TypeMain;
extern const std::string_view kPar2TypeFileDesc;
extern const std::string_view kPar2TypeSliceChecksums;
extern const std::string_view kPar2TypeRecoverySlice;
extern const std::string_view kPar2TypeCreator;

struct Par2SliceCheck {
  Md5Digest md5{};
  uint32_t crc32 = 0;
};

struct Par2MainBody {
  uint64_t sliceSize = 0;
  std::vector<Md5Digest> recoveryFiles;     // in set order
  std::vector<Md5Digest> nonRecoveryFiles;  // listed, not protected
};

struct Par2FileDesc {
  Md5Digest fileId{};
  Md5Digest md5{};
  Md5Digest md5Prefix{};  // of the first 16 KiB
  uint64_t length = 0;
  std::string name;
};

// The file ID: MD5 of the prefix MD5, the length and the name.
Md5Digest Par2FileId(const Md5Digest& md5Prefix, uint64_t length, std::string_view name);
// Orders file IDs the way sets list them: as 128-bit little-endian numbers.
bool Par2FileIdLess(const Md5Digest& a, const Md5Digest& b);

// A whole packet with its header; `body` must be a multiple of 4 long.
std::vector<uint8_t> Par2Packet(const Md5Digest& setId, std::string_view type, ConstByteSpan body);

std::vector<uint8_t> Par2MainPacketBody(const Par2MainBody& main);
std::vector<uint8_t> Par2FileDescBody(const Par2FileDesc& desc);
std::vector<uint8_t> Par2SliceChecksumsBody(const Md5Digest& fileId, const std::vector<Par2SliceCheck>& slices);
std::vector<uint8_t> Par2CreatorBody(std::string_view creator);

// Decoders of bodies whose packet MD5 matched; nullopt when the body is
// malformed all the same.
std::optional<Par2MainBody> ParsePar2Main(ConstByteSpan body);
std::optional<Par2FileDesc> ParsePar2FileDesc(ConstByteSpan body);
std::optional<std::pair<Md5Digest, std::vector<Par2SliceCheck>>> ParsePar2SliceChecksums(ConstByteSpan body);

// One packet found in a file: its header fields and, except for recovery
// slices, its body. For a recovery slice, `dataOffset` is where its slice
// data starts in the file and `exponent` its exponent.
struct Par2FoundPacket {
  Md5Digest setId{};
  std::string type;  // 16 bytes
  int64_t offset = 0;
  uint64_t length = 0;
  std::vector<uint8_t> body;
  uint32_t exponent = 0;
  int64_t dataOffset = 0;
};

// Every packet of `file` whose MD5 matches, in file order. Packets longer
// than `maxLength` are skipped as damaged; a recovery slice is checked by
// streaming and its data left in the file. A read failure (an unreadable
// stretch of a disc) ends the scan with the packets found before it.
std::vector<Par2FoundPacket> ScanPar2Packets(HandleFile& file, uint64_t maxLength);

// Reads `size` bytes of the recovery slice at `packet` again and confirms
// its packet MD5 once more.
Result<std::vector<uint8_t>> ReadPar2RecoveryData(HandleFile& file, const Par2FoundPacket& packet);

// Little-endian helpers of the PAR2 codec.
void Par2PutU32(std::vector<uint8_t>& out, uint32_t v);
void Par2PutU64(std::vector<uint8_t>& out, uint64_t v);
uint32_t Par2GetU32(const uint8_t* p);
uint64_t Par2GetU64(const uint8_t* p);

}  // namespace velloran
