// A ZIP archive read from bytes in memory: its central directory, and the
// content of one entry copied out with the CRC-32 and the declared size
// checked.
//
// minizip does the format work (central directory, local headers, Zip64,
// inflate); what is ours is the in-memory stream it reads through and the
// translation of its status codes into errors. An entry's content is never
// longer than its declared size, because minizip stops inflating there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace velloran {

// One entry of the central directory.
struct ZipEntry {
  std::string name;           // as stored, "/"-separated
  uint64_t size = 0;          // declared uncompressed size
  uint64_t position = 0;      // where minizip finds the entry again
  uint64_t entryNumber = 0;
  // A folder entry: its name ends with "/".
  bool IsFolder() const { return !name.empty() && name.back() == '/'; }
};

class ZipReader {
 public:
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;
  ~ZipReader();

  // Reads the central directory of the archive `bytes`, which must stay
  // alive as long as the reader. A damaged or truncated archive fails with
  // "zip: not a valid zip file".
  static Result<ZipReader> Open(std::string_view bytes);

  // Every entry in central-directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // Copies the content of `entry` into `out`, reading through a reader
  // that stops once `ctx` is canceled. Content shorter than declared fails
  // with "unexpected EOF", a CRC-32 mismatch with "zip: checksum error".
  // Failures of the copy and of closing the entry are joined.
  Status Copy(const Context& ctx, const ZipEntry& entry, Writer& out);

 private:
  struct State;
  explicit ZipReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  std::vector<ZipEntry> entries_;
};

}  // namespace velloran
