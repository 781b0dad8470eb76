// ZIP archives in memory read through minizip.
#include "create/zip_reader.h"

#include <minizip/ioapi.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace velloran {
namespace {

// 1 MiB, used both as the copy buffer and as the limit of one read, which keeps the length well
// inside the unsigned type minizip takes.
constexpr size_t kCopyBuffer = 1 << 20;
constexpr uLong kMethodStored = 0;
constexpr uLong kMethodDeflated = Z_DEFLATED;

Error NotValid() { return Error("zip: not a valid zip file"); }

// The text of a minizip status code met while reading an entry.
Error ReadError(int code) {
  switch (code) {
    case UNZ_CRCERROR:
      return Error("zip: checksum error");
    case UNZ_ERRNO:
      // The in-memory stream only fails when a read runs past the end.
      return Error("unexpected EOF");
    case Z_DATA_ERROR:
      return Error("zip: flate: corrupt input");
    default:
      return NotValid();
  }
}

// The archive bytes as the file minizip reads, with random access. A read
// that runs past the end marks the file as failed: minizip takes a short
// read of a header field for success unless the stream reports an error.
struct MemoryFile {
  // A view, not a copy: the archive bytes have to stay alive and unchanged as long as the
  // ZipReader, because Copy still reads from them.
  std::string_view bytes;
  uint64_t pos = 0;
  bool failed = false;
};

voidpf OpenMemory(voidpf /*opaque*/, const void* filename, int mode) {
  // The "file name" is the MemoryFile pointer given to unzOpen2_64; handing it back makes it the
  // stream argument of the other callbacks. Any mode but reading is refused.
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  return const_cast<void*>(filename);
}

uLong ReadMemory(voidpf /*opaque*/, voidpf stream, void* buf, uLong size) {
  auto* file = static_cast<MemoryFile*>(stream);
  uint64_t left = file->pos < file->bytes.size() ? file->bytes.size() - file->pos : 0;
  uint64_t n = std::min<uint64_t>(size, left);
  // With 10 bytes, the position at 8 and 4 bytes asked for, 2 are copied, the position becomes 10
  // and the file is marked as failed.
  if (n < size) file->failed = true;
  if (n == 0) return 0;
  std::memcpy(buf, file->bytes.data() + file->pos, n);
  file->pos += n;
  return static_cast<uLong>(n);
}

uLong WriteMemory(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T TellMemory(voidpf /*opaque*/, voidpf stream) { return static_cast<MemoryFile*>(stream)->pos; }

long SeekMemory(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin) {
  auto* file = static_cast<MemoryFile*>(stream);
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      base = 0;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = file->pos;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = file->bytes.size();
      break;
    default:
      return -1;
  }
  // The offset is unsigned, so no seek goes backwards from its origin, and from the end only 0 is
  // accepted. Comparing with a difference avoids an overflowing sum: in 100 bytes at position 60,
  // an offset of 40 lands on the end and is allowed, 41 is refused.
  if (offset > file->bytes.size() || base > file->bytes.size() - offset) return -1;
  file->pos = base + offset;
  return 0;
}

// Nothing is released here, since the MemoryFile belongs to State.
int CloseMemory(voidpf, voidpf) { return 0; }
int ErrorOfMemory(voidpf /*opaque*/, voidpf stream) { return static_cast<MemoryFile*>(stream)->failed ? 1 : 0; }

// The content of the entry minizip has open, as a Reader.
class EntryReader : public Reader {
 public:
  explicit EntryReader(unzFile zip) : zip_(zip) {}
  Result<size_t> Read(ByteSpan buf) override {
    // A larger buffer is filled only in part, which a Reader may do; at the end of the entry
    // minizip returns 0, and so does this.
    unsigned len = static_cast<unsigned>(std::min<size_t>(buf.size(), kCopyBuffer));
    int n = unzReadCurrentFile(zip_, buf.data(), len);
    if (n < 0) return Fail(ReadError(n));
    return static_cast<size_t>(n);
  }

 private:
  unzFile zip_;
};

}  // namespace

