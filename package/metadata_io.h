// Metadata files on disk: the bounded read in front of the strict reader and
// the durable, exclusive write behind the encoder. Nothing is ever written
// over: a file is created only where nothing exists, flushed to the storage
// device before it is closed, and removed again when any step failed. The
// forms that take a Storage make every change through it and, once the file
// is complete, also flush the folder that holds it, so that a power cut
// after they return loses neither the content nor the name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/storage.h"
#include "format/json_encode.h"

namespace velloran {

// The bytes of a regular file (never through a symbolic link) of at most
// `limit` bytes.
Result<std::string> ReadBoundedFile(const std::string& path, int64_t limit);

// Creates `path` exclusively with `mode`, writes `data`, flushes and closes
// it. Write, flush and close are all attempted; their failures are joined in
// that order and the file is removed.
Status WriteSynced(Storage& storage, const std::string& path, std::string_view data, mode_t mode);
Status WriteSynced(const std::string& path, std::string_view data, mode_t mode);

// Creates the folder `path` with mode 0700 and flushes the folder above it.
// An existing entry is an error (errno EEXIST).
Status MakeFolder(Storage& storage, const std::string& path);

// Creates `path` and every missing folder above it with mode 0700, flushing
// the folder above each new one; existing folders are kept (also when
// reached through a link, as the folders above a chosen location may be),
// anything else in the way is an error.
Status MakeFolders(Storage& storage, const std::string& path);

namespace json_detail {
Status SaveEncoded(Storage& storage, const std::string& path, Result<std::string> encoded, int64_t limit);
}

// The bytes that SaveJSON writes for `record`: indented JSON with a final
// line feed.
template <class T>
Result<std::string> SavedJSON(const T& record) {
  std::string text = VL_TRY(EncodeJSON(record, true));
  text += '\n';
  return text;
}

// The record as indented JSON with a final line feed, in a new file of mode
// 0600.
template <class T>
Status SaveJSON(Storage& storage, const std::string& path, const T& record) {
  return json_detail::SaveEncoded(storage, path, EncodeJSON(record, true), -1);
}
template <class T>
Status SaveJSON(const std::string& path, const T& record) {
  return SaveJSON(SystemStorage(), path, record);
}

// SaveJSON, refusing (and writing nothing) when the file would exceed
// `limit` bytes.
template <class T>
Status SaveLimitedJSON(Storage& storage, const std::string& path, const T& record, int64_t limit) {
  return json_detail::SaveEncoded(storage, path, EncodeJSON(record, true), limit);
}
template <class T>
Status SaveLimitedJSON(const std::string& path, const T& record, int64_t limit) {
  return SaveLimitedJSON(SystemStorage(), path, record, limit);
}

}  // namespace velloran
