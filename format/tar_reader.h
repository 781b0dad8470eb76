// The strict TAR reader: pulls a TAR stream from a Reader member by member,
// gives each member's data as a stream, and after the end-of-archive marker
// gives access to whatever follows it.
//
// Written by hand, like the writer: the package reader needs guarantees that
// general TAR libraries do not give or let us pin down — truncation anywhere
// as an error rather than a quiet end, strict numeric fields, global headers
// surfaced instead of applied, and the stream left exactly after the end
// marker so that the bytes following it can be examined.
//
// What it accepts and refuses:
// - Headers need the ustar magic, POSIX ("ustar" NUL "00") or GNU
//   ("ustar  " NUL); headers without it (pre-POSIX V7) are refused. The POSIX
//   prefix field is joined to the name; in GNU headers that area holds other
//   data and is not read.
// - The header checksum must match. Besides the POSIX sum of unsigned bytes
//   the sum of signed bytes is accepted, as GNU tar and others do, because
//   historic writers produced it; it protects the header equally well.
// - The numeric fields mode, uid, gid, size and mtime must hold optional
//   leading spaces, at least one octal digit and then only NULs or spaces;
//   the base-256 form of GNU tar (first byte with the high bit set) is also
//   accepted. Anything else is an invalid header.
// - pax extended headers (type "x") and GNU long-name ("L") and long-link
//   ("K") records apply to the member that follows them and are not members
//   themselves; pax takes precedence over GNU, GNU over the ustar fields. Of
//   the pax records, path, linkpath, size and mtime are applied, GNU.sparse.*
//   marks the member as sparse, and the others are ignored; an empty value
//   removes a record. All such headers in front of one member may hold at
//   most 1 MiB of data together; more is an invalid header.
// - A pax global header (type "g") is returned as a member of its own (type
//   kPaxGlobal) with its data readable, so that callers can refuse it.
// - The end of the archive is two zero blocks. A lone zero block followed by
//   the end of the stream is refused as truncation (unexpected EOF) rather
//   than taken as the end the way GNU tar does: nothing produces it but a cut
//   stream. A zero block followed by a non-zero block is an invalid header.
//   An extended header directly before the marker is an invalid header.
// - The stream ending anywhere before the marker (inside a header, member
//   data or padding, or at a block boundary without a marker) is the error
//   TarUnexpectedEof(), never a silent end.
// - Links, folders, devices and FIFOs carry no data in the stream, whatever
//   their size field says (POSIX); their size is still reported as recorded
//   so that callers can refuse a folder that claims data.
// Every failure is sticky: once a call failed, every later call returns the
// same error.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "format/tar_header.h"

namespace velloran {

class TarReader final : public Reader {
 public:
  explicit TarReader(Reader& in) : in_(in), trailing_(*this) {}
  TarReader(const TarReader&) = delete;
  TarReader& operator=(const TarReader&) = delete;

  // Skips whatever of the current member's data was not read and returns
  // the next member, or nullopt at the end-of-archive marker (and on every
  // call after it).
  Result<std::optional<TarMember>> Next();

  // Reads data of the current member; 0 at its end.
  Result<size_t> Read(ByteSpan buf) override;

  // The stream after the end-of-archive marker, for a caller that must look
  // at what follows it. Fails when read before Next() reported the end.
  Reader& Trailing() { return trailing_; }

 private:
  class TrailingReader final : public Reader {
   public:
    explicit TrailingReader(TarReader& tar) : tar_(tar) {}
    Result<size_t> Read(ByteSpan buf) override;

   private:
    TarReader& tar_;
  };

  Result<std::optional<TarMember>> ReadNext();
  Status ReadBlock(ByteSpan block);
  Status Skip(int64_t n);
  Result<std::string> ReadSpecialData(int64_t size, int64_t& pending);
  Error Sticky(Error e);

  Reader& in_;
  TrailingReader trailing_;
  int64_t remaining_ = 0;  // unread data of the current member
  int64_t padding_ = 0;    // zeros after the current member's data
  bool end_ = false;
  std::optional<Error> err_;
  std::vector<uint8_t> scratch_;
};

}  // namespace velloran