// minizip keeps the address of `file`, so a State must not move once it is open. It lives on the
// heap, and moving a ZipReader moves only the pointer to it.
struct ZipReader::State {
  MemoryFile file;
  unzFile zip = nullptr;
  // The body runs before the members are destroyed, so `file` still exists while minizip closes
  // its stream.
  ~State() {
    if (zip != nullptr) unzClose(zip);
  }
};

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
// Defaulted here and not in the header, because unique_ptr needs the complete State to delete it.
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::Open(std::string_view bytes) {
  auto state = std::make_unique<State>();
  state->file.bytes = bytes;
  zlib_filefunc64_def io{};
  io.zopen64_file = OpenMemory;
  io.zread_file = ReadMemory;
  io.zwrite_file = WriteMemory;
  io.ztell64_file = TellMemory;
  io.zseek64_file = SeekMemory;
  io.zclose_file = CloseMemory;
  io.zerror_file = ErrorOfMemory;
  state->zip = unzOpen2_64(&state->file, &io);
  if (state->zip == nullptr) return Fail(NotValid());

  ZipReader reader(std::move(state));
  // Taken from the reader, since `state` has been moved from and is null by now.
  unzFile zip = reader.state_->zip;
  int rc = unzGoToFirstFile(zip);
  while (rc == UNZ_OK) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return Fail(NotValid());
    ZipEntry entry;
    // The first query gave only the length, the second fills the name. The buffer has exactly that
    // length, so minizip adds no closing NUL.
    entry.name.resize(info.size_filename);
    if (unzGetCurrentFileInfo64(zip, &info, entry.name.data(), info.size_filename, nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      return Fail(NotValid());
    }
    entry.size = info.uncompressed_size;
    unz64_file_pos pos{};
    if (unzGetFilePos64(zip, &pos) != UNZ_OK) return Fail(NotValid());
    // Position and number together let Copy return to this very entry without a search by name, so
    // two entries of the same name stay apart.
    entry.position = pos.pos_in_zip_directory;
    entry.entryNumber = pos.num_of_file;
    reader.entries_.push_back(std::move(entry));
    rc = unzGoToNextFile(zip);
  }
  // The loop also ends on a damaged directory entry; only the end-of-list code proves that the
  // list is complete, and otherwise no reader is returned.
  if (rc != UNZ_END_OF_LIST_OF_FILE) return Fail(NotValid());
  return reader;
}

// The entry has to come from this reader's own list. All copies share the one current entry of the
// minizip handle, so they have to run one after another.
Status ZipReader::Copy(const Context& ctx, const ZipEntry& entry, Writer& out) {
  unzFile zip = state_->zip;
  unz64_file_pos pos{entry.position, entry.entryNumber};
  if (unzGoToFilePos64(zip, &pos) != UNZ_OK) return Fail(NotValid());
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return Fail(NotValid());
  if (info.compression_method != kMethodStored && info.compression_method != kMethodDeflated) {
    return Fail("zip: unsupported compression algorithm");
  }
  if (int rc = unzOpenCurrentFile(zip); rc != UNZ_OK) return Fail(ReadError(rc));

  EntryReader raw(zip);
  std::vector<uint8_t> buf(kCopyBuffer);
  const Result<int64_t> copied = CopyStream(ctx, raw, out, buf);
  std::optional<Error> copyErr = ErrorOf(copied);
  // The size listed at opening is held against what came out: 90 bytes for an entry listed with
  // 100 are an error even though each read succeeded. An error of the copy itself is not replaced.
  if (copied && static_cast<uint64_t>(*copied) != entry.size) copyErr = Error("unexpected EOF");
  // minizip checks the CRC-32 on closing once the whole content was read.
  std::optional<Error> closeErr;
  // The entry is closed after a failed copy too, so that the handle is free for the next one. Both
  // errors are passed on joined, and the copy counts as good only when neither is set.
  if (int rc = unzCloseCurrentFile(zip); rc != UNZ_OK) closeErr = ReadError(rc);
  return JoinStatus({copyErr, closeErr});
}

}  // namespace velloran
