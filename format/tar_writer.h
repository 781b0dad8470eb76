// The package TAR writer: streams members in the POSIX pax interchange
// format to a Writer, exactly in the layout of the package format.
//
// Every member is one ustar header (magic "ustar" NUL, version "00"), mode
// 0600 for a file and 0700 for a folder, user and group id 0 and empty user
// and group names. A pax extended header (type "x") precedes it only where a
// value does not fit the ustar fields: a name with a non-ASCII byte, a name
// longer than 100 bytes that cannot be cut at a "/" into a prefix of at most
// 155 bytes and a rest of 1 to 100 bytes, a modification time before 1970 or
// beyond the 11-digit octal field (or a size beyond it). Member data is
// padded with zeros to whole 512-byte blocks; Close() writes the end marker
// of two zero blocks and nothing after it.
//
// Written by hand rather than with a general TAR library: the planner
// computes every package's exact size from these rules before anything is
// written (HeaderCost), so the byte layout, the choice of when a pax header
// is emitted and the absence of record padding must be pinned down exactly,
// which general libraries leave to their own judgement.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/io.h"
#include "format/tar_header.h"

namespace velloran {

class TarWriter final : public Writer {
 public:
  explicit TarWriter(Writer& out) : out_(out) {}

  // Completes the previous member (its data must be complete) and writes
  // the headers of the next one. Refuses a header it cannot represent
  // faithfully: an empty name, a name holding a NUL byte, a negative size,
  // a folder with data.
  Status WriteHeader(const TarHeader& header);
  // Writes data of the current member; more than its size is refused.
  Status Write(ConstByteSpan data) override;
  // Completes the last member and writes the end-of-archive marker. The
  // writer accepts nothing afterwards.
  Status Close();

  // Bytes emitted so far.
  int64_t Offset() const { return offset_; }

 private:
  Status Emit(ConstByteSpan data);
  Status FinishMember();

  Writer& out_;
  int64_t remaining_ = 0;  // data of the current member still expected
  int64_t padding_ = 0;    // zeros that follow the current member's data
  int64_t offset_ = 0;
  bool closed_ = false;
  std::optional<Error> err_;  // the first failure; every later call repeats it
};

// HeaderCost(header), declared with TarHeader, is the size of what
// WriteHeader emits.

}  // namespace velloran
