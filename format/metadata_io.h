// Metadata files on disk: the bounded read in front of the strict reader and
// the durable, exclusive write behind the encoder. Nothing is ever written
// over: a file is created only where nothing exists, flushed to the storage
// device before it is closed, and removed again when any step failed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "format/json_encode.h"

namespace velloran {

// The bytes of a regular file (never through a symbolic link) of at most
// `limit` bytes.
Result<std::string> ReadBoundedFile(const std::string& path, int64_t limit);

// Creates `path` exclusively with `mode`, writes `data`, flushes and closes
// it. Write, flush and close are all attempted; their failures are joined in
// that order and the file is removed.
Status WriteSynced(const std::string& path, std::string_view data, mode_t mode);

namespace json_detail {
Status SaveEncoded(const std::string& path, Result<std::string> encoded, int64_t limit);
}

// The record as indented JSON with a final line feed, in a new file of mode
// 0600.
template <class T>
Status SaveJSON(const std::string& path, const T& record) {
  return json_detail::SaveEncoded(path, EncodeJSON(record, true), -1);
}

// SaveJSON, refusing (and writing nothing) when the file would exceed
// `limit` bytes.
template <class T>
Status SaveLimitedJSON(const std::string& path, const T& record, int64_t limit) {
  return json_detail::SaveEncoded(path, EncodeJSON(record, true), limit);
}

}  // namespace velloran
