// The vocabulary shared by the package TAR writer and reader: block sizes,
// the header the writer emits, the member the reader reports, and the error
// identities of the TAR facility.
//
// The TAR facility's own texts are short English texts in the style of Go's
// archive/tar ("archive/tar: invalid tar header", "unexpected EOF"); they are
// passed through unchanged by the package reader and writer. Callers never
// look at those texts: a malformed header is recognised with
// IsError(err, TarInvalidHeader()) and truncation of the stream with
// IsError(err, TarUnexpectedEof()), also when wrapped.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace velloran {

inline constexpr int64_t kTarBlockSize = 512;
// Two zero blocks end every archive; nothing follows them.
inline constexpr int64_t kTarEndMarkerSize = 2 * kTarBlockSize;

// Member data rounded up to whole blocks (what the data occupies in the
// stream, padding included).
inline constexpr int64_t TarPaddedSize(int64_t size) {
  return (size + kTarBlockSize - 1) / kTarBlockSize * kTarBlockSize;
}

// One member as the writer emits it. Everything else of the header is fixed
// by the package format: mode 0600 for a file and 0700 for a folder, user
// and group id 0, empty user and group names.
struct TarHeader {
  std::string name;        // stored name; a folder's name without trailing "/"
  bool directory = false;  // type "5" instead of "0"
  int64_t size = 0;        // data length; 0 for a folder
  int64_t mtime = 0;       // whole seconds since the epoch, may be negative
};

// The number of bytes the writer emits for this header: 512, plus, where a
// pax extended header is needed, 512 for its header and its records rounded
// up to 512 (data and its padding not included). Implemented by the writer,
// which runs its own header emission into a counting sink, so the figure can
// never drift from what is written. Fails for a header the writer refuses.
Result<int64_t> HeaderCost(const TarHeader& header);

// Member types as the reader found them. Everything but kRegular and
// kDirectory is reported so that callers can refuse it by name.
enum class TarType {
  kRegular,      // "0" (or the historic NUL)
  kDirectory,    // "5"
  kSymlink,      // "2"
  kHardlink,     // "1"
  kCharDevice,   // "3"
  kBlockDevice,  // "4"
  kFifo,         // "6"
  kPaxGlobal,    // "g": a pax global header, returned as a member of its own
  kSparse,       // GNU "S", or a member carrying GNU.sparse pax records
  kOther,        // anything else ("7", "V", "D", ...)
};

// One member as the reader reports it, after pax extended headers and GNU
// long-name and long-link records have been applied.
struct TarMember {
  std::string name;      // exactly as stored (a folder may end in "/")
  TarType type = TarType::kRegular;
  char typeflag = '0';   // the raw type flag byte of the header
  int64_t size = 0;      // the size as recorded (pax "size" over ustar)
  int64_t mtime = 0;     // whole seconds since the epoch, fraction floored
  uint32_t mode = 0;     // permission and type bits as recorded
  std::string linkname;  // target of a symbolic or hard link
};

// "archive/tar: invalid tar header": a header, a numeric field or a pax
// record that does not follow the format (often wrapped with the reason).
const Error& TarInvalidHeader();
// "unexpected EOF": the stream ended inside a header, inside member data or
// padding, or before the end-of-archive marker.
const Error& TarUnexpectedEof();

}  // namespace velloran
