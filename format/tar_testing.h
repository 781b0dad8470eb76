// Test helpers for the TAR codec: in-memory streams, writing a list of
// members and reading an archive back whole.
#pragma once

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "format/tar_header.h"
#include "format/tar_reader.h"
#include "format/tar_writer.h"

namespace velloran::tartest {

class StringWriter final : public Writer {
 public:
  Status Write(ConstByteSpan data) override {
    out.append(AsChars(data));
    return Ok();
  }
  std::string out;
};

// Hands out at most `chunk` bytes per call, so that readers must cope with
// short reads.
class StringReader final : public Reader {
 public:
  explicit StringReader(std::string data, size_t chunk = std::numeric_limits<size_t>::max())
      : data_(std::move(data)), chunk_(chunk) {}
  Result<size_t> Read(ByteSpan buf) override {
    size_t n = std::min({buf.size(), data_.size() - pos_, chunk_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
  size_t chunk_;
};

struct Item {
  TarHeader header;
  std::string data;
};

inline Result<std::string> WriteArchive(const std::vector<Item>& items) {
  StringWriter sink;
  TarWriter tw(sink);
  for (const Item& item : items) {
    VL_TRY(tw.WriteHeader(item.header));
    VL_TRY(tw.Write(AsBytes(item.data)));
  }
  VL_TRY(tw.Close());
  return sink.out;
}

struct ReadItem {
  TarMember member;
  std::string data;
};

inline Result<std::string> ReadAllData(Reader& r) {
  std::string out;
  uint8_t buf[4096];
  for (;;) {
    size_t n = VL_TRY(r.Read(ByteSpan(buf, sizeof buf)));
    if (n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), n);
  }
}

// Every member with its data, and what follows the end marker.
struct ReadArchiveResult {
  std::vector<ReadItem> items;
  std::string trailing;
};

inline Result<ReadArchiveResult> ReadArchive(std::string archive, size_t chunk = 4096) {
  StringReader in(std::move(archive), chunk);
  TarReader tr(in);
  ReadArchiveResult out;
  for (;;) {
    std::optional<TarMember> m = VL_TRY(tr.Next());
    if (!m) break;
    std::string data = VL_TRY(ReadAllData(tr));
    out.items.push_back({*m, std::move(data)});
  }
  out.trailing = VL_TRY(ReadAllData(tr.Trailing()));
  return out;
}

}  // namespace velloran::tartest
